#pragma once

// A stdio stream whose bytes are deflated on a second thread as they arrive, so that producing a
// large XML part and compressing it overlap instead of following one another. The result is a
// raw deflate piece (no header, ends on a byte boundary without the final-block bit), ready to be
// joined with other pieces into one member of a zip archive.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellora::xlsx {

// What the compressing thread made of everything written to the stream.
struct DeflatedPiece {
    std::FILE* compressed = nullptr; // a temporary file, rewound; owned by the DeflateStream
    std::uint64_t compressed_size = 0;
    std::uint64_t plain_size = 0;
    std::uint32_t crc = 0; // CRC-32 of the plain bytes
};

class DeflateStream {
public:
    // `level` as zlib counts it. Throws std::runtime_error when the stream cannot be set up.
    explicit DeflateStream(int level);
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // The stream to write to. It reads back as empty and seeks nowhere; closing it ends the data.
    std::FILE* file() const { return file_; }
    // Whether the stream was closed with fclose (by whoever held it).
    bool closed() const;
    // Ends the data (closing the stream if nobody has), waits for the compression to finish and
    // hands over the result. Throws std::runtime_error when writing the compressed data failed.
    DeflatedPiece finish();

private:
    static long write_to(void* cookie, const char* data, std::size_t size);
    static long read_from(void* cookie, char* data, std::size_t size);
    static int seek_in(void* cookie, long* offset, int whence);
    static int close_stream(void* cookie);

    void accept(const char* data, std::size_t size);
    void end_of_data();
    void compress();

    std::FILE* file_ = nullptr;
    std::FILE* output_ = nullptr;
    int level_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> blocks_;
    std::size_t queued_bytes_ = 0;
    bool ended_ = false;
    bool stream_closed_ = false;
    bool done_ = false;
    std::string failure_;
    std::string writer_failure_;
    DeflatedPiece piece_;
    std::thread worker_;
};

// Raw deflate of a small, complete `text`, in the same settings as the stream. With `last` the
// piece ends the deflate data; otherwise it ends on a byte boundary so more pieces may follow.
std::string deflate_piece(std::string_view text, int level, bool last);

} // namespace vellora::xlsx
