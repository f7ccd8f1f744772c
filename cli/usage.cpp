// The usage text of the nvx tool.
#include "verbs.h"


namespace cli {

// Printed first by --help, followed by details; it gives one usage line for each form of each
// verb.
const char *const synopsis = "usage: nvx pack [options] DEST PATH...\n"
                                 "       nvx extract [options] ARCHIVE DESTDIR\n"
                                 "       nvx list [options] [--json] ARCHIVE\n"
                                 "       nvx test [options] ARCHIVE\n"
                                 "       nvx passwd [options] ARCHIVE\n"
                                 "       nvx passwords add NAME [--password-stdin | --ask-password]\n"
                                 "       nvx passwords list\n"
                                 "       nvx passwords remove NAME\n"
                                 "       nvx kind PATH\n"
                                 "       nvx caps PATH\n"
                                 "       nvx needs-password ARCHIVE\n"
                                 "       nvx supported ARCHIVE\n"
                                 "       nvx --help\n";

// The exit statuses listed at the end are the engine's result codes, which main returns as they
// are; 2 is also what an encrypted archive gives when no saved or typed password opens it. The
// code pages after --name-encoding are examples only, and a name that is not known ends in a usage
// error.
const char *const details =
    "\n"
    "The kind of DEST follows from its name; an unknown name is packed as .nvx,\n"
    "which needs a password. Symbolic links are stored as links, never followed\n"
    "(a single stream such as .gz reads the one file it is given); a file that\n"
    "changes while it is read is stored as read and named in a warning.\n"
    "\n"
    "options (before the positional arguments; -- ends them):\n"
    "  --password-stdin  read the password from the first line of standard input\n"
    "  --ask-password    ask for the password on the terminal (twice when packing)\n"
    "  --quiet           no progress bar\n"
    "  --json            (list) one JSON object per line per entry\n"
    "  --name-encoding NAME  read names that are not UTF-8 and carry no encoding\n"
    "                    in this code page (GB18030, CP932, CP949, CP437, ...);\n"
    "                    by default the code page is guessed from all such names\n"
    "                    of the archive, and the one of the language of LC_ALL,\n"
    "                    LC_CTYPE or LANG decides when the guess is unsure\n"
    "\n"
    "extract without a password option tries each saved password that the\n"
    "archive proves right (the last used first) until one extracts it, then\n"
    "asks on the terminal; without either it writes nothing. test does the\n"
    "same; list too, but lists what it can read without a password first.\n"
    "\n"
    "list prints the date, size, packed size, attributes (D folder, L link,\n"
    "E encrypted) and name of each entry, and what extraction would refuse.\n"
    "test decodes and checks every entry, writing nothing, and names each\n"
    "damaged one; its exit status is the one extraction would have.\n"
    "\n"
    "passwd gives a .nvx package or an AES zip a new password in place; with\n"
    "--password-stdin the old and the new password are the first two lines.\n"
    "\n"
    "exit status: 0 ok, 1 cannot open, 2 wrong password or corrupt, 3 unsupported\n"
    "format, 4 operation failed, 5 invalid request\n";

} // namespace cli
