#include "zip_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace vellora::xlsx {

namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t data_descriptor_signature = 0x08074b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t end_signature = 0x06054b50;

constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t method_deflate = 8;
// The CRC and sizes follow the member's data instead of standing in its local header.
constexpr std::uint16_t flag_sizes_follow = 1 << 3;
// Versions 2.0 (deflate) and 4.5 (ZIP64) of the format; the high byte 0 says MS-DOS attributes.
constexpr std::uint16_t version_deflate = 20;
constexpr std::uint16_t version_zip64 = 45;
// 1 January 1980, 00:00, the earliest time the format can hold, as Excel dates its members: the
// same table then makes the same file.
constexpr std::uint16_t dos_time = 0;
constexpr std::uint16_t dos_date = (1 << 5) | 1;

constexpr std::uint32_t zip32_limit = 0xFFFFFFFFu;
constexpr std::uint16_t entry_count_limit = 0xFFFFu;
constexpr std::size_t file_buffer_bytes = 1 << 20;

// Little-endian fields appended to a record.
class Record {
public:
    Record& u16(std::uint16_t value) { return put(value, 2); }
    Record& u32(std::uint32_t value) { return put(value, 4); }
    Record& u64(std::uint64_t value) { return put(value, 8); }
    Record& text(std::string_view value)
    {
        bytes_.append(value);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    Record& put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

bool needs_zip64(std::uint64_t value) { return value >= zip32_limit; }

std::uint32_t zip32(std::uint64_t value)
{
    return needs_zip64(value) ? zip32_limit : static_cast<std::uint32_t>(value);
}

[[noreturn]] void fail(const char* what)
{
    const int error = errno;
    throw WriteFailed(error != 0 ? std::string(what) + ": " + std::strerror(error) : std::string(what));
}

} // namespace

ZipWriter::ZipWriter(const std::string& path, Zip64 zip64) : zip64_(zip64)
{
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        fail("cannot create the workbook");
    if (setvbuf(file_, nullptr, _IOFBF, file_buffer_bytes) != 0) {
        std::fclose(file_);
        file_ = nullptr;
        fail("cannot create the workbook");
    }
}

ZipWriter::~ZipWriter()
{
    if (file_)
        std::fclose(file_);
}

void ZipWriter::put(std::string_view bytes)
{
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        fail("cannot write the workbook");
    written_ += bytes.size();
}

void ZipWriter::put_local_header(const Entry& entry)
{
    // A ZIP64 local header holds both sizes in its extra field (zero while they follow the data)
    // and marks the fields of four bytes as standing for them.
    constexpr std::uint16_t zip64_local_extra_size = 16;
    Record header;
    header.u32(local_header_signature)
        .u16(entry.zip64 ? version_zip64 : version_deflate)
        .u16(entry.streamed ? flag_sizes_follow : 0)
        .u16(method_deflate)
        .u16(dos_time)
        .u16(dos_date)
        .u32(entry.crc)
        .u32(entry.zip64 ? zip32_limit : static_cast<std::uint32_t>(entry.compressed_size))
        .u32(entry.zip64 ? zip32_limit : static_cast<std::uint32_t>(entry.plain_size))
        .u16(static_cast<std::uint16_t>(entry.name.size()))
        .u16(entry.zip64 ? zip64_local_extra_size + 4 : 0)
        .text(entry.name);
    if (entry.zip64)
        header.u16(zip64_extra_id).u16(zip64_local_extra_size).u64(entry.plain_size).u64(entry.compressed_size);
    put(header.bytes());
}

void ZipWriter::add(std::string_view name, std::string_view content, int level)
{
    const std::string deflated = deflate_text(content, level);
    Entry entry{std::string(name),
        static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size())),
        deflated.size(), content.size(), written_, false, false};
    entry.zip64 = zip64_everywhere() || needs_zip64(entry.plain_size) || needs_zip64(entry.compressed_size);
    put_local_header(entry);
    put(deflated);
    entries_.push_back(std::move(entry));
}

void ZipWriter::begin_streamed(std::string_view name, bool may_pass_4gib)
{
    Entry entry{std::string(name), 0, 0, 0, written_, true, zip64_everywhere() || may_pass_4gib};
    put_local_header(entry);
    entries_.push_back(std::move(entry));
}

void ZipWriter::write(const char* data, std::size_t size) { put(std::string_view(data, size)); }

void ZipWriter::end_streamed(const DeflatedSizes& sizes)
{
    Entry& entry = entries_.back();
    entry.crc = sizes.crc;
    entry.compressed_size = sizes.compressed_size;
    entry.plain_size = sizes.plain_size;
    // Sizes of eight bytes where the local header said so: a reader that streams the archive
    // learns the descriptor's form from there.
    if (!entry.zip64 && (needs_zip64(entry.compressed_size) || needs_zip64(entry.plain_size)))
        throw WriteFailed("a part grew past 4 GiB, which its header did not allow for");
    Record descriptor;
    descriptor.u32(data_descriptor_signature).u32(entry.crc);
    if (entry.zip64)
        descriptor.u64(entry.compressed_size).u64(entry.plain_size);
    else
        descriptor.u32(static_cast<std::uint32_t>(entry.compressed_size))
            .u32(static_cast<std::uint32_t>(entry.plain_size));
    put(descriptor.bytes());
}

std::string ZipWriter::central_directory() const
{
    Record directory;
    for (const Entry& entry : entries_) {
        // Each field of four bytes that stands at its limit has its value in the ZIP64 field, in
        // this order; asked for ZIP64 everywhere, every one of them does.
        const bool sizes_in_zip64 =
            zip64_everywhere() || needs_zip64(entry.plain_size) || needs_zip64(entry.compressed_size);
        const bool offset_in_zip64 = zip64_everywhere() || needs_zip64(entry.offset);
        Record zip64;
        if (sizes_in_zip64)
            zip64.u64(entry.plain_size).u64(entry.compressed_size);
        if (offset_in_zip64)
            zip64.u64(entry.offset);
        const std::size_t zip64_size = zip64.bytes().size();
        const std::uint16_t version = zip64_size > 0 ? version_zip64 : version_deflate;
        directory.u32(central_header_signature)
            .u16(version)
            .u16(version)
            .u16(entry.streamed ? flag_sizes_follow : 0)
            .u16(method_deflate)
            .u16(dos_time)
            .u16(dos_date)
            .u32(entry.crc)
            .u32(sizes_in_zip64 ? zip32_limit : static_cast<std::uint32_t>(entry.compressed_size))
            .u32(sizes_in_zip64 ? zip32_limit : static_cast<std::uint32_t>(entry.plain_size))
            .u16(static_cast<std::uint16_t>(entry.name.size()))
            .u16(static_cast<std::uint16_t>(zip64_size > 0 ? zip64_size + 4 : 0))
            .u16(0) // comment
            .u16(0) // disk
            .u16(0) // internal attributes
            .u32(0) // external attributes
            .u32(offset_in_zip64 ? zip32_limit : static_cast<std::uint32_t>(entry.offset))
            .text(entry.name);
        if (zip64_size > 0)
            directory.u16(zip64_extra_id).u16(static_cast<std::uint16_t>(zip64_size)).text(zip64.bytes());
    }
    return directory.bytes();
}

void ZipWriter::finish()
{
    const std::uint64_t directory_offset = written_;
    const std::string directory = central_directory();
    put(directory);
    const std::uint64_t count = entries_.size();
    Record end;
    const bool zip64_end = zip64_everywhere() || count >= entry_count_limit || needs_zip64(directory.size()) ||
        needs_zip64(directory_offset);
    if (zip64_end) {
        const std::uint64_t zip64_end_offset = written_;
        constexpr std::uint64_t zip64_end_size = 44; // the record after its size field
        end.u32(zip64_end_signature)
            .u64(zip64_end_size)
            .u16(version_zip64)
            .u16(version_zip64)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(directory.size())
            .u64(directory_offset);
        end.u32(zip64_locator_signature).u32(0).u64(zip64_end_offset).u32(1);
    }
    // The classic record keeps every value that fits it, beside the ZIP64 one.
    const auto count16 = static_cast<std::uint16_t>(count >= entry_count_limit ? entry_count_limit : count);
    end.u32(end_signature)
        .u16(0)
        .u16(0)
        .u16(count16)
        .u16(count16)
        .u32(zip32(directory.size()))
        .u32(zip32(directory_offset))
        .u16(0);
    put(end.bytes());
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0)
        fail("cannot finish the workbook");
}

} // namespace vellora::xlsx
