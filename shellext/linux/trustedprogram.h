// Whether a program file may be started on the user's behalf: only the user or root can have
// put it where it is or changed it since.
#pragma once

#include <string>

struct ProgramCheck {
    std::string path;    // the file to execute: the given path with its symbolic links resolved
    std::string problem; // why it must not be started; empty when it may be
};

// The file must be a regular, executable file owned by the user or root and writable by neither
// group nor others, and so must every folder from / down to it, except that a folder above the
// program's own may be a sticky one (such as /tmp), where others cannot replace our entries.
ProgramCheck checkProgram(const std::string &path);
