// Deflating (and encrypting) a pack's files on every core, handed to libzip
// as ready-made sources. Long because the pool, its blocks and the libzip
// source that reads them share one lock and one set of invariants.
#include "zip/parallel_deflate.h"

#include "job/job.h"

#include "pack/pack_sources.h"
#include "names/paths.h"
#include "crypto/winzip_aes.h"

#include <libdeflate.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace nvx {

namespace {

// Each file goes to the encoder that is fastest for its kind of data without
// growing the output beyond libzip's default (zlib level 9). Measured on the
// benchmark corpora, system headers, documentation, fonts and libraries: on
// binary data libdeflate's level 10 is up to 6x faster than zlib 9 and smaller
// in total (per file within about 1 % either way); on text it is smaller but
// 2-4x slower, and no faster libdeflate level is reliably as small as zlib 9
// there (highly repetitive text comes out up to 10 % larger), so text is
// deflated by zlib 9 itself: the bytes libzip wrote.
constexpr int binaryLevel = 10;
// Blocks of a large file go through zlib, which can be primed with the
// previous block's tail; level 9 keeps them as small as libzip made them.
constexpr int blockLevel = 9;
constexpr std::uint64_t window = 32768;
// libzip stores (rather than deflates) an entry that fits its first read of
// this many bytes and does not shrink; such entries go through libzip as before.
constexpr std::uint64_t storeWindow = 8192;
// What libzip's own deflate reports in the entry's general purpose flags:
// bit 1, "maximum compression", over the bits it owns.
constexpr zip_uint16_t deflateFlagMask = 0x0836;
constexpr zip_uint16_t deflateFlags = 1 << 1;

struct CompressorDeleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

#ifndef _WIN32
// A per-thread cache: each worker reuses one compressor for all its blocks.
libdeflate_compressor *threadCompressor()
{
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(binaryLevel));
    return compressor.get();
}
#endif

// zlib's own test for text (deflate's data_type): no byte from its block list
// of control characters, and at least one printable or whitespace byte.
bool looksLikeText(const std::vector<std::uint8_t> &input)
{
    bool printable = false;
    for (const std::uint8_t b : input) {
        if (b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31))
            return false;
        printable = printable || b >= 32 || b == 9 || b == 10 || b == 13;
    }
    return printable;
}

// Opened only where the walk found a file: a link put in its place since is
// not followed.
std::FILE *openForReading(const std::filesystem::path &path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE *stream = ::fdopen(fd, "rb");
    if (!stream)
        ::close(fd);
    return stream;
#endif
}

bool seekTo(std::FILE *stream, std::uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

} // namespace

struct DeflateBlock {
    enum class State { Pending, Running, Done, Failed };
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    State state = State::Pending;
    bool charged = false; // counted in the pool's bytes in flight
    std::vector<std::uint8_t> data;
    std::uint32_t crc = 0;
    bool raw = false;
    // CRCs of the dictionary this block was primed with and of its own last
    // 32 KiB, as read: the two must match between neighbours, or the file
    // changed between their reads and the joined stream would not decode.
    std::uint32_t dictionaryCrc = 0;
    std::uint32_t tailCrc = 0;
};

struct DeflateJob {
    ~DeflateJob()
    {
        if (stream)
            std::fclose(stream);
        OPENSSL_cleanse(password.data(), password.size());
    }

    // Reads the block's input, preceded by up to 32 KiB of dictionary unless
    // `primed` is false. A file that shrank since it was examined reads as
    // zeros past its end, as the entry's size was fixed then; one that grew
    // is read up to that size. Either is noted for a warning.
    bool read(size_t index, std::vector<std::uint8_t> &buffer, size_t &dictionary,
              bool primed = true)
    {
        const DeflateBlock &block = blocks[index];
        dictionary =
            primed ? static_cast<size_t>(std::min(block.offset, blocks.size() > 1 ? window : 0))
                   : 0;
        buffer.resize(dictionary + block.length);
        std::lock_guard<std::mutex> lock(readMutex);
        if (!stream && !path.empty()) {
            stream = openForReading(path);
            if (!stream)
                readError = errno ? errno : EIO;
        }
        bool ok = stream && seekTo(stream, block.offset - dictionary);
        if (ok) {
            const size_t got = std::fread(buffer.data(), 1, buffer.size(), stream);
            if (got < buffer.size()) {
                if (std::ferror(stream)) {
                    readError = errno ? errno : EIO;
                    ok = false;
                } else {
                    std::memset(buffer.data() + got, 0, buffer.size() - got);
                    shrank = true;
                }
            }
        }
        if (primed)
            ++blocksRead;
        if (blocksRead >= blocks.size() && stream) {
            if (!path.empty() && changedSince(stream, examined))
                changed = true;
            std::fclose(stream); // thousands of sources must not hold thousands of files open
            stream = nullptr;
        }
        return ok;
    }

    std::filesystem::path path;
    std::FILE *stream = nullptr;
    std::mutex readMutex;
    size_t blocksRead = 0;
    // The file as it was examined, and what reading it found (under readMutex).
    SourceInfo examined;
    bool shrank = false;
    bool changed = false;
    int readError = 0;

    std::uint64_t size = 0;
    std::time_t mtime = 0;
    bool hasAttributes = false;
    zip_uint32_t externalAttributes = 0;

    // Encrypted by the source as libzip reads it (not when the entry is raw:
    // libzip then stores and encrypts it itself). The keys are derived on the
    // pool, with the first block.
    std::string password;
    zip_uint16_t encryption = ZIP_EM_NONE;
    WinZipAesWriter aes;

    // Guarded by the pool's mutex.
    bool reported = false; // a change was reported
    bool keysDerived = false;
    std::vector<DeflateBlock> blocks;
    bool raw = false; // handed over uncompressed, for libzip to store
    bool abandoned = false;
};

namespace {

bool compressBlock(DeflateBlock &block, bool last, const std::vector<std::uint8_t> &input,
                   size_t dictionary)
{
    z_stream z{};
    if (deflateInit2(&z, blockLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    bool ok = dictionary == 0 ||
              deflateSetDictionary(&z, input.data(), static_cast<uInt>(dictionary)) == Z_OK;
    block.data.resize(deflateBound(&z, block.length) + 16);
    z.next_in = const_cast<Bytef *>(input.data() + dictionary);
    z.avail_in = static_cast<uInt>(block.length);
    z.next_out = block.data.data();
    z.avail_out = static_cast<uInt>(block.data.size());
    if (ok) {
        const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = (last ? result == Z_STREAM_END : result == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
    }
    block.data.resize(block.data.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

bool compressWhole(DeflateBlock &block, const std::vector<std::uint8_t> &input)
{
    if (looksLikeText(input)) {
        if (!compressBlock(block, true, input, 0))
            return false;
    } else {
#ifdef _WIN32
        // No per-thread cache there: MinGW's emulated thread-local storage is released before
        // a thread's thread_local destructors run, which then free what is gone.
        const std::unique_ptr<libdeflate_compressor, CompressorDeleter> owned(
            libdeflate_alloc_compressor(binaryLevel));
        libdeflate_compressor *compressor = owned.get();
#else
        libdeflate_compressor *compressor = threadCompressor();
#endif
        if (!compressor)
            return false;
        block.data.resize(libdeflate_deflate_compress_bound(compressor, input.size()));
        const size_t n = libdeflate_deflate_compress(compressor, input.data(), input.size(),
                                                     block.data.data(), block.data.size());
        if (n == 0)
            return false;
        block.data.resize(n);
    }
    if (input.size() <= storeWindow && block.data.size() >= input.size()) {
        block.data = input;
        block.raw = true;
        return true;
    }
    block.data.shrink_to_fit();
    return true;
}

} // namespace

// What a libzip source made by the pool holds: it reads its job's blocks in
// order, computing any that no worker has started yet itself.
struct DeflateSourceState {
    DeflatePool *pool = nullptr;
    std::shared_ptr<DeflateJob> job;
    zip_error_t error;
    size_t block = 0;
    size_t position = 0;
    std::uint32_t crc = 0;
    bool finished = false;
    // Encrypted entries: bytes of the salt and verifier, and of the
    // authentication code, handed over so far.
    size_t headerDone = 0;
    bool dataDone = false;
    std::array<unsigned char, WinZipAesWriter::codeLength> code{};
    size_t codeDone = 0;

    bool encrypted() const { return job->encryption != ZIP_EM_NONE && !job->raw; }

    // Waits (or works) until block `index` is done; false when it failed.
    bool await(size_t index, std::unique_lock<std::mutex> &lock)
    {
        for (;;) {
            DeflateBlock &b = job->blocks[index];
            if (b.state == DeflateBlock::State::Done)
                return true;
            if (b.state == DeflateBlock::State::Failed) {
                zip_error_set(&error, ZIP_ER_READ, 0);
                return false;
            }
            if (pool->cancelled()) {
                zip_error_set(&error, ZIP_ER_CANCELLED, 0);
                return false;
            }
            if (b.state == DeflateBlock::State::Pending) {
                b.state = DeflateBlock::State::Running;
                b.charged = true;
                pool->inFlight_ += b.length;
                pool->run(job, index, lock);
            } else {
                pool->changed_.wait(lock);
            }
        }
    }

    void release(DeflateBlock &b)
    {
        if (b.charged) {
            pool->inFlight_ -= b.length;
            b.charged = false;
        }
        std::vector<std::uint8_t>().swap(b.data);
    }

    zip_int64_t read(std::uint8_t *out, zip_uint64_t length)
    {
        std::unique_lock<std::mutex> lock(pool->mutex_);
        zip_uint64_t done = 0;
        // The first block brings the keys (and whether the entry is raw).
        if (job->encryption != ZIP_EM_NONE && !await(0, lock))
            return -1;
        const bool encrypting = encrypted();
        if (encrypting) {
            if (headerDone == 0 && !job->aes.start()) {
                zip_error_set(&error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            const size_t n = static_cast<size_t>(
                std::min<zip_uint64_t>(length, job->aes.headerLength() - headerDone));
            std::memcpy(out, job->aes.header() + headerDone, n);
            headerDone += n;
            done += n;
        }
        const zip_uint64_t dataStart = done;
        while (done < length && block < job->blocks.size()) {
            if (!await(block, lock))
                return -1;
            DeflateBlock &b = job->blocks[block];
            if (position == 0 && block > 0 && b.dictionaryCrc != job->blocks[block - 1].tailCrc &&
                !pool->rebuild(job, block, lock)) {
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            const size_t n = static_cast<size_t>(
                std::min<zip_uint64_t>(length - done, b.data.size() - position));
            std::memcpy(out + done, b.data.data() + position, n);
            done += n;
            position += n;
            if (position == b.data.size()) {
                crc = block == 0 ? b.crc
                                 : static_cast<std::uint32_t>(crc32_combine(
                                       crc, b.crc, static_cast<z_off_t>(b.length)));
                release(b);
                pool->changed_.notify_all();
                ++block;
                position = 0;
            }
        }
        const bool lastData = block == job->blocks.size();
        if (!encrypting) {
            finished = lastData;
            return static_cast<zip_int64_t>(done);
        }
        lock.unlock();

        // Encrypted on the thread libzip reads on, outside the pool's lock.
        if (!job->aes.encrypt(out + dataStart, static_cast<size_t>(done - dataStart))) {
            zip_error_set(&error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        if (lastData && !dataDone) {
            if (!job->aes.finish(code.data())) {
                zip_error_set(&error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            dataDone = true;
        }
        if (dataDone) {
            const size_t n =
                static_cast<size_t>(std::min<zip_uint64_t>(length - done, code.size() - codeDone));
            std::memcpy(out + done, code.data() + codeDone, n);
            codeDone += n;
            done += n;
            if (codeDone == code.size()) {
                std::lock_guard<std::mutex> relock(pool->mutex_);
                finished = true;
            }
        }
        return static_cast<zip_int64_t>(done);
    }

    // Once all data went out: a file that changed while it was read is named.
    void close()
    {
        bool shrank = false;
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(pool->mutex_);
            if (block != job->blocks.size() || job->reported || job->path.empty())
                return;
            job->reported = true;
        }
        {
            std::lock_guard<std::mutex> lock(job->readMutex);
            shrank = job->shrank;
            changed = job->changed;
        }
        if (shrank || changed)
            pool->owner().reportPackWarning(job->path, shrank ? shrankWhileRead : changedWhileRead);
    }

    zip_int64_t stat(zip_stat_t *st)
    {
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = job->size;
        st->mtime = job->mtime;
        std::unique_lock<std::mutex> lock(pool->mutex_);
        // Whether a small entry is stored shows only once it is compressed.
        if (job->size <= storeWindow && !await(0, lock))
            return -1;
        if (!job->raw) {
            st->valid |= ZIP_STAT_COMP_METHOD;
            st->comp_method = ZIP_CM_DEFLATE;
            if (encrypted()) {
                // libzip copies the data as it is rather than encrypting it.
                st->valid |= ZIP_STAT_ENCRYPTION_METHOD;
                st->encryption_method = job->encryption;
            }
            if (finished) {
                st->valid |= ZIP_STAT_CRC;
                st->crc = crc;
            }
        }
        return sizeof(*st);
    }

    zip_int64_t attributes(zip_file_attributes_t *a)
    {
        zip_file_attributes_init(a);
        if (job->hasAttributes) {
            a->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
            a->host_system = ZIP_OPSYS_UNIX;
            a->external_file_attributes = job->externalAttributes;
        }
        std::lock_guard<std::mutex> lock(pool->mutex_);
        if (!job->raw) {
            a->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            a->version_needed = encrypted() ? 51 : 20; // 51: AES, as libzip's encryption says
            a->general_purpose_bit_mask = deflateFlagMask;
            a->general_purpose_bit_flags = deflateFlags;
        }
        return sizeof(*a);
    }

    // The source is gone: work not yet taken is skipped, memory returned.
    void abandon()
    {
        std::lock_guard<std::mutex> lock(pool->mutex_);
        job->abandoned = true;
        for (DeflateBlock &b : job->blocks) {
            if (b.state != DeflateBlock::State::Running)
                release(b);
        }
        pool->changed_.notify_all();
    }

    // Rewinds to the first block; blocks already handed over are made again.
    void restart()
    {
        std::lock_guard<std::mutex> lock(pool->mutex_);
        for (size_t i = 0; i < block && i < job->blocks.size(); ++i)
            job->blocks[i].state = DeflateBlock::State::Pending;
        if (block > 0) {
            std::lock_guard<std::mutex> readLock(job->readMutex);
            job->blocksRead = 0;
        }
        block = 0;
        position = 0;
        finished = false;
        headerDone = 0;
        dataDone = false;
        codeDone = 0;
    }
};

namespace {

zip_int64_t deflateSourceCallback(void *user, void *data, zip_uint64_t length, zip_source_cmd_t cmd)
{
    auto *state = static_cast<DeflateSourceState *>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // libzip opens an entry's data just as it starts writing it.
        if (!state->job->path.empty())
            state->pool->owner().reportEntry(utf8Of(state->job->path));
        state->restart();
        return 0;
    case ZIP_SOURCE_READ:
        return state->read(static_cast<std::uint8_t *>(data), length);
    case ZIP_SOURCE_CLOSE:
        state->close();
        return 0;
    case ZIP_SOURCE_STAT:
        if (length < sizeof(zip_stat_t))
            return -1;
        return state->stat(static_cast<zip_stat_t *>(data));
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
        if (length < sizeof(zip_file_attributes_t))
            return -1;
        return state->attributes(static_cast<zip_file_attributes_t *>(data));
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
        state->abandon();
        zip_error_fini(&state->error);
        delete state;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

void planBlocks(DeflateJob &job)
{
    if (job.size <= DeflatePool::wholeFileLimit) {
        job.blocks.resize(1);
        job.blocks[0].length = job.size;
        return;
    }
    for (std::uint64_t offset = 0; offset < job.size; offset += DeflatePool::blockSize) {
        DeflateBlock block;
        block.offset = offset;
        block.length = std::min(DeflatePool::blockSize, job.size - offset);
        job.blocks.push_back(std::move(block));
    }
}

#ifndef _WIN32
// Size, time and attributes as libzip's own file source records them.
void takeStat(DeflateJob &job, const struct stat &sb)
{
    job.examined.size = static_cast<std::int64_t>(sb.st_size);
    job.examined.mtime = static_cast<std::int64_t>(sb.st_mtim.tv_sec);
    job.examined.mtimeNsec = static_cast<std::int32_t>(sb.st_mtim.tv_nsec);
    job.examined.ctime = static_cast<std::int64_t>(sb.st_ctim.tv_sec);
    job.examined.ctimeNsec = static_cast<std::int32_t>(sb.st_ctim.tv_nsec);
    job.size = static_cast<std::uint64_t>(sb.st_size);
    job.mtime = sb.st_mtime;
    job.hasAttributes = true;
    job.externalAttributes =
        (static_cast<zip_uint32_t>(sb.st_mode) << 16) | ((sb.st_mode & S_IWUSR) ? 0 : 1);
}
#endif

} // namespace

DeflatePool::DeflatePool(const Job &owner, unsigned threads) : owner_(owner)
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

DeflatePool::~DeflatePool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

bool DeflatePool::cancelled() const
{
    return owner_.cancelRequested();
}

zip_source_t *DeflatePool::fileSource(const std::filesystem::path &file, zip_error_t *error,
                                      const std::string *password)
{
    auto job = std::make_shared<DeflateJob>();
    job->path = file;
#ifdef _WIN32
    std::error_code ec;
    job->size = std::filesystem::file_size(file, ec);
    if (ec) {
        zip_error_set(error, ZIP_ER_READ, ec.value());
        return nullptr;
    }
    job->examined.size = static_cast<std::int64_t>(job->size);
    job->mtime = std::time(nullptr);
#else
    struct stat sb;
    if (::lstat(file.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        zip_error_set(error, ZIP_ER_READ, errno);
        return nullptr;
    }
    takeStat(*job, sb);
#endif
    return enqueue(std::move(job), password, error);
}

zip_source_t *DeflatePool::streamSource(std::FILE *stream, zip_error_t *error,
                                        const std::string *password)
{
    if (!stream) {
        zip_error_set(error, ZIP_ER_INVAL, 0);
        return nullptr;
    }
    auto job = std::make_shared<DeflateJob>();
    job->stream = stream;
    job->mtime = std::time(nullptr);
#ifdef _WIN32
    if (_fseeki64(stream, 0, SEEK_END) != 0 || _ftelli64(stream) < 0) {
        zip_error_set(error, ZIP_ER_READ, errno);
        return nullptr;
    }
    job->size = static_cast<std::uint64_t>(_ftelli64(stream));
#else
    struct stat sb;
    if (::fstat(fileno(stream), &sb) != 0) {
        zip_error_set(error, ZIP_ER_READ, errno);
        return nullptr;
    }
    takeStat(*job, sb);
#endif
    return enqueue(std::move(job), password, error);
}

zip_source_t *DeflatePool::enqueue(std::shared_ptr<DeflateJob> job, const std::string *password,
                                   zip_error_t *error)
{
    if (password && !password->empty()) {
        job->password = *password;
        job->encryption = ZIP_EM_AES_256;
    }
    planBlocks(*job);
    auto *state = new DeflateSourceState;
    state->pool = this;
    state->job = job;
    zip_error_init(&state->error);
    zip_source_t *source = zip_source_function_create(deflateSourceCallback, state, error);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return source;
}

bool DeflatePool::takeNext(std::shared_ptr<DeflateJob> &job, size_t &block)
{
    if (cancelled())
        return false;
    while (cursor_ < jobs_.size()) {
        const std::shared_ptr<DeflateJob> &candidate = jobs_[cursor_];
        if (!candidate->abandoned) {
            for (size_t i = 0; i < candidate->blocks.size(); ++i) {
                DeflateBlock &b = candidate->blocks[i];
                if (b.state != DeflateBlock::State::Pending)
                    continue;
                // Work ahead only within the memory budget.
                if (inFlight_ > 0 && inFlight_ + b.length > inFlightLimit)
                    return false;
                b.state = DeflateBlock::State::Running;
                b.charged = true;
                inFlight_ += b.length;
                job = candidate;
                block = i;
                return true;
            }
        }
        // Every block of this job is taken: the pool lets go of it.
        jobs_[cursor_].reset();
        ++cursor_;
    }
    return false;
}

void DeflatePool::run(const std::shared_ptr<DeflateJob> &job, size_t index,
                      std::unique_lock<std::mutex> &lock)
{
    const size_t count = job->blocks.size();
    const bool needKeys = index == 0 && job->encryption != ZIP_EM_NONE && !job->keysDerived;
    DeflateBlock result;
    result.offset = job->blocks[index].offset;
    result.length = job->blocks[index].length;
    lock.unlock();

    std::vector<std::uint8_t> input;
    size_t dictionary = 0;
    bool ok = job->read(index, input, dictionary);
    if (ok) {
        noteCrcs(result, input, dictionary);
        ok = count == 1 ? compressWhole(result, input)
                        : compressBlock(result, index + 1 == count, input, dictionary);
    }
    // A thousand rounds of PBKDF2 per entry: worth a worker, not the main thread.
    const bool deriving = ok && needKeys && !result.raw;
    if (deriving)
        ok = job->aes.deriveKeys(job->password, job->encryption);

    lock.lock();
    if (!ok)
        noteReadFailure(*job);
    DeflateBlock &b = job->blocks[index];
    b.crc = result.crc;
    b.dictionaryCrc = result.dictionaryCrc;
    b.tailCrc = result.tailCrc;
    b.data = std::move(result.data);
    b.state = ok ? DeflateBlock::State::Done : DeflateBlock::State::Failed;
    if (ok && result.raw)
        job->raw = true;
    if (ok && deriving)
        job->keysDerived = true;
    if (job->abandoned || !ok) {
        if (b.charged) {
            inFlight_ -= b.length;
            b.charged = false;
        }
        std::vector<std::uint8_t>().swap(b.data);
    }
    changed_.notify_all();
}

bool DeflatePool::rebuild(const std::shared_ptr<DeflateJob> &job, size_t index,
                          std::unique_lock<std::mutex> &lock)
{
    DeflateBlock result;
    result.offset = job->blocks[index].offset;
    result.length = job->blocks[index].length;
    const bool last = index + 1 == job->blocks.size();
    lock.unlock();

    // Read again and compressed without a dictionary: valid after any
    // block, and its data checked by its own CRC.
    std::vector<std::uint8_t> input;
    size_t dictionary = 0;
    bool ok = job->read(index, input, dictionary, false);
    if (ok) {
        noteCrcs(result, input, 0);
        ok = compressBlock(result, last, input, 0);
    }
    {
        std::lock_guard<std::mutex> readLock(job->readMutex);
        job->changed = true;
    }

    lock.lock();
    DeflateBlock &b = job->blocks[index];
    if (!ok) {
        noteReadFailure(*job);
        b.state = DeflateBlock::State::Failed;
        return false;
    }
    b.crc = result.crc;
    b.dictionaryCrc = 0;
    b.tailCrc = result.tailCrc;
    b.data = std::move(result.data);
    return true;
}

void DeflatePool::noteCrcs(DeflateBlock &block, const std::vector<std::uint8_t> &input,
                           size_t dictionary)
{
    const std::uint8_t *data = input.data() + dictionary;
    const auto length = static_cast<size_t>(block.length);
    const size_t tail = std::min<size_t>(length, static_cast<size_t>(window));
    block.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data, length));
    block.dictionaryCrc = static_cast<std::uint32_t>(libdeflate_crc32(0, input.data(), dictionary));
    block.tailCrc = static_cast<std::uint32_t>(libdeflate_crc32(0, data + length - tail, tail));
}

void DeflatePool::noteReadFailure(DeflateJob &job)
{
    int error = 0;
    {
        std::lock_guard<std::mutex> readLock(job.readMutex);
        error = job.readError;
    }
    if (error != 0 && failedError_ == 0 && !job.path.empty()) {
        failedPath_ = job.path;
        failedError_ = error;
    }
}

bool DeflatePool::readFailure(std::filesystem::path &path, int &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failedError_ == 0)
        return false;
    path = failedPath_;
    error = failedError_;
    return true;
}

void DeflatePool::workerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        std::shared_ptr<DeflateJob> job;
        size_t block = 0;
        if (takeNext(job, block))
            run(job, block, lock);
        else
            changed_.wait(lock);
    }
}

} // namespace nvx
