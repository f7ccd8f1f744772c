// Text helpers shared by the backends: UTF-8 encoding of code points, and a
// UTF-8 character type for libarchive's name conversions.
#pragma once

#include <string>

#ifndef _WIN32
#include <locale.h>
#endif

namespace nvx {

void appendUtf8(std::string &out, char32_t codePoint);

// libarchive converts entry names through the calling thread's locale, which
// may well be the ASCII "C" locale (a service, a test run, a bare terminal):
// non-ASCII names would then be refused or lost. Our names are UTF-8 whatever
// the locale, so a reader or writer runs under a UTF-8 character type for its
// whole life (libarchive caches its conversions when it is set up). Only the
// calling thread is affected.
class Utf8LocaleScope {
public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope &) = delete;
    Utf8LocaleScope &operator=(const Utf8LocaleScope &) = delete;

private:
#ifndef _WIN32
    locale_t utf8_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
#endif
};

} // namespace nvx
