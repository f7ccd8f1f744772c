// Entries deflated ahead of libzip on a pool of worker threads (one per core)
// and handed over as already-compressed sources: libzip copies their bytes,
// still writes every header and still encrypts where asked.
//
// A file up to `wholeFileLimit` is deflated in one piece with libdeflate; a
// larger one in blocks that are compressed in parallel and joined into one
// deflate stream (each block ends on a byte boundary with a sync flush and is
// primed with the previous block's last 32 KiB as its dictionary). Input held
// in flight is bounded, so memory stays flat whatever the input's size.
#pragma once

#include "job/job.h"

#include <zip.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvx {

struct DeflateBlock;
struct DeflateJob;

class DeflatePool {
public:
    // Uses `threads` workers (0: one per core) for the pack `owner`, which
    // is asked about cancelling and told what is read; it outlives the pool.
    explicit DeflatePool(const Job &owner, unsigned threads = 0);
    ~DeflatePool();
    DeflatePool(const DeflatePool &) = delete;
    DeflatePool &operator=(const DeflatePool &) = delete;

    // A source delivering `file` deflated; its work is queued at once, behind
    // the sources made before it. Null when the file cannot be examined.
    // With a password, the data comes WinZip AES-256 encrypted as well (the
    // entry must be set to that encryption without a password of its own, so
    // that libzip copies it); an entry libzip is left to store, it encrypts.
    zip_source_t *fileSource(const std::filesystem::path &file, zip_error_t *error,
                             const std::string *password = nullptr);
    // The same over an open stream's whole data; the source closes the stream.
    zip_source_t *streamSource(std::FILE *stream, zip_error_t *error,
                               const std::string *password = nullptr);

    // After a failed write: the first file that could not be read, and why.
    bool readFailure(std::filesystem::path &path, int &error);

    static constexpr std::uint64_t wholeFileLimit = 8u << 20;
    static constexpr std::uint64_t blockSize = 4u << 20;
    static constexpr std::uint64_t inFlightLimit = 24u << 20;

private:
    friend struct DeflateSourceState;
    zip_source_t *enqueue(std::shared_ptr<DeflateJob> job, const std::string *password,
                          zip_error_t *error);
    void workerLoop();
    // Takes the next block no one has started; false when none may start now.
    bool takeNext(std::shared_ptr<DeflateJob> &job, size_t &block);
    // Compresses one block outside the lock and files the result.
    void run(const std::shared_ptr<DeflateJob> &job, size_t block, std::unique_lock<std::mutex> &lock);
    // Makes a block again without a dictionary, when the file changed between
    // the reads of the block and its predecessor; false when it cannot be read.
    bool rebuild(const std::shared_ptr<DeflateJob> &job, size_t block,
                 std::unique_lock<std::mutex> &lock);
    static void noteCrcs(DeflateBlock &block, const std::vector<std::uint8_t> &input,
                         size_t dictionary);
    void noteReadFailure(DeflateJob &job); // under the lock
    bool cancelled() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<DeflateJob>> jobs_;
    size_t cursor_ = 0;
    std::uint64_t inFlight_ = 0;
    bool stopping_ = false;
    const Job &owner_;

public:
    const Job &owner() const { return owner_; }
    std::filesystem::path failedPath_;
    int failedError_ = 0;
    std::vector<std::thread> workers_;
};

} // namespace nvx
