// A new password for a package or an AES zip without packing it again: each
// encrypted entry's compressed data is decrypted with the old password and
// encrypted with the new one, never decompressed.
#include "nvx.h"

#include "job/job.h"

#include "handles.h"
#include "names/paths.h"
#include "zip/staged_archive.h"
#include "crypto/winzip_aes.h"
#include "zip/zip_archive.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvx {

namespace fs = std::filesystem;

namespace {

bool isAes(zip_uint16_t method)
{
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// The archive's bytes as they are, into the staging file.
bool copyBytes(const Job &job, const fs::path &from, const fs::path &to)
{
#ifdef _WIN32
    FILE *in = _wfopen(from.c_str(), L"rb");
    FILE *out = in ? _wfopen(to.c_str(), L"r+b") : nullptr;
#else
    FILE *in = std::fopen(from.c_str(), "rb");
    FILE *out = in ? std::fopen(to.c_str(), "r+b") : nullptr;
#endif
    if (!out) {
        if (in)
            std::fclose(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        ok = std::fwrite(buffer.data(), 1, n, out) == n && !job.cancelRequested();
    }
    std::fclose(in);
    return std::fclose(out) == 0 && ok;
}

struct Progress {
    ProgressFn fn = nullptr;
    void *user = nullptr;
};

void reportProgress(zip_t *, double fraction, void *state)
{
    const auto *p = static_cast<const Progress *>(state);
    p->fn(fraction, p->user);
}

int cancelClose(zip_t *, void *job)
{
    return static_cast<const Job *>(job)->cancelRequested() ? 1 : 0;
}

// One encrypted entry of the original and what becomes of it: its data is
// decrypted and encrypted anew here, and libzip copies the result as it is
// (its encryption method is the entry's own, so it sees nothing to
// re-encrypt) while still writing every header.
struct Entry {
    zip_uint64_t index = 0;
    zip_stat_t stat{};
    bool stored = false; // see newDataSource
    bool onPool = false; // small enough to be done whole, ahead of libzip
};

constexpr size_t pieceSize = 1 << 16; // a multiple of the AES block
constexpr zip_uint64_t wholeEntryLimit = 4u << 20;
constexpr zip_uint64_t inFlightLimit = 16u << 20;

// An entry's new data a piece at a time: read raw from the original,
// authenticated and decrypted with the old password and, when deflated,
// encrypted with the new one under a fresh salt. Errors are libzip's codes.
class Transcoder {
public:
    Transcoder(const Entry &entry, const std::string &oldPassword, const std::string &newPassword)
        : entry_(entry), oldPassword_(oldPassword), newPassword_(newPassword)
    {
    }

    int open(zip_t *original)
    {
        const zip_uint16_t method = entry_.stat.encryption_method;
        const size_t headerLength = WinZipAesDecrypter::headerLength(method);
        if (entry_.stat.comp_size < headerLength + WinZipAesWriter::codeLength)
            return ZIP_ER_COMPRESSED_DATA;
        raw_.reset(zip_fopen_index(original, entry_.index, ZIP_FL_UNCHANGED | ZIP_FL_ENCRYPTED));
        std::array<unsigned char, 18> header{};
        if (!raw_ || !aes::readExactly(raw_.get(), header.data(), headerLength))
            return ZIP_ER_READ;
        if (!old_.begin(oldPassword_, method, header.data()))
            return ZIP_ER_WRONGPASSWD;
        remaining_ = entry_.stat.comp_size - headerLength - WinZipAesWriter::codeLength;
        if (!new_.deriveKeys(newPassword_, method) || !new_.start())
            return ZIP_ER_INTERNAL;
        return ZIP_ER_OK;
    }

    // Appends the next piece to `out`; `end` once the entry is complete.
    int next(std::vector<unsigned char> &out, bool &end)
    {
        if (!started_) {
            started_ = true;
            out.insert(out.end(), new_.header(), new_.header() + new_.headerLength());
        }
        if (remaining_ > 0) {
            const size_t n = static_cast<size_t>(std::min<zip_uint64_t>(remaining_, pieceSize));
            const size_t at = out.size();
            out.resize(at + n);
            if (!aes::readExactly(raw_.get(), out.data() + at, n))
                return ZIP_ER_READ;
            if (!old_.decrypt(out.data() + at, n) || !new_.encrypt(out.data() + at, n))
                return ZIP_ER_INTERNAL;
            remaining_ -= n;
            return ZIP_ER_OK;
        }
        std::array<unsigned char, WinZipAesWriter::codeLength> code{};
        if (!aes::readExactly(raw_.get(), code.data(), code.size()))
            return ZIP_ER_READ;
        // Nothing of the entry may stand in the result unless it was authentic.
        if (!old_.codeMatches(code.data()))
            return ZIP_ER_WRONGPASSWD;
        if (!new_.finish(code.data()))
            return ZIP_ER_INTERNAL;
        out.insert(out.end(), code.begin(), code.end());
        end = true;
        return ZIP_ER_OK;
    }

private:
    const Entry &entry_;
    const std::string &oldPassword_;
    const std::string &newPassword_;
    ZipFileHandle raw_;
    WinZipAesDecrypter old_;
    WinZipAesWriter new_;
    zip_uint64_t remaining_ = 0;
    bool started_ = false;
};

// Small entries done whole on one thread per core, in the order libzip will
// ask for them, each thread reading the original through its own handle.
// What is done but not yet taken is bounded, so memory stays flat.
class Reencryption {
public:
    Reencryption(const Job &job, const fs::path &original, const std::vector<Entry> &entries,
                 const std::string &oldPassword, const std::string &newPassword)
        : original_(original), entries_(entries), oldPassword_(oldPassword),
          newPassword_(newPassword), cancel_(job.cancelFlag())
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].onPool)
                jobs_.emplace_back().entry = i;
        }
        const unsigned threads = std::min<size_t>(
            std::max(1u, std::thread::hardware_concurrency()), jobs_.size());
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~Reencryption() { finish(); }

    // Stops the workers, which close their readers of the original.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &worker : workers_) {
            if (worker.joinable())
                worker.join();
        }
        for (Task &task : jobs_)
            wipe(task.data);
    }

    // The task of entries_[entry], waited for; its data moves to `out`.
    int take(size_t entry, std::vector<unsigned char> &out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto task = std::lower_bound(jobs_.begin(), jobs_.end(), entry,
                                    [](const Task &j, size_t e) { return j.entry < e; });
        if (task == jobs_.end() || task->entry != entry)
            return ZIP_ER_INTERNAL;
        changed_.wait(lock, [&] { return task->state == Task::Done || stopping_; });
        if (task->state != Task::Done)
            return ZIP_ER_CANCELLED;
        recycleLocked(out);
        out.swap(task->data);
        inFlight_ -= task->charge;
        task->charge = 0;
        changed_.notify_all();
        return task->error;
    }

    // A buffer handed back for the workers to fill again: a fresh one per
    // entry made the system's page faults and returns cost more than the cipher.
    void recycle(std::vector<unsigned char> &data)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recycleLocked(data);
    }

    static void wipe(std::vector<unsigned char> &data)
    {
        OPENSSL_cleanse(data.data(), data.size());
        std::vector<unsigned char>().swap(data);
    }

private:
    struct Task {
        size_t entry = 0;
        enum { Pending, Running, Done } state = Pending;
        int error = ZIP_ER_OK;
        zip_uint64_t charge = 0;
        std::vector<unsigned char> data;
    };

    bool cancelled() const { return cancel_ && cancel_->load(); }

    void recycleLocked(std::vector<unsigned char> &data)
    {
        OPENSSL_cleanse(data.data(), data.size());
        data.clear();
        if (spare_.size() < 2 * workers_.size() && data.capacity() <= wholeEntryLimit + pieceSize)
            spare_.push_back(std::move(data));
        std::vector<unsigned char>().swap(data);
    }

    void work()
    {
        ZipHandle original = openZip(original_, ZIP_RDONLY);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The next task in order, once the budget has room for it; the
            // oldest task not taken always has room, so the reader never waits
            // on a task that cannot start.
            changed_.wait(lock, [&] {
                return stopping_ || next_ == jobs_.size() || inFlight_ == 0 ||
                       inFlight_ + entries_[jobs_[next_].entry].stat.comp_size <= inFlightLimit;
            });
            if (stopping_ || next_ == jobs_.size())
                return;
            Task &task = jobs_[next_++];
            task.state = Task::Running;
            task.charge = entries_[task.entry].stat.comp_size;
            inFlight_ += task.charge;
            std::vector<unsigned char> data;
            if (!spare_.empty()) {
                data.swap(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            int error = cancelled() ? ZIP_ER_CANCELLED : original ? ZIP_ER_OK : ZIP_ER_OPEN;
            if (error == ZIP_ER_OK) {
                data.reserve(static_cast<size_t>(task.charge));
                Transcoder transcoder(entries_[task.entry], oldPassword_, newPassword_);
                error = transcoder.open(original.get());
                for (bool end = false; error == ZIP_ER_OK && !end;)
                    error = transcoder.next(data, end);
            }
            if (error != ZIP_ER_OK)
                wipe(data);
            lock.lock();
            task.data.swap(data);
            task.error = error;
            task.state = Task::Done;
            changed_.notify_all();
        }
    }

    const fs::path original_;
    const std::vector<Entry> &entries_;
    const std::string &oldPassword_;
    const std::string &newPassword_;
    const std::atomic<bool> *cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> jobs_;
    std::vector<std::vector<unsigned char>> spare_;
    size_t next_ = 0;
    zip_uint64_t inFlight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// An entry's new data as a libzip source: taken from the pool, or made as
// libzip reads it (large entries, one piece at a time).
struct NewData {
    const Entry *entry = nullptr;
    size_t position = 0; // in the list of entries
    Reencryption *pool = nullptr;
    zip_t *original = nullptr;
    const std::string *oldPassword = nullptr;
    const std::string *newPassword = nullptr;
    std::unique_ptr<Transcoder> transcoder;
    std::vector<unsigned char> piece;
    size_t used = 0;
    bool end = false;
    bool delivered = false; // every byte went out
    zip_error_t error{};

    ~NewData()
    {
        Reencryption::wipe(piece);
        zip_error_fini(&error);
    }

    zip_int64_t fail(int code)
    {
        zip_error_set(&error, code, 0);
        return -1;
    }

    zip_int64_t read(unsigned char *out, zip_uint64_t length)
    {
        zip_uint64_t done = 0;
        while (done < length) {
            if (used == piece.size()) {
                if (end)
                    break;
                piece.clear();
                used = 0;
                const int code = entry->onPool ? pool->take(position, piece)
                                               : transcoder->next(piece, end);
                if (entry->onPool)
                    end = true;
                if (code != ZIP_ER_OK)
                    return fail(code);
                continue;
            }
            const size_t n =
                static_cast<size_t>(std::min<zip_uint64_t>(length - done, piece.size() - used));
            std::memcpy(out + done, piece.data() + used, n);
            used += n;
            done += n;
        }
        delivered = end && used == piece.size();
        return static_cast<zip_int64_t>(done);
    }
};

zip_int64_t newDataSource(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<NewData *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        if (!source->entry->onPool) {
            source->transcoder = std::make_unique<Transcoder>(*source->entry, *source->oldPassword,
                                                              *source->newPassword);
            const int code = source->transcoder->open(source->original);
            if (code != ZIP_ER_OK)
                return source->fail(code);
        }
        return 0;
    case ZIP_SOURCE_READ:
        return source->read(static_cast<unsigned char *>(data), length);
    case ZIP_SOURCE_CLOSE:
        source->transcoder.reset();
        source->pool->recycle(source->piece);
        return 0;
    case ZIP_SOURCE_STAT: {
        // libzip asks once before it copies the data and once after. A stored
        // entry is deflated to its first question: it would put any stored
        // data through a checksum of its own, and count and checksum the
        // encrypted bytes as the entry's content. Its answer after the copy
        // is what goes into the headers.
        const zip_stat_t &original = source->entry->stat;

        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = original.size;
        st->comp_method = source->entry->stored && !source->delivered ? ZIP_CM_DEFLATE : original.comp_method;
        st->crc = original.crc;
        st->mtime = original.mtime;
        st->encryption_method = original.encryption_method;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return source->fail(ZIP_ER_OPNOTSUPP);
    }
}

int change(Job &job, const fs::path &path, const std::string &oldPassword, const std::string &newPassword,
           ProgressFn progress, void *user)
{
    if (newPassword.empty())
        return InvalidRequest;
    const ArchiveKind kind = kindOfPath(utf8Of(path).c_str());
    if (kind != Nvx && kind != Zip && kind != Unknown)
        return UnsupportedFormat;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return CannotOpen;

    StagedArchive staged(job, path);
    if (!staged.isOpen())
        return staged.refuse();
    if (!copyBytes(job, path, staged.path()))
        return WriteFailed;
    ZipHandle archive = openZip(staged.path(), 0);
    if (!archive)
        return CannotOpen;
    zip_t *za = archive.get();

    // Every entry is checked first: one of an encryption that cannot be
    // changed here refuses the whole archive before any work.
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = static_cast<zip_uint64_t>(i);
        zip_stat_init(&entry.stat);
        if (zip_stat_index(za, entry.index, 0, &entry.stat) != 0)
            return WrongPasswordOrCorrupt;
        const zip_stat_t &stat = entry.stat;
        if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE)
            continue;
        if (!isAes(stat.encryption_method)) {
            job.setFailureDetail("only WinZip AES encryption can be given a new password");
            return UnsupportedFormat;
        }
        // (AE-2 entries carry no CRC that libzip trusts; theirs is kept as it is.)
        constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        if ((stat.valid & needed) != needed)
            return WrongPasswordOrCorrupt;
        entry.stored = stat.comp_method == ZIP_CM_STORE;
        entry.onPool = stat.comp_size <= wholeEntryLimit;
        entries.push_back(entry);
    }
    if (entries.empty()) {
        job.setFailureDetail("nothing in the archive is encrypted");
        return InvalidRequest;
    }

    // The entries' data comes from the original, read on its own. A wrong
    // password or a damaged entry fails the writing below, which then leaves
    // nothing behind.
    ZipHandle original = openZip(path, ZIP_RDONLY);
    if (!original)
        return CannotOpen;
    Reencryption pool(job, path, entries, oldPassword, newPassword);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        auto *state = new NewData;
        state->entry = &entry;
        state->position = i;
        state->pool = &pool;
        state->original = original.get();
        state->oldPassword = &oldPassword;
        state->newPassword = &newPassword;
        zip_error_init(&state->error);
        zip_source_t *data = zip_source_function(za, newDataSource, state);
        if (!data) {
            delete state;
            return InvalidRequest;
        }
        if (zip_file_replace(za, entry.index, data, 0) != 0) {
            zip_source_free(data);
            return InvalidRequest;
        }
    }
    Progress state{progress, user};
    if (progress)
        zip_register_progress_callback_with_state(za, 0.01, reportProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(za, cancelClose, nullptr, &job);
    if (job.cancelRequested() || zip_close(za) != 0) {
        const int error = zip_error_code_zip(zip_get_error(za));
        job.setFailureDetail(zip_error_strerror(zip_get_error(za)));
        archive.reset(); // discards; the staging file goes with `staged`
        // libzip checks what it decrypts; a bad entry shows here at the latest.
        return error == ZIP_ER_WRONGPASSWD || error == ZIP_ER_CRC || error == ZIP_ER_COMPRESSED_DATA
                   ? WrongPasswordOrCorrupt
                   : WriteFailed;
    }
    archive.release();
#ifdef _WIN32
    // Nothing is renamed over a file that is still open there: the original's readers go first.
    pool.finish();
    original.reset();
#endif
    return staged.commit() ? Ok : staged.refuse();
}

} // namespace

int changeArchivePassword(Job &job, const char *archive, const char *oldPassword,
                          const char *newPassword, ProgressFn progress, void *user)
{
    job.clearFailureDetail();
    if (!archive || !*archive || !oldPassword || !newPassword)
        return InvalidRequest;
    return change(job, fileSystemPath(archive), oldPassword, newPassword, progress, user);
}

} // namespace nvx
