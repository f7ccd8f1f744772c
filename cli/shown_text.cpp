/*
 * Escapes text for printing so that control bytes cannot act on the terminal. Each byte is copied
 * as it is unless it is a named control, another C0 control or DEL, or the UTF-8 lead byte 0xC2
 * followed by a byte from 0x80 to 0x9F.
 */
#include "shown_text.h"

#include <cstdio>

namespace cli {

namespace {

void appendOctal(std::string &out, unsigned char byte)
{
    char escaped[5];
    // Three octal digits hold any byte, up to 377 for 0xFF, so 5 chars with the NUL suffice; 0x1b
    // gives \033.
    std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
    out += escaped;
}

} // namespace

std::string shown(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char *named = nullptr;
        switch (c) {
        case '\a': named = "\\a"; break;
        case '\b': named = "\\b"; break;
        case '\t': named = "\\t"; break;
        case '\n': named = "\\n"; break;
        case '\v': named = "\\v"; break;
        case '\f': named = "\\f"; break;
        case '\r': named = "\\r"; break;
        default: break;
        }
        if (named) {
            out += named;
        } else if (c < 0x20 || c == 0x7f) {
            appendOctal(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control in UTF-8: some terminals act on it as on ESC [.
            appendOctal(out, c);
            // Both bytes of the sequence are escaped and the second is consumed, so 0xC2 0x9B
            // becomes \302\233.
            appendOctal(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace cli
