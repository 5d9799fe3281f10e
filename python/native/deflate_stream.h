#pragma once

// Raw deflate (as zip archives store their members) of a stream of bytes, compressed on other
// threads as the bytes arrive, so that producing a large XML part and compressing it overlap
// instead of following one another.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellora::xlsx {

// What the compression made of everything written to the stream.
struct DeflatedSizes {
    std::uint64_t plain_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0; // CRC-32 of the plain bytes
};

// Blocks are compressed on as many threads as the machine has cores (up to four), each block
// primed with the 32 KB before it so that the joined pieces compress as well as one stream.
class DeflateStream {
public:
    // Receives the compressed bytes in order, on one compressing thread at a time. May throw
    // std::runtime_error, which ends the compression; write() and finish() then report it.
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // `level` as zlib counts it. Throws std::system_error when no thread can be started.
    DeflateStream(int level, Sink sink);
    // Without finish(), stops the compressing threads and drops whatever is still queued.
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // Queues `block` for compression, waiting while much is queued already, and returns an empty
    // buffer to fill next (one a compressing thread is done with, when there is one). Throws
    // std::runtime_error when the compression or the sink has failed.
    std::string write(std::string&& block);
    // Ends the data, waits until all of it is compressed and has reached the sink, and says how
    // much it was. Throws std::runtime_error when the compression or the sink failed.
    DeflatedSizes finish();

private:
    struct Job {
        std::uint64_t number = 0;
        std::string plain;
        std::string dictionary; // the plain bytes just before this block, at most a window's
        bool last = false;
    };
    struct Piece {
        std::string compressed;
        std::uint64_t plain_size = 0;
        std::uint32_t crc = 0;
    };

    void work();
    // Hands the finished pieces that are next in order to the sink; `lock` holds the mutex.
    void emit_in_order(std::unique_lock<std::mutex>& lock);
    void stop();

    int level_;
    Sink sink_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::map<std::uint64_t, Piece> finished_;
    std::vector<std::string> spare_;
    // Plain bytes written and not yet through the sink.
    std::size_t pending_bytes_ = 0;
    std::uint64_t next_number_ = 0;
    std::uint64_t next_to_emit_ = 0;
    std::string tail_; // the last window of plain bytes written
    bool ended_ = false;
    bool abandoned_ = false;
    bool emitting_ = false;
    std::string failure_;
    DeflatedSizes sizes_;
    std::vector<std::thread> workers_;
};

// Raw deflate of a whole, small `text`, ending the deflate data.
std::string deflate_text(std::string_view text, int level);

} // namespace vellora::xlsx
