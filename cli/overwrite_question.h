// extract --overwrite=ask: which way to go with a file the user already has,
// asked on the terminal, once per file or once for all.
#pragma once

#include "job/job.h"

#include <optional>
#include <string>

namespace cli {

class ProgressBar;

struct OverwriteQuestion {
    ProgressBar *bar = nullptr;
    std::optional<nvx::Overwrite> forAll; // once the user answered for every file
};

// Whether a question can be put to a person: standard input and the
// controlling terminal are both a terminal.
bool canAskOnTerminal();

// Sets the job's overwrite choice from --overwrite (`way`, "" for the
// default: ask on a terminal, keep without one).
void applyOverwrite(const std::string &way, nvx::Job &job, OverwriteQuestion &question);

// The nvx::OverwriteFn of the tool; `question` is an OverwriteQuestion.
// Without a terminal to ask on, the file is kept.
nvx::Overwrite askOnTerminal(const char *path, void *question);

} // namespace cli
