// Reading a password without it ever appearing on a command line: from the
// first line of standard input, or typed on the terminal with echo off.
#pragma once

#include <string>

namespace cli {

// The first line of standard input without its line ending ("\n", "\r\n").
// An empty input gives an empty password.
std::string readPasswordLine();

// Prompts on the controlling terminal (/dev/tty) and reads one line with echo
// off. False when there is no terminal to ask on or reading fails.
bool askPassword(const char *prompt, std::string &password);

// Overwrites the characters before the string is released.
void wipe(std::string &secret);

} // namespace cli
