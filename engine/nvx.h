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

// Whether `password` opens the archive, as the archive itself proves it (for
// WinZip AES the verifier and then the first encrypted entry's authentication
// code, never the 2-byte verifier alone; for the traditional zip cipher the
// first encrypted entry with data, read whole against its CRC; for 7z the
// 7-Zip library's test of the first encrypted item); nothing is written. .nvx,
// zip and 7z (with the 7-Zip library) only; false for others, for an archive
// without encryption and for one whose traditionally encrypted entries are all
// empty (nothing there can prove a password).
bool passwordOpens(const char *archive, const char *password);
// Whether `password` passes the 2-byte verifier of the first WinZip AES entry
// of a .nvx or zip (one wrong password in 65536 does): after an extraction
// failed with 2, true means the data is damaged rather than the password wrong.
// False for other kinds and other encryption.
bool passwordPassesVerifier(const char *archive, const char *password);
// The index of the first of `count` passwords that opens the archive, or -1.
int firstPasswordThatOpens(const char *archive, const char *const *passwords, int count);

// A new password for a .nvx package or a WinZip AES zip, in place: each
// encrypted entry is decrypted and encrypted again with a fresh salt, its
// compressed data kept as it is; the file is replaced only by a complete new
// archive. 2 when the old password does not prove itself on every encrypted
// entry (nothing changes); 5 for an empty new password or nothing encrypted;
// 3 for other kinds and other encryption.
int changeArchivePassword(const char *archive, const char *oldPassword, const char *newPassword,
                          ProgressFn progress, void *user);

// Changing an archive without unpacking it: .nvx, zip (AES or plain), 7z
// (through the 7-Zip library; 3 without it) and the tar family; 3 for other
// kinds (single streams and rar are never written). Unchanged entries keep
// their bytes where the format allows (zip, .nvx inner entries, 7z items
// outside a solid block that changes); a tar-family archive is rewritten in
// one pass that copies them. The change goes to a
// new file beside the archive that replaces it only when whole and read
// back: a failure, a cancel or a kill leaves the archive as it was. Names
// inside the archive use '/' and follow extraction's rules: 5, with the
// detail, for an unsafe name, a name that is not there (delete, rename) or
// one already taken (rename, new folder). A .nvx needs its own password and
// keeps it; an encrypted zip or 7z needs its password to add (new entries
// are encrypted with it) and checks one given for the rest; a wrong one is
// 2 and changes nothing. A null password counts as empty.
//
// `paths` enter below `folder` ("" or null for the top) under their final
// names; a name already there follows the job's overwrite choice (Replace,
// Keep both, Skip or Ask; Replace by default), whole item by whole item; a
// skipped item goes to the job's refusal reporter as KeptExisting.
int addToArchive(const char *archive, const char *const *paths, int count, const char *folder,
                 const char *password, ProgressFn progress, void *user);
// Each name (an entry, or a folder with everything below it) goes.
int deleteFromArchive(const char *archive, const char *const *names, int count,
                      const char *password, ProgressFn progress, void *user);
// An entry, or a folder with everything below it, takes a new name.
int renameInArchive(const char *archive, const char *oldName, const char *newName,
                    const char *password, ProgressFn progress, void *user);
// An empty folder entry.
int makeFolderInArchive(const char *archive, const char *name, const char *password,
                        ProgressFn progress, void *user);

// One entry of an archive as a listing gives it; the strings live until the
// callback returns.
using EntryKind = int;
enum : EntryKind {
    EntryFile = 0,
    EntryFolder = 1,
    EntryLink = 2, // a symbolic or hard link; linkTarget says where to
};
struct EntryInfo {
    const char *name = "";       // decoded as extraction decodes it
    EntryKind kind = EntryFile;
    long long size = -1;         // bytes of content; -1 when the archive does not say
    long long packedSize = -1;   // bytes stored; -1 when unknown
    bool hasTime = false;
    long long mtime = 0;         // modification time, seconds since 1970 UTC
    bool encrypted = false;
    int refusal = 0;             // 0, or the nvx::Refusal extraction applies to it
    const char *linkTarget = ""; // a link's target, "" for anything else
    bool hardLink = false;       // a link to another entry of the archive (kind EntryLink)
    const char *special = "";    // "chardevice", "blockdevice", "fifo" or "socket"
};
// Return false to stop the listing (it then ends with WriteFailed, as a cancel).
using EntryFn = bool (*)(const EntryInfo *entry, void *user);

// Every entry of an archive, one call each, in archive order, as the headers
// are read (a .nvx package lists the files of its inner archive, which needs
// the password; a 7z with encrypted headers too). Nothing is decoded beyond
// what the names need, but for the targets of a small 7z's links. The result
// codes are extraction's.
int listArchive(const char *archive, const char *password, EntryFn onEntry, void *user);

// Called with the name of an entry whose data fails its check (CRC, size,
// authentication code, or a wrong password).
using DamageFn = void (*)(const char *entryName, void *user);
// Extraction with nothing written: every entry is decoded and checked as
// extraction checks it; the result is the code extraction would return.
int testArchive(const char *archive, const char *password, ProgressFn progress,
                DamageFn onDamage, void *user);

// Names that carry no encoding of their own (a zip entry without the UTF-8
// flag, an old tar or rar header) and are not valid UTF-8 are read in the
// code page guessed from all such names of the archive together (GB18030,
// Big5, Shift-JIS, CP949, CP1251, CP866, KOI8-R, CP1252 or CP437); CP437 for
// a name that does not decode there. This code page, an iconv name such as
// "GB18030" (the user's language's, see nameEncodingForLocale), wins when the
// guess is not confident or it is as likely. Process-wide, set once at
// start-up; GB18030 until then. "" is no language: the names' own evidence
// decides, CP437 for a name that decodes nowhere. False, and nothing changes,
// for a code page this system cannot convert.
bool setNameEncoding(const char *encoding);

// Reads the system's time zone once for the whole run. Without TZ, the C library looks at
// /etc/localtime again for every local-time conversion (libzip makes one per zip entry), two
// file-system calls per entry; naming the same file in TZ keeps its meaning and reads it once.
// Call before any thread starts; does nothing when TZ is set or off Linux.
void readLocalTimeZoneOnce();
// Every such name is read in this code page and nothing is guessed (the
// user's explicit choice); "" or nullptr gives the guess back.
bool forceNameEncoding(const char *encoding);
// The code page for a language: "zh..." GB18030 ("zh_TW", "zh_HK", "zh_MO"
// Big5), "ja..." CP932 (Shift-JIS as Windows writes it), "ko..." CP949,
// "ru", "uk" and "be" CP1251, C, POSIX or none "" (no language), anything
// else CP437.
const char *nameEncodingForLocale(const char *locale);

} // namespace nvx
