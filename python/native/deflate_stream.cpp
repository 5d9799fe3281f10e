#include "deflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vellora::xlsx {

namespace {

// Whatever stdio gathers reaches the compressing thread in pieces of this size.
constexpr std::size_t stream_buffer_bytes = 1 << 20;
// The writer waits once this much is queued, so memory stays flat however fast it writes.
constexpr std::size_t queue_limit_bytes = 32 << 20;
constexpr std::size_t output_chunk_bytes = 256 << 10;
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

DeflateStream::DeflateStream(int level) : level_(level)
{
    output_ = std::tmpfile();
    if (!output_)
        throw std::runtime_error(std::string("cannot create a temporary file: ") + std::strerror(errno));
    const cookie_io_functions_t functions{read_from, write_to, seek_in, close_stream};
    file_ = fopencookie(this, "w+", functions);
    if (!file_ || setvbuf(file_, nullptr, _IOFBF, stream_buffer_bytes) != 0) {
        if (file_)
            std::fclose(file_);
        std::fclose(output_);
        throw std::runtime_error("cannot open the worksheet stream");
    }
    piece_.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    try {
        worker_ = std::thread([this] { compress(); });
    } catch (...) {
        stream_closed_ = true;
        std::fclose(file_);
        std::fclose(output_);
        throw;
    }
}

DeflateStream::~DeflateStream()
{
    if (!closed())
        std::fclose(file_);
    if (worker_.joinable())
        worker_.join();
    std::fclose(output_);
}

bool DeflateStream::closed() const
{
    std::lock_guard lock(mutex_);
    return stream_closed_;
}

DeflatedPiece DeflateStream::finish()
{
    if (!closed())
        std::fclose(file_);
    if (worker_.joinable())
        worker_.join();
    if (!failure_.empty())
        throw std::runtime_error(failure_);
    if (!writer_failure_.empty())
        throw std::runtime_error(writer_failure_);
    if (std::fflush(output_) != 0)
        throw std::runtime_error(std::string("cannot write the compressed worksheet: ") + std::strerror(errno));
    std::rewind(output_);
    piece_.compressed = output_;
    return piece_;
}

long DeflateStream::write_to(void* cookie, const char* data, std::size_t size)
{
    auto* self = static_cast<DeflateStream*>(cookie);
    // Called from inside stdio: nothing may be thrown through it.
    try {
        self->accept(data, size);
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(self->mutex_);
        self->writer_failure_ = "out of memory while compressing the worksheet";
        return -1;
    }
    return static_cast<long>(size);
}

long DeflateStream::read_from(void*, char*, std::size_t) { return 0; }

int DeflateStream::seek_in(void*, long* offset, int)
{
    *offset = 0;
    return 0;
}

int DeflateStream::close_stream(void* cookie)
{
    auto* self = static_cast<DeflateStream*>(cookie);
    {
        std::lock_guard lock(self->mutex_);
        self->stream_closed_ = true;
    }
    self->end_of_data();
    return 0;
}

void DeflateStream::accept(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_bytes_ < queue_limit_bytes || done_; });
    if (done_)
        return;
    blocks_.emplace_back(data, data + size);
    queued_bytes_ += size;
    changed_.notify_all();
}

void DeflateStream::end_of_data()
{
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void DeflateStream::compress()
{
    std::string failure;
    try {
        Deflater deflater(level_);
        auto sink = [&](const unsigned char* bytes, std::size_t size) {
            if (size == 0 || !failure.empty())
                return;
            if (std::fwrite(bytes, 1, size, output_) != size)
                failure = std::string("cannot write the compressed worksheet: ") + std::strerror(errno);
            piece_.compressed_size += size;
        };
        for (;;) {
            std::vector<char> block;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !blocks_.empty() || ended_; });
                if (blocks_.empty())
                    break;
                block = std::move(blocks_.front());
                blocks_.pop_front();
                queued_bytes_ -= block.size();
                changed_.notify_all();
            }
            piece_.crc = static_cast<std::uint32_t>(
                crc32_z(piece_.crc, reinterpret_cast<const Bytef*>(block.data()), block.size()));
            piece_.plain_size += block.size();
            deflater.run(block.data(), block.size(), Z_NO_FLUSH, sink);
        }
        deflater.run(nullptr, 0, Z_SYNC_FLUSH, sink);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    done_ = true;
    blocks_.clear();
    changed_.notify_all();
}

std::string deflate_piece(std::string_view text, int level, bool last)
{
    std::string out;
    Deflater deflater(level);
    deflater.run(text.data(), text.size(), last ? Z_FINISH : Z_SYNC_FLUSH,
        [&](const unsigned char* bytes, std::size_t size) { out.append(reinterpret_cast<const char*>(bytes), size); });
    return out;
}

} // namespace vellora::xlsx
