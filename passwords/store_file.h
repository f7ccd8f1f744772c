// The saved-password file (~/.nvx/userdata) as the program and the nvx tool share it, without Qt:
// its format (the text of lines "index, then name and password in turn", zlib-compressed behind
// the text's 4-byte big-endian length, as qCompress writes it), the lock every reader and writer
// takes on the lock file beside it, the atomic replacement, and the merge that lets a process
// that held the list for a while write its own changes without dropping anyone else's.
#pragma once

#include <string>
#include <vector>

namespace pwstore {

struct Row {
    std::string name;
    std::string password;
    bool operator==(const Row &) const = default;
};

struct Contents {
    std::vector<Row> rows;
    // The password dialog's last choice: row + 1 for a saved password, 0 for none.
    int lastIndex = 0;
    // False when the text had no index line (an even number of lines): the reader keeps the index
    // it had.
    bool hasIndex = true;
};

enum class State { Missing, Read, Damaged };

struct ReadResult {
    State state = State::Missing;
    Contents contents;
    // For a damaged file: whether it could be read, and its bytes (kept aside by the program).
    bool readable = false;
    std::string raw;
};

// "<store>.lock" beside the store file.
std::string lockPath(const std::string &storePath);

// Holds the store's lock for its lifetime: flock on the lock file (created owner-only) beside the
// store, shared for reading, exclusive for a read-merge-write. Where no lock can be had (a lock
// file that is a link or cannot be opened, a file system without locks) held() is false: a
// reader may go on, a writer must not.
class Lock {
  public:
    enum Mode { Shared, Exclusive };
    Lock(const std::string &storePath, Mode mode);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool held() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

ReadResult read(const std::string &storePath);

// The file's text and its parse. A zero byte ends a value; a final line without a line feed
// counts.
std::string encodeText(const Contents &contents);
Contents parseText(const std::string &text);

// Replaces the store in one step: a new owner-only file in the same folder (created 0700 when
// missing), flushed, renamed over the old one, and the folder flushed. False when it could not;
// the old file is then as it was.
bool write(const std::string &storePath, const Contents &contents);

// The list as one process holds it since it last read or wrote the file ("base"): each row knows
// the base row it came from (-1 for a row this process added).
struct HeldRow {
    Row row;
    int baseRow = -1;
};
struct Held {
    std::vector<HeldRow> rows;
    int lastIndex = 0;
    // The index was set since the base was read, even to the same value: a choice to keep.
    bool indexSet = false;
};

// Whether `held` differs from `base` at all (rows, their order, their text, or the index).
bool changedSince(const Contents &base, const Held &held);

// The file's new contents: `current` (the file as it is now, maybe changed by others since
// `base`) with this process's own changes since `base` applied, row by row. A base row this
// process removed goes (if still there); one it changed takes its new text; its added rows go
// after the row they follow in `held` (at the end when they follow all of them); its reordering
// of the rows it knows happens among the places those rows hold now. Rows others added stay, and
// rows others removed stay removed unless this process changed them. The last-used index follows
// the row it designates: the held one when this process set it, else the current one; a row that
// is gone makes it 0.
Contents merge(const Contents &base, const Contents &current, const Held &held);

// Overwrites the characters before the string is released.
void wipe(std::string &secret);
void wipe(Contents &contents);

} // namespace pwstore
