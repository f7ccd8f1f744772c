// nvx kind | caps | needs-password | supported PATH
#include "verbs.h"

#include <cstdio>
#include <utility>

namespace cli {

namespace {

// Prints the number, then the names of the set bits in the order pack, extract, encrypt, e.g. "N
// (pack, encrypt)". With none of them set it prints "(none)".
std::string capsText(nvx::Caps caps)
{
    std::string meaning;
    const std::pair<nvx::Caps, const char *> bits[] = {
        {nvx::CapPack, "pack"}, {nvx::CapExtract, "extract"}, {nvx::CapEncrypt, "encrypt"}};
    for (const auto &[bit, name] : bits) {
        if (caps & bit)
            meaning += (meaning.empty() ? "" : ", ") + std::string(name);
    }
    return std::to_string(caps) + " (" + (meaning.empty() ? "none" : meaning) + ")";
}

} // namespace

// The one-argument queries print their answer on standard output.
int query(const std::string &command, const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError(command + " needs exactly one path");
    const char *path = how.args[0].c_str();
    std::string answer;
    // Any command other than kind, caps or needs-password gets the supported answer, and every
    // query returns Ok.
    if (command == "kind")
        answer = nvx::kindName(nvx::kindOfPath(path));
    else if (command == "caps")
        answer = capsText(nvx::capsOfKind(nvx::kindOfPath(path)));
    else if (command == "needs-password")
        answer = nvx::pathNeedsPassword(path) ? "yes" : "no";
    else
        answer = nvx::pathIsSupported(path) ? "yes" : "no";
    std::printf("%s\n", answer.c_str());
    return nvx::Ok;
}

} // namespace cli
