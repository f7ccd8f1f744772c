// Reading zip archives and .nvx packages through libzip, serially or on
// several threads. Long because the serial and the parallel extraction share
// every step (placing, copying, committing an entry) and must stay alike.
#include "zip/zip_archive.h"

#include "job/job.h"

#include "output/output_file.h"
#include "libarchive/libarchive_reader.h"
#include "names/name_encoding.h"
#include "names/paths.h"
#include "output/scratch_file.h"
#include "crypto/winzip_aes.h"
#include "zip/zip_aes_verify.h"
#include "zip/local_names.h"
#include "zip/zip_read_checks.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nvx {

namespace {

constexpr size_t copyChunk = 32768;

bool isAesMethod(zip_uint16_t method)
{
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// libzip 1.7.3 ends every AE-2 entry (stored CRC 0) with a CRC error even when
// all its bytes were decrypted correctly; it reports a failed authentication
// code with the same error. Such an entry counts as read only when it has no
// CRC of its own, all its bytes came out, and its authentication code checks
// out.
bool isFalseCrcError(const Job &job, zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, int errorCode,
                     zip_uint64_t delivered, const std::string &password)
{
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    if (errorCode != ZIP_ER_CRC || (stat.valid & needed) != needed)
        return false;
    const bool noStoredCrc = !(stat.valid & ZIP_STAT_CRC) || stat.crc == 0;
    if (!isAesMethod(stat.encryption_method) || !noStoredCrc || delivered != stat.size)
        return false;
    return winZipAesCodeMatches(job, archive, index, password);
}

struct CopyProgress {
    ProgressFn progress = nullptr;
    void *user = nullptr;
    double offset = 0.0;
    double scale = 1.0;
    zip_uint64_t total = 1;
    zip_uint64_t done = 0;
    const Job *job = nullptr;

    void advance(zip_uint64_t bytes)
    {
        done += bytes;
        job->reportBytes(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
        if (progress) {
            const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
            progress(offset + part * scale, user);
        }
    }
};

enum class Outcome { Written, Skipped, Failed, Unsupported, Cancelled };

// A small plain deflated entry is read raw and inflated in one call by
// libdeflate, about twice as fast as zlib's inflate inside libzip. Larger ones
// stream through libzip; the limit keeps each worker's buffers small.
constexpr zip_uint64_t wholeEntryLimit = 1u << 20;

bool inflatesWhole(const zip_stat_t &stat)
{
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                    ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    return (stat.valid & needed) == needed && stat.comp_method == ZIP_CM_DEFLATE &&
           stat.encryption_method == ZIP_EM_NONE && stat.size > 0 &&
           stat.size <= wholeEntryLimit && stat.comp_size <= wholeEntryLimit;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// The entry must decode to exactly its declared size and CRC, as through libzip.
template <typename Sink, typename Progress>
Outcome inflateWhole(const Job &job, zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, Progress &copy,
                     Sink &out)
{
    // A per-thread cache: the decompressor and buffers are reused by every
    // small entry a worker inflates, and hold nothing between entries.
#ifdef _WIN32
    // No per-thread cache there: MinGW's emulated thread-local storage is released before a
    // thread's thread_local destructors run, which then free what is gone.
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
#else
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    thread_local std::vector<unsigned char> input;
    thread_local std::vector<unsigned char> output;
#endif
    if (!decompressor)
        return Outcome::Failed;
    if (job.cancelRequested())
        return Outcome::Cancelled;
    ZipFileHandle raw(zip_fopen_index(archive, index, ZIP_FL_UNCHANGED | ZIP_FL_COMPRESSED));
    if (!raw)
        return Outcome::Failed;
    input.resize(static_cast<size_t>(stat.comp_size));
    output.resize(static_cast<size_t>(stat.size));
    size_t produced = 0;
    if (!aes::readExactly(raw.get(), input.data(), input.size()) ||
        libdeflate_deflate_decompress(decompressor.get(), input.data(), input.size(),
                                      output.data(), output.size(),
                                      &produced) != LIBDEFLATE_SUCCESS ||
        produced != output.size() ||
        libdeflate_crc32(0, output.data(), output.size()) != stat.crc)
        return Outcome::Failed;
    if (!out.write(output.data(), output.size()))
        return Outcome::Failed;
    copy.advance(output.size());
    return Outcome::Written;
}

// Copies an entry's data into `out` (an OutputFile or a ScratchFile) and
// checks it: the caller keeps the data only when this answers Written.
template <typename Sink, typename Progress>
Outcome copyEntry(const Job &job, zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                  const std::string &password, std::vector<char> &buffer, Progress &copy,
                  Sink &out)
{
    if (!password.empty() && winZipAesReadable(stat)) {
        const AesSink sink = [&](const unsigned char *data, size_t size) {
            if (!out.write(data, size))
                return false;
            copy.advance(size);
            return true;
        };
        switch (readWinZipAesEntry(job, archive, index, stat, password, sink)) {
        case AesEntryRead::Written:
            return Outcome::Written;
        case AesEntryRead::Cancelled:
            return Outcome::Cancelled;
        case AesEntryRead::Failed:
            break;
        }
        return Outcome::Failed;
    }
    if (inflatesWhole(stat))
        return inflateWhole(job, archive, index, stat, copy, out);
    ZipFileHandle entry(password.empty() ? zip_fopen_index(archive, index, ZIP_FL_UNCHANGED)
                                         : zip_fopen_index_encrypted(
                                               archive, index, ZIP_FL_UNCHANGED, password.c_str()));
    if (!entry)
        return Outcome::Failed;

    zip_uint64_t delivered = 0;
    bool readFailed = false;
    for (;;) {
        if (job.cancelRequested())
            return Outcome::Cancelled;
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        const auto size = static_cast<size_t>(n);
        if (!out.write(buffer.data(), size))
            return Outcome::Failed;
        delivered += size;
        copy.advance(size);
    }
    if (readFailed) {
        const int errorCode = zip_error_code_zip(zip_file_get_error(entry.get()));
        entry.reset();
        if (!isFalseCrcError(job, archive, index, stat, errorCode, delivered, password))
            return Outcome::Failed;
    }
    // Data that decodes to more or fewer bytes than the entry declares is
    // damaged, even when the checksum of what came out matches.
    if ((stat.valid & ZIP_STAT_SIZE) && delivered != stat.size)
        return Outcome::Failed;
    return Outcome::Written;
}

// Everything about an entry but its data: the checks on its name and kind, its
// folder, and the temporary file its data goes to. Nothing when the entry is
// done with (a folder, refused, unsupported, failed): `outcome` says how.
// The mode a Unix zip tool stored (type bits included), or -1 for an entry
// written elsewhere.
int unixMode(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, ZIP_FL_UNCHANGED, &system,
                                         &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX)
        return -1;
    return static_cast<int>(attributes >> 16);
}

EntryMetadata metadataOf(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, int mode)
{
    EntryMetadata metadata;
    metadata.mode = mode >= 0 && (mode & 07777) != 0 ? (mode & 07777) : -1;
    if (const std::optional<std::int64_t> time = zipEntryTime(archive, index, stat)) {
        metadata.hasTime = true;
        metadata.seconds = *time;
    }
    return metadata;
}

// A link's target is its entry's data, a short path.
std::optional<std::string> readLinkTarget(zip_t *archive, zip_uint64_t index,
                                          const zip_stat_t &stat)
{
    constexpr zip_uint64_t longestTarget = 4096;
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size == 0 || stat.size > longestTarget)
        return std::nullopt;
    ZipFileHandle file(zip_fopen_index(archive, index, ZIP_FL_UNCHANGED));
    if (!file)
        return std::nullopt;
    std::string target(static_cast<size_t>(stat.size), '\0');
    if (!aes::readExactly(file.get(), reinterpret_cast<unsigned char *>(target.data()),
                          target.size()))
        return std::nullopt;
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0)
        return std::nullopt; // more data than declared, or a failed check at the end
    return target;
}

std::optional<zip_stat_t> placeEntry(const Job &job, zip_t *archive, zip_uint64_t index, ExtractDestination &dest,
                                     OutputFile &out, Outcome &outcome)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    outcome = Outcome::Skipped;
    if (zip_stat_index(archive, index, ZIP_FL_UNCHANGED, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_NAME) || !stat.name || !*stat.name)
        return std::nullopt;
    const std::string decoded = zipEntryName(archive, index, stat.name);
    const std::string_view name(decoded);
    const int mode = unixMode(archive, index);
    const EntryMetadata metadata = metadataOf(archive, index, stat, mode);
    // A backslash separates folders in names written on Windows only.
    dest.setBackslashSeparates(mode < 0);
    if (zipEntryIsFolder(archive, index, name, stat)) {
        outcome = dest.folder(name, metadata) == Placement::Failed ? Outcome::Failed
                                                                    : Outcome::Written;
        return std::nullopt;
    }
    constexpr int typeBits = 0170000;
    constexpr int symbolicLink = 0120000;
    if (mode >= 0 && (mode & typeBits) == symbolicLink && libzipDecrypts(stat)) {
        const std::optional<std::string> target = readLinkTarget(archive, index, stat);
        if (!target) {
            outcome = Outcome::Failed;
            return std::nullopt;
        }
        outcome = dest.symlink(name, *target, metadata) == Placement::Failed ? Outcome::Failed
                                                                              : Outcome::Written;
        return std::nullopt;
    }
    if (!libzipDecrypts(stat)) {
        job.setFailureDetail("no reader here decrypts \"" + std::string(name) + "\"");
        outcome = Outcome::Unsupported;
        return std::nullopt;
    }
    switch (dest.file(name, out)) {
    case Placement::Refused:
        return std::nullopt;
    case Placement::Failed:
        outcome = Outcome::Failed;
        return std::nullopt;
    case Placement::Ready:
        break;
    }
    out.setMetadata(metadata);
    job.reportEntry(name);
    return stat;
}

// The data takes the entry's name only once it has checked out.
Outcome commitEntry(OutputFile &out)
{
    switch (out.commit()) {
    case Placement::Ready:
        return Outcome::Written;
    case Placement::Refused:
        return Outcome::Skipped;
    case Placement::Failed:
        break;
    }
    return Outcome::Failed;
}

Outcome extractEntry(const Job &job, zip_t *archive, zip_uint64_t index, ExtractDestination &dest,
                     const std::string &password, std::vector<char> &buffer, CopyProgress &copy)
{
    OutputFile out;
    Outcome outcome;
    const std::optional<zip_stat_t> stat = placeEntry(job, archive, index, dest, out, outcome);
    if (!stat)
        return outcome;
    const Outcome copied = copyEntry(job, archive, index, *stat, password, buffer, copy, out);
    if (copied != Outcome::Written)
        return copied;
    return commitEntry(out);
}

void countTotal(zip_t *archive, zip_int64_t count, CopyProgress &copy)
{
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE))
            copy.total += stat.size;
    }
    if (copy.total == 0)
        copy.total = 1;
}

// Another handle on the archive being extracted, with a read position of its
// own; nothing when there is none to be had.
using ZipOpener = std::function<ZipHandle()>;

struct Tally {
    int failures = 0;
    bool unsupported = false;
    bool cancelled = false;
    std::string firstFailed; // the entry's name as the archive gives it

    void add(Outcome outcome, const char *name = nullptr)
    {
        switch (outcome) {
        case Outcome::Cancelled:
            cancelled = true;
            break;
        case Outcome::Failed:
            if (++failures == 1 && name)
                firstFailed = name;
            break;
        case Outcome::Unsupported:
            unsupported = true;
            break;
        case Outcome::Written:
        case Outcome::Skipped:
            break;
        }
    }

    // A file that could not be written is the destination's fault, not the
    // archive's, whatever the entries that failed with it.
    int result(const ExtractDestination &dest) const
    {
        const Job &job = dest.job();
        if (cancelled || job.cancelRequested())
            return WriteFailed;
        if (const std::optional<std::string> failure = dest.writeFailure()) {
            job.setFailureDetail(*failure);
            return WriteFailed;
        }
        if (failures > 0) {
            // Which entry, so that the user hears more than "corrupt".
            if (!firstFailed.empty() && job.failureDetail().empty())
                job.setFailureDetail("entry \"" + firstFailed + "\" failed its check");
            return WrongPasswordOrCorrupt;
        }
        return unsupported ? UnsupportedFormat : Ok;
    }
};

// Entries decoded on several threads, each reading through a libzip handle of
// its own. The calling thread keeps everything that touches names and the
// destination, in entry order: it checks and places each entry (its folder
// and temporary file) as the serial extraction does and hands the data to a
// worker. A verified file whose name no earlier entry had takes it on the
// worker; any other takes it on the calling thread in entry order, so a later
// entry of the same name still wins. Workers take small entries in batches
// and wake the caller only when it waits, so that neither side pays a lock
// or a wake-up per file. The caller reports progress, which only grows.
class ParallelExtraction {
public:
    struct Task {
        zip_uint64_t index = 0;
        zip_stat_t stat{};
        OutputFile out;
        Outcome outcome = Outcome::Failed;
        bool done = false;
        bool committed = false; // named on the worker
    };

    ParallelExtraction(std::vector<ZipHandle> handles, const std::string &password,
                       CopyProgress &copy)
        : password_(password), copy_(copy)
    {
        reportStep_ = std::max<zip_uint64_t>(1, copy_.total / 1024);
        try {
            for (ZipHandle &handle : handles) {
                zip_t *archive = handle.get();
                workers_.emplace_back([this, archive] { work(archive); });
                owned_.push_back(std::move(handle)); // closed once the worker is joined
            }
        } catch (...) {
            stop(); // a thread that cannot be started fails the extraction
            throw;
        }
    }

    ~ParallelExtraction() { stop(); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            queue_.clear(); // not started: discarded with their temporary files
        }
        work_.notify_all();
        for (std::thread &worker : workers_) {
            if (worker.joinable())
                worker.join();
        }
        owned_.clear();
    }

    // Queues a placed entry; commits what is ready, and waits while too many
    // entries are in flight (each holds an open temporary file).
    void add(std::unique_ptr<Task> task, Tally &tally)
    {
        Task *t = task.get();
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(t);
            wake = idle_ > 0;
        }
        inOrder_.push_back(std::move(task));
        if (wake)
            work_.notify_one();
        settle(window(), tally);
    }

    // Waits until at most `limit` entries are in flight, committing in order.
    void settle(size_t limit, Tally &tally)
    {
        std::vector<std::unique_ptr<Task>> finished;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!inOrder_.empty() && inOrder_.front()->done) {
                finished.push_back(std::move(inOrder_.front()));
                inOrder_.pop_front();
            }
            if (!finished.empty()) {
                lock.unlock();
                for (const std::unique_ptr<Task> &task : finished) {
                    const bool commitHere = task->outcome == Outcome::Written && !task->committed;
                    tally.add(commitHere ? commitEntry(task->out) : task->outcome, task->stat.name);
                }
                finished.clear();
                lock.lock();
            }
            report(inOrder_.empty());
            if (inOrder_.size() <= limit || tally.cancelled)
                return;
            if (copy_.job->cancelRequested()) {
                tally.cancelled = true;
                return;
            }
            // Woken by finished work, or in time to pass on progress.
            callerWaiting_ = true;
            done_.wait_for(lock, std::chrono::milliseconds(100));
            callerWaiting_ = false;
        }
    }

private:
    // In flight at most: enough small files that no worker runs dry while
    // the caller places the next ones.
    size_t window() const { return 16 * workers_.size(); }
    static constexpr size_t largestBatch = 16;

    void work(zip_t *archive)
    {
        if (!password_.empty())
            zip_set_default_password(archive, password_.c_str());
        std::vector<char> buffer(copyChunk);
        Counter counter{&bytes_};
        std::vector<Task *> batch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                if (closing_)
                    return;
                ++idle_;
                work_.wait(lock);
                --idle_;
                continue;
            }
            // A share of what waits, so that the other workers have theirs too.
            const size_t take = std::clamp<size_t>(queue_.size() / workers_.size(), 1, largestBatch);
            batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
            lock.unlock();
            for (Task *task : batch) {
                Outcome outcome = copyEntry(*copy_.job, archive, task->index, task->stat,
                                            password_, buffer, counter, task->out);
                if (outcome == Outcome::Written && task->out.standsAlone()) {
                    outcome = copy_.job->cancelRequested() ? Outcome::Cancelled
                                                           : commitEntry(task->out);
                    task->committed = true;
                }
                task->outcome = outcome;
            }
            lock.lock();
            for (Task *task : batch)
                task->done = true;
            if (callerWaiting_)
                done_.notify_one();
        }
    }

    // Passes on progress in steps of a thousandth or so, and at the end.
    void report(bool final)
    {
        const zip_uint64_t done = bytes_.load(std::memory_order_relaxed);
        if (done > copy_.done && (final || done - copy_.done >= reportStep_))
            copy_.advance(done - copy_.done);
    }

    struct Counter {
        std::atomic<zip_uint64_t> *bytes;
        void advance(zip_uint64_t n) { bytes->fetch_add(n, std::memory_order_relaxed); }
    };

    const std::string &password_;
    CopyProgress &copy_;
    zip_uint64_t reportStep_ = 1;
    std::atomic<zip_uint64_t> bytes_{0};
    std::mutex mutex_;
    std::condition_variable work_; // workers wait for entries
    std::condition_variable done_; // the caller waits for finished ones
    size_t idle_ = 0;
    bool callerWaiting_ = false;
    std::deque<Task *> queue_;                    // placed, waiting for a worker
    std::deque<std::unique_ptr<Task>> inOrder_;   // in flight, in entry order (caller's thread)
    bool closing_ = false;
    std::vector<ZipHandle> owned_; // the workers' handles, closed once they are joined
    std::vector<std::thread> workers_;
};

// The mean entry size below which a test reads on one thread.
constexpr zip_uint64_t testWorkerEntrySize = 65536;

// Further handles for the workers: one per core beyond none, when the archive
// has enough entries to share out and each handle opens.
std::vector<ZipHandle> workerHandles(const ZipOpener &reopen, zip_int64_t count)
{
    std::vector<ZipHandle> handles;
    if (!reopen || count < 2)
        return handles;
    const unsigned cores = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    const size_t wanted = std::min<size_t>(cores, static_cast<size_t>(count));
    if (wanted < 2)
        return handles;
    for (size_t i = 0; i < wanted; ++i) {
        ZipHandle handle = reopen();
        if (!handle || zip_get_num_entries(handle.get(), ZIP_FL_UNCHANGED) != count)
            break;
        handles.push_back(std::move(handle));
    }
    if (handles.size() < 2)
        handles.clear();
    return handles;
}

int extractFromZip(Job &job, zip_t *archive, const fs::path &destDir, const std::string &password,
                   ProgressFn progress, void *user, double offset, double scale,
                   const ZipOpener &reopen = {})
{
    if (!password.empty())
        zip_set_default_password(archive, password.c_str());
    ExtractDestination dest(job, destDir);
    if (!dest.isOpen())
        return reportWriteFailure(dest);

    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    CopyProgress copy{progress, user, offset, scale, 0, 0, &job};
    countTotal(archive, count, copy);

    // Each worker's handle holds the whole central directory: a test of
    // many small entries, which writes nothing, gains less from workers than
    // their copies of it cost.
    const bool smallEntries = count > 0 && copy.total / static_cast<zip_uint64_t>(count) < testWorkerEntrySize;
    std::vector<ZipHandle> handles =
        job.dryRun() && smallEntries ? std::vector<ZipHandle>() : workerHandles(reopen, count);
    if (!handles.empty()) {
        Tally tally;
        {
            ParallelExtraction pool(std::move(handles), password, copy);
            for (zip_int64_t i = 0; i < count && !tally.cancelled; ++i) {
                if (job.cancelRequested()) {
                    tally.cancelled = true;
                    break;
                }
                auto task = std::make_unique<ParallelExtraction::Task>();
                task->index = static_cast<zip_uint64_t>(i);
                Outcome outcome;
                const std::optional<zip_stat_t> stat =
                    placeEntry(job, archive, task->index, dest, task->out, outcome);
                if (!stat) {
                    tally.add(outcome);
                    continue;
                }
                task->stat = *stat;
                pool.add(std::move(task), tally);
            }
            if (!tally.cancelled)
                pool.settle(0, tally);
        } // a cancelled extraction's unfinished files are discarded here
        return tally.result(dest);
    }

    std::vector<char> buffer(copyChunk);
    Tally tally;
    for (zip_int64_t i = 0; i < count && !tally.cancelled; ++i)
        tally.add(extractEntry(job, archive, static_cast<zip_uint64_t>(i), dest, password, buffer, copy),
                  zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS));
    return tally.result(dest);
}

// Entries compressed in a way this libzip does not decode (LZMA, XZ,
// Zstandard, PPMd ...): libarchive's zip reader decodes them, the 7-Zip
// library what libarchive cannot (Deflate64 ...).
int extractOpenedZip(Job &job, ZipHandle archive, const fs::path &archivePath, const fs::path &destDir,
                     const std::string &password, ProgressFn progress, void *user, double offset,
                     double scale)
{
    if (firstEntryLibzipCannotDecode(archive.get())) {
        archive.reset();
        return extractZipElsewhere(job, archivePath, destDir, password, progress, user);
    }
    const ZipOpener reopen = [&archivePath] { return openZip(archivePath, ZIP_RDONLY); };
    return extractFromZip(job, archive.get(), destDir, password, progress, user, offset, scale, reopen);
}

int extractZipUnchecked(Job &job, const fs::path &archivePath, const fs::path &destDir,
                        const std::string &password, ProgressFn progress, void *user, double offset,
                        double scale)
{
    ZipHandle archive = openZip(archivePath, ZIP_RDONLY);
    if (!archive)
        return extractCutZip(job, archivePath, destDir, password, progress, user);
    return extractOpenedZip(job, std::move(archive), archivePath, destDir, password, progress, user,
                            offset, scale);
}

// Opens the archive a stream holds (the stream then belongs to the archive).
ZipHandle openZipStream(std::FILE *stream)
{
    if (!stream)
        return {};
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(zip_source_filep_create(stream, 0, -1, &error));
    zip_error_fini(&error);
    if (!source) {
        std::fclose(stream);
        return {};
    }
    zip_error_init(&error);
    ZipHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (archive)
        source.release(); // the archive owns it now
    return archive;
}

int extractZipOrContainerUnchecked(Job &job, const fs::path &archivePath, const fs::path &destDir,
                                   const std::string &password, ProgressFn progress, void *user)
{
    ZipHandle archive = openZip(archivePath, ZIP_RDONLY);
    if (!archive)
        return extractCutZip(job, archivePath, destDir, password, progress, user);
    if (const int shape = checkZipShape(job, archive.get(), archivePath); shape != Ok)
        return shape;
    if (!isContainer(archive.get()))
        return extractOpenedZip(job, std::move(archive), archivePath, destDir, password, progress, user,
                                0.0, 1.0);

    // Stage one decrypts the inner archive into a file without a name beside
    // the destination, which the system reclaims however the process ends.
    ScratchFile inner;
    if (!inner.create(destDir)) {
        job.setFailureDetail(inner.failure());
        return WriteFailed;
    }
    zip_set_default_password(archive.get(), password.c_str());
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, ZIP_FL_UNCHANGED, &stat) != 0)
        return CannotOpen;
    CopyProgress copy{progress, user, 0.0, 0.5, 0, 0, &job};
    countTotal(archive.get(), 1, copy);
    std::vector<char> buffer(copyChunk);
    switch (copyEntry(job, archive.get(), 0, stat, password, buffer, copy, inner)) {
    case Outcome::Written:
        break;
    case Outcome::Cancelled:
        return WriteFailed;
    default:
        // A full disk is no wrong password.
        if (!inner.failure().empty()) {
            job.setFailureDetail(inner.failure());
            return WriteFailed;
        }
        return WrongPasswordOrCorrupt;
    }
    archive.reset();
    if (job.cancelRequested())
        return WriteFailed;
    ZipHandle innerArchive = openZipStream(inner.reopenForReading());
    if (!innerArchive)
        return WrongPasswordOrCorrupt;
    const ZipOpener reopen = [&inner] { return openZipStream(inner.reopenIndependently()); };
    return extractFromZip(job, innerArchive.get(), destDir, std::string(), progress, user, 0.5, 0.5,
                          reopen);
}

} // namespace

zip_source_t *zipFileSource(const fs::path &path, zip_error_t *error)
{
#ifdef _WIN32
    return zip_source_win32w_create(path.c_str(), 0, -1, error);
#else
    return zip_source_file_create(path.c_str(), 0, -1, error);
#endif
}

ZipHandle openZip(const fs::path &path, int flags)
{
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(zipFileSource(path, &error));
    zip_error_fini(&error);
    if (!source)
        return {};
    if (!(flags & ZIP_CREATE)) {
        // libzip would open an empty file as an archive with no entries.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(source.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            stat.size == 0)
            return {};
    }
    zip_error_init(&error);
    ZipHandle archive(zip_open_from_source(source.get(), flags, &error));
    zip_error_fini(&error);
    if (!archive)
        return {};
    source.release(); // the archive owns it now
    return archive;
}

int checkZipShape(const Job &job, zip_t *archive, const fs::path &path)
{
    if (const std::optional<NameMismatch> mismatch = firstNameMismatch(path)) {
        job.setFailureDetail("the entry \"" + legacyNameToUtf8(mismatch->central, nullptr) +
                             "\" is named \"" + legacyNameToUtf8(mismatch->local, nullptr) +
                             "\" in its own header: the archive is damaged");
        return WrongPasswordOrCorrupt;
    }
    if (kindOfPath(utf8Of(path).c_str()) != Nvx)
        return Ok;
    std::string inner;
    const bool container = isContainer(archive, &inner);
    const std::string_view stem =
        container ? std::string_view(inner).substr(0, inner.size() - 4) : std::string_view();
    if (!container || stem.size() != 16 ||
        stem.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        job.setFailureDetail("the package does not hold the one encrypted archive it must: it is "
                             "damaged");
        return WrongPasswordOrCorrupt;
    }
    return Ok;
}

bool isContainer(zip_t *archive, std::string *entryName)
{
    if (zip_get_num_entries(archive, ZIP_FL_UNCHANGED) != 1)
        return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, 0, ZIP_FL_UNCHANGED, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !stat.name)
        return false;
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE)
        return false;
    const std::string_view name(stat.name);
    const size_t dot = name.rfind('.');
    const size_t separator = name.find_last_of("/\\");
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
        return false;
    std::string extension(name.substr(dot + 1));
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension != "zip")
        return false;
    if (entryName)
        *entryName = std::string(name);
    return true;
}

int extractZip(Job &job, const fs::path &archive, const fs::path &destDir, const std::string &password,
               ProgressFn progress, void *user, double offset, double scale)
{
    try {
        return extractZipUnchecked(job, archive, destDir, password, progress, user, offset, scale);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int extractZipOrContainer(Job &job, const fs::path &archive, const fs::path &destDir,
                          const std::string &password, ProgressFn progress, void *user)
{
    try {
        return extractZipOrContainerUnchecked(job, archive, destDir, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

bool zipNeedsPassword(const fs::path &archivePath)
{
    try {
        const ZipHandle archive = openZip(archivePath, ZIP_RDONLY);
        if (!archive)
            return false;
        const zip_int64_t count = zip_get_num_entries(archive.get(), ZIP_FL_UNCHANGED);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED,
                               &stat) == 0 &&
                (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                return true;
        }
        return false;
    } catch (const std::exception &) {
        return false;
    }
}

bool zipIsReadable(const fs::path &archivePath)
{
    try {
        return openZip(archivePath, ZIP_RDONLY) != nullptr;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace nvx
