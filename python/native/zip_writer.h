#pragma once

// Writes a zip archive front to back without ever seeking back: members whose content is at hand
// go out whole; a member compressed while it is being produced is followed by a data descriptor
// with its sizes. ZIP64 fields appear only where a size or an offset needs them, since some
// readers dislike them otherwise, or everywhere when asked (to test the readers of such files). A
// streamed member says in its local header whether its descriptor holds ZIP64 sizes, so whoever
// starts it must say whether it may grow past 4 GiB.
#include "deflate_stream.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::xlsx {

struct WriteFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ZipWriter {
public:
    enum class Zip64 { where_needed, always };
    // Creates (or empties) the file at `path`. Throws WriteFailed.
    explicit ZipWriter(const std::string& path, Zip64 zip64 = Zip64::where_needed);
    // Closes the file, finished or not; removing an unfinished one is up to the caller.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A member whose whole content is at hand, deflated at `level`.
    void add(std::string_view name, std::string_view content, int level);
    // A member whose raw deflate data then comes through write(), as it is made; end_streamed()
    // closes it. Nothing else may be written in between. `may_pass_4gib`: whether its sizes may
    // need ZIP64; end_streamed() throws WriteFailed when they do and this was false.
    void begin_streamed(std::string_view name, bool may_pass_4gib);
    void write(const char* data, std::size_t size);
    void end_streamed(const DeflatedSizes& sizes);
    // Writes the central directory and closes the file. Every call throws WriteFailed on failure.
    void finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed_size = 0;
        std::uint64_t plain_size = 0;
        std::uint64_t offset = 0; // of the local header
        bool streamed = false;
        bool zip64 = false; // its local header (and descriptor) carry ZIP64 sizes
    };

    void put(std::string_view bytes);
    void put_local_header(const Entry& entry);
    std::string central_directory() const;

    bool zip64_everywhere() const { return zip64_ == Zip64::always; }

    std::FILE* file_ = nullptr;
    Zip64 zip64_ = Zip64::where_needed;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
};

} // namespace vellora::xlsx
