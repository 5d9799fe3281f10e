#include "deflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace vellora::xlsx {

namespace {

// The writer waits once this much is queued, so memory stays flat however fast it writes.
constexpr std::size_t queue_limit_bytes = 32 << 20;
constexpr std::size_t output_chunk_bytes = 256 << 10;
// Emptied buffers kept for the writer to fill again.
constexpr std::size_t spare_buffers = 4;
// Threads beyond a few would wait on the writer, which formats the XML on one.
constexpr unsigned most_threads = 4;
// How far back deflate's matches reach.
constexpr std::size_t window_bytes = std::size_t{1} << MAX_WBITS;
// As zip archives store members: raw deflate with zlib's usual window and memory.
constexpr int raw_window_bits = -MAX_WBITS;
constexpr int memory_level = 8;

class Deflater {
public:
    explicit Deflater(int level)
    {
        if (deflateInit2(&stream_, level, Z_DEFLATED, raw_window_bits, memory_level, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("cannot start the compression");
    }
    ~Deflater() { deflateEnd(&stream_); }

    // Starts another piece of deflate data, whose matches may reach back into `dictionary`.
    void start(std::string_view dictionary)
    {
        if (deflateReset(&stream_) != Z_OK ||
            (!dictionary.empty() &&
                deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                    static_cast<uInt>(dictionary.size())) != Z_OK))
            throw std::runtime_error("cannot start the compression");
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `size` bytes with `flush`, handing every finished output chunk to `sink`.
    template <typename Sink>
    void run(const char* data, std::size_t size, int flush, Sink&& sink)
    {
        unsigned char out[output_chunk_bytes];
        // avail_in is 32 bits wide; feed larger writes in slices.
        do {
            const std::size_t slice = std::min<std::size_t>(size, 1u << 30);
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            stream_.avail_in = static_cast<uInt>(slice);
            data += slice;
            size -= slice;
            const int now = size == 0 ? flush : Z_NO_FLUSH;
            do {
                stream_.next_out = out;
                stream_.avail_out = sizeof out;
                const int status = deflate(&stream_, now);
                if (status == Z_STREAM_ERROR)
                    throw std::runtime_error("the compression failed");
                sink(out, sizeof out - stream_.avail_out);
            } while (stream_.avail_out == 0);
        } while (size > 0);
    }

private:
    z_stream stream_{};
};

} // namespace

DeflateStream::DeflateStream(int level, Sink sink) : level_(level), sink_(std::move(sink))
{
    sizes_.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most_threads);
    try {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

DeflateStream::~DeflateStream() { stop(); }

void DeflateStream::stop()
{
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        jobs_.clear();
        changed_.notify_all();
    }
    for (auto& worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
}

std::string DeflateStream::write(std::string&& block)
{
    // The next block's dictionary: the last window of everything written so far.
    std::string dictionary = tail_;
    if (block.size() >= window_bytes) {
        tail_.assign(block, block.size() - window_bytes);
    } else {
        tail_.append(block);
        if (tail_.size() > window_bytes)
            tail_.erase(0, tail_.size() - window_bytes);
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_bytes_ < queue_limit_bytes || !failure_.empty(); });
    if (!failure_.empty())
        throw std::runtime_error(failure_);
    pending_bytes_ += block.size();
    jobs_.push_back(Job{next_number_++, std::move(block), std::move(dictionary), false});
    changed_.notify_all();
    std::string next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    }
    return next;
}

DeflatedSizes DeflateStream::finish()
{
    {
        std::lock_guard lock(mutex_);
        // An empty last block ends the deflate data.
        jobs_.push_back(Job{next_number_++, {}, {}, true});
        ended_ = true;
        changed_.notify_all();
    }
    for (auto& worker : workers_)
        worker.join();
    if (!failure_.empty())
        throw std::runtime_error(failure_);
    return sizes_;
}

void DeflateStream::work()
{
    std::unique_lock lock(mutex_);
    try {
        Deflater deflater(level_);
        for (;;) {
            changed_.wait(lock, [this] { return !jobs_.empty() || ended_ || abandoned_ || !failure_.empty(); });
            if (jobs_.empty() || abandoned_ || !failure_.empty())
                return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();

            Piece piece;
            piece.plain_size = job.plain.size();
            piece.crc = static_cast<std::uint32_t>(
                crc32_z(0, reinterpret_cast<const Bytef*>(job.plain.data()), job.plain.size()));
            piece.compressed.reserve(job.plain.size() / 4);
            deflater.start(job.dictionary);
            deflater.run(job.plain.data(), job.plain.size(), job.last ? Z_FINISH : Z_SYNC_FLUSH,
                [&](const unsigned char* bytes, std::size_t size) {
                    piece.compressed.append(reinterpret_cast<const char*>(bytes), size);
                });

            lock.lock();
            // The emptied buffer goes back to the writer, whose next block then needs no fresh memory.
            if (spare_.size() < spare_buffers && job.plain.capacity() > 0) {
                job.plain.clear();
                spare_.push_back(std::move(job.plain));
            }
            finished_.emplace(job.number, std::move(piece));
            emit_in_order(lock);
        }
    } catch (const std::exception& error) {
        if (!lock.owns_lock())
            lock.lock();
        if (failure_.empty())
            failure_ = error.what();
        changed_.notify_all();
    }
}

void DeflateStream::emit_in_order(std::unique_lock<std::mutex>& lock)
{
    // One thread hands pieces on at a time; a piece finished meanwhile is found by its loop.
    if (emitting_)
        return;
    emitting_ = true;
    for (auto next = finished_.find(next_to_emit_); next != finished_.end() && failure_.empty();
         next = finished_.find(next_to_emit_)) {
        Piece piece = std::move(next->second);
        finished_.erase(next);
        lock.unlock();
        try {
            sink_(piece.compressed.data(), piece.compressed.size());
        } catch (...) {
            lock.lock();
            emitting_ = false;
            throw;
        }
        lock.lock();
        sizes_.crc = static_cast<std::uint32_t>(
            crc32_combine64(sizes_.crc, piece.crc, static_cast<z_off64_t>(piece.plain_size)));
        sizes_.plain_size += piece.plain_size;
        sizes_.compressed_size += piece.compressed.size();
        pending_bytes_ -= piece.plain_size;
        ++next_to_emit_;
    }
    emitting_ = false;
    changed_.notify_all();
}

std::string deflate_text(std::string_view text, int level)
{
    std::string out;
    Deflater deflater(level);
    deflater.run(text.data(), text.size(), Z_FINISH, [&](const unsigned char* bytes, std::size_t size) {
        out.append(reinterpret_cast<const char*>(bytes), size);
    });
    return out;
}

} // namespace vellora::xlsx
