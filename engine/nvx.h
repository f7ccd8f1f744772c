// The archive engine's public vocabulary and entry points. Every string that
// crosses this interface is NUL-terminated UTF-8; nothing here throws for an
// ordinary failure and nothing here knows about Qt.
#pragma once

namespace nvx {

using ArchiveKind = int;
enum : ArchiveKind {
    Unknown = -1,
    Nvx = 0,
    Zip = 1,
    Rar = 2,
    SevenZip = 3,
    Tar = 4,
    TarGz = 5,
    TarBz2 = 6,
    TarXz = 7,
    TarZst = 8,
    Gz = 9,
    Bz2 = 10,
    Xz = 11,
    Zst = 12,
};

using Caps = int;
enum : Caps {
    CapPack = 1,
    CapExtract = 2,
    CapEncrypt = 4,
};

using ResultCode = int;
enum : ResultCode {
    Ok = 0,
    CannotOpen = 1,
    WrongPasswordOrCorrupt = 2,
    UnsupportedFormat = 3,
    WriteFailed = 4,
    InvalidRequest = 5,
};

// Called synchronously on the thread of the engine call; fraction is in [0, 1].
using ProgressFn = void (*)(double fraction, void *user);

// The kind string the user interface sees ("nvx", "zip", ..., "unknown").
const char *kindName(ArchiveKind kind);

ArchiveKind kindOfPath(const char *path);
Caps capsOfKind(ArchiveKind kind);
bool pathNeedsPassword(const char *path);
bool pathIsSupported(const char *path);

int extractArchive(const char *source, const char *destDir, const char *password,
                   ProgressFn progress, void *user);
// After a failed extraction on this thread: one line in English that says more
// than the result code ("volume \"b.part2.rar\" is missing"), or "" when there
// is nothing to add. Valid until the next engine call on this thread.
const char *lastFailureDetail();

int packArchive(const char *const *paths, int count, const char *dest, const char *password,
                ProgressFn progress, void *user);
int packArchiveAs(const char *const *paths, int count, const char *dest, ArchiveKind kind,
                  const char *password, ProgressFn progress, void *user);

} // namespace nvx
