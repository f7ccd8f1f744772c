/*
 * Writes code points as UTF-8 bytes and, on POSIX, puts the calling thread under a UTF-8 LC_CTYPE
 * for the life of a Utf8LocaleScope, restoring the thread's previous locale in the destructor. On
 * Windows the scope does nothing.
 */
#include "names/text.h"

namespace nvx {

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

#ifdef _WIN32
// Windows hands libarchive wide names directly.
Utf8LocaleScope::Utf8LocaleScope() = default;
Utf8LocaleScope::~Utf8LocaleScope() = default;
#else
Utf8LocaleScope::Utf8LocaleScope()
{
    // Systems spell the UTF-8 C locale differently, so the first name newlocale accepts wins. With
    // none, the scope leaves the thread's locale alone.
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        utf8_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (utf8_)
            break;
    }
    if (utf8_)
        previous_ = ::uselocale(utf8_);
}

Utf8LocaleScope::~Utf8LocaleScope()
{
    // The previous locale is restored before freeing, since a locale still in use by the thread
    // must not be freed.
    if (utf8_) {
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
}
#endif

} // namespace nvx
