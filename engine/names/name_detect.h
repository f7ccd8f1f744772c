// The code page of names stored without one, guessed from all such names of
// an archive together: a charset detector's confidence that the text reads as
// its language, and whether every name decodes at all.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nvx {

// The code pages a guess chooses among, as iconv names.
const std::vector<std::string> &detectableEncodings();

// The code page of `rawNames` (names that are not valid UTF-8); `fallback`
// (the user's language's) when it decodes them all and either nothing is
// confident or it is as likely as the best. The same names in any order give
// the same answer.
std::string detectNameEncoding(const std::vector<std::string> &rawNames,
                               const std::string &fallback);

// The code page of the legacy names of one archive whose names come one at
// a time: the first name that needs it collects the archive's legacy names
// (from a second pass over its headers) and fixes it for the whole reading.
class NameSet {
  public:
    using Collector = std::function<std::vector<std::string>()>;
    explicit NameSet(Collector collect);
    NameSet(const NameSet &) = delete;
    NameSet &operator=(const NameSet &) = delete;

    std::string encoding();

  private:
    Collector collect_;
    std::string encoding_;
    bool decided_ = false;
};

// At most this many legacy names of an archive go into a guess.
constexpr size_t maxDetectedNames = 2000;

} // namespace nvx
