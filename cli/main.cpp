// nvx: pack and extract archives from the command line through the engine.
// Passwords come from standard input or a terminal prompt, never from argv;
// the exit status is the engine's result code. Each verb has its own file.
#include "verbs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include "names/paths.h"
#include <windows.h>
#endif

namespace {

// Names without an encoding of their own are read as the user's language
// writes them, unless the command line names the code page.
bool applyNameEncoding(const cli::Invocation &how)
{
    if (!how.nameEncoding.empty())
        return nvx::forceNameEncoding(how.nameEncoding.c_str());
    const char *locale = nullptr;
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    nvx::setNameEncoding(nvx::nameEncodingForLocale(locale ? locale : ""));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace cli;
#ifdef _WIN32
    // The engine takes UTF-8 paths: the arguments come from the UTF-16 command line, not from
    // the ANSI code page, and the console shows the UTF-8 names printed.
    std::vector<std::string> utf8Args;
    std::vector<char *> utf8Argv;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i)
            utf8Args.push_back(nvx::utf8Of(nvx::fs::path(wide[i])));
        LocalFree(wide);
        for (std::string &arg : utf8Args)
            utf8Argv.push_back(arg.data());
        utf8Argv.push_back(nullptr);
        argv = utf8Argv.data();
    }
    SetConsoleOutputCP(CP_UTF8);
#else
    // Without TZ the C library looks at /etc/localtime again at every local
    // time it converts, and libzip converts one for each entry it describes:
    // naming the same zone once spares a stat per call.
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
#endif
    if (argc < 2)
        return usageError("missing command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(synopsis, stdout);
        std::fputs(details, stdout);
        return nvx::Ok;
    }
    if (command == "passwords")
        return passwords(argc, argv);
    const bool operation = command == "pack" || command == "extract" || command == "passwd" ||
                           command == "list" || command == "test";
    const bool isQuery = command == "kind" || command == "caps" || command == "needs-password" ||
                         command == "supported";
    if (!operation && !isQuery)
        return usageError("unknown command " + command);

    Invocation how;
    std::string error;
    if (!parse(argc, argv, operation, command == "list", how, error))
        return usageError(error);
    if (!applyNameEncoding(how))
        return usageError("unknown code page " + how.nameEncoding);
    if (isQuery)
        return query(command, how);
    if (command == "passwd")
        return passwd(how);
    if (command == "list")
        return list(how);
    if (command == "test")
        return test(how);
    return command == "pack" ? pack(how) : extract(how);
}
