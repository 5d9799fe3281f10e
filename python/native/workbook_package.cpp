/*
 * Puts already compressed rows into the empty worksheet of an existing workbook by writing the
 * whole package anew at the same path. insert_sheet_rows loads all members into memory with
 * read_members, finds the gap for the rows, and then copies the members through PackageWriter. The
 * worksheet alone is written raw, as head, rows and tail, with its sizes and checksum worked out
 * from the three pieces. The PackageMismatch checks come before the path is recreated, so a
 * workbook refused by them is left as it was.
 */
#include "workbook_package.h"

// Only minizip here: libzip's header has the same name.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vellora::xlsx {

namespace {

// Matched byte for byte: an equivalent spelling such as a self-closing sheetData element is not
// found and counts as a mismatch.
constexpr std::string_view empty_sheet_data = "<sheetData></sheetData>";
constexpr std::string_view sheet_data_start = "<sheetData>";
// The parts besides the rows are a few kilobytes; anything far larger is not what we wrote.
constexpr std::uint64_t largest_part_bytes = 64 << 20;
// In a ZIP header without ZIP64 this value marks a size stored elsewhere, so a size equal to it
// already needs ZIP64.
constexpr std::uint64_t zip32_limit = 0xFFFFFFFFu;

struct Member {
    std::string name;
    std::string content;
};

// The archive closes when this returns, before the caller creates a new file at the same path.
std::vector<Member> read_members(const std::string& path)
{
    const std::unique_ptr<void, int (*)(unzFile)> archive(unzOpen64(path.c_str()), unzClose);
    if (!archive)
        throw PackageMismatch("cannot reopen the workbook");
    std::vector<Member> members;
    for (int status = unzGoToFirstFile(archive.get()); status == UNZ_OK; status = unzGoToNextFile(archive.get())) {
        unz_file_info64 info{};
        char name[512];
        if (unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.uncompressed_size > largest_part_bytes)
            throw PackageMismatch("the workbook has a part it cannot copy");
        // The size comes from the archive's directory; the limit checked above keeps this
        // allocation bounded and lets the size fit the int and unsigned casts below.
        Member member{name, std::string(info.uncompressed_size, '\0')};
        if (unzOpenCurrentFile(archive.get()) != UNZ_OK)
            throw PackageMismatch("the workbook has a part it cannot read");
        const int read = member.content.empty()
            ? 0
            : unzReadCurrentFile(archive.get(), member.content.data(), static_cast<unsigned>(member.content.size()));
        // Closing comes first so that it happens whatever was read; it also reports a CRC
        // mismatch. A read error is negative and so fails the size comparison.
        if (unzCloseCurrentFile(archive.get()) != UNZ_OK || read != static_cast<int>(member.content.size()))
            throw PackageMismatch("the workbook has a part it cannot read");
        members.push_back(std::move(member));
    }
    return members;
}

// Members are written one at a time: open, any number of writes, then the closing call that fits
// the mode. close() finishes the archive and reports errors, while the destructor only cleans up
// after an exception.
class PackageWriter {
public:
    explicit PackageWriter(const std::string& path) : zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE))
    {
        if (!zip_)
            fail("cannot create the workbook");
        // As libxlsxwriter dates its members: 1 January 1980, like Excel.
        info_.tmz_date.tm_mday = 1;
        info_.tmz_date.tm_year = 1980;
    }
    ~PackageWriter()
    {
        if (zip_)
            zipClose(zip_, nullptr);
    }
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // With `raw`, minizip stores the bytes as they come, so they must already be deflated.
    // Negative window bits mean deflate data without a zlib header, as ZIP members require.
    void open(const std::string& name, int level, bool raw, bool zip64)
    {
        check(zipOpenNewFileInZip4_64(zip_, name.c_str(), &info_, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level,
                  raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, zip64 ? 1 : 0),
            "cannot add a part to the workbook");
    }
    void write(const char* data, std::size_t size)
    {
        while (size > 0) {
            // minizip takes an unsigned length, so larger data goes in slices: 2.5 GiB is written
            // as 1, 1 and 0.5 GiB.
            const auto slice = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
            check(zipWriteInFileInZip(zip_, data, slice), "cannot write the workbook");
            data += slice;
            size -= slice;
        }
    }
    void close_member() { check(zipCloseFileInZip(zip_), "cannot write the workbook"); }
    // For members opened raw: minizip has not seen the plain data, so the caller supplies its size
    // and CRC.
    void close_raw_member(std::uint64_t plain_size, std::uint32_t crc)
    {
        check(zipCloseFileInZipRaw64(zip_, plain_size, crc), "cannot write the workbook");
    }
    void close()
    {
        zipFile zip = zip_;
        // Cleared before the check can throw; otherwise the destructor would close the same handle
        // a second time.
        zip_ = nullptr;
        check(zipClose(zip, nullptr), "cannot finish the workbook");
    }

private:
    [[noreturn]] static void fail(const char* what)
    {
        throw std::runtime_error(errno != 0 ? std::string(what) + ": " + std::strerror(errno) : std::string(what));
    }
    static void check(int status, const char* what)
    {
        if (status != ZIP_OK)
            fail(what);
    }

    zipFile zip_;
    zip_fileinfo info_{};
};

} // namespace

void insert_sheet_rows(const std::string& path, const std::string& sheet_member, const DeflatedPiece& rows, int level)
{
    std::vector<Member> members = read_members(path);
    Member* sheet = nullptr;
    // `sheet` points into the vector, so `members` must not be changed from here on.
    for (auto& member : members)
        if (member.name == sheet_member)
            sheet = &member;
    if (!sheet)
        throw PackageMismatch("the workbook has no " + sheet_member);
    // The gap must occur exactly once, or the place for the rows would be ambiguous.
    const std::size_t at = sheet->content.find(empty_sheet_data);
    if (at == std::string::npos || sheet->content.find(empty_sheet_data, at + 1) != std::string::npos)
        throw PackageMismatch("the worksheet does not leave room for its rows");

    // The member becomes: head, the rows, tail; three deflate pieces joined into one.
    const std::string_view content = sheet->content;
    // The cut falls right after the 11 characters of the opening tag: "A<sheetData></sheetData>B"
    // has its match at 1 and splits at 12, leaving the closing tag to the tail.
    const std::string_view head = content.substr(0, at + sheet_data_start.size());
    const std::string_view tail = content.substr(at + sheet_data_start.size());
    // A deflate stream ends at its final block, so only the tail, the last of the three pieces, is
    // made with the flag set to true.
    const std::string head_deflated = deflate_piece(head, level, false);
    const std::string tail_deflated = deflate_piece(tail, level, true);
    const std::uint64_t plain_size = head.size() + rows.plain_size + tail.size();
    const std::uint64_t compressed_size = head_deflated.size() + rows.compressed_size + tail_deflated.size();
    auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(head.data()), head.size());
    // Joins two checksums using the length of the second piece, so the rows need not be
    // decompressed to get the CRC of the whole member.
    crc = crc32_combine64(crc, rows.crc, static_cast<z_off64_t>(rows.plain_size));
    crc = crc32_combine64(
        crc, crc32_z(0, reinterpret_cast<const Bytef*>(tail.data()), tail.size()), static_cast<z_off64_t>(tail.size()));

    // fail() adds the text for errno whenever it is not zero, so a value left by earlier calls
    // would give a misleading message.
    errno = 0;
    PackageWriter package(path);
    for (const auto& member : members) {
        if (&member != sheet) {
            package.open(member.name, level, false, false);
            package.write(member.content.data(), member.content.size());
            package.close_member();
            continue;
        }
        // ZIP64 only when the sizes need it; some readers dislike it otherwise.
        package.open(member.name, level, true, plain_size >= zip32_limit || compressed_size >= zip32_limit);
        package.write(head_deflated.data(), head_deflated.size());
        std::vector<char> buffer(1 << 20);
        std::uint64_t copied = 0;
        while (copied < rows.compressed_size) {
            // Reads on from the stream's current position, so `rows.compressed` must stand at the
            // start of the data. A read of zero bytes before the promised size throws, which also
            // keeps the loop from running forever.
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), rows.compressed);
            if (got == 0)
                throw std::runtime_error("cannot read back the compressed worksheet");
            package.write(buffer.data(), got);
            copied += got;
        }
        package.write(tail_deflated.data(), tail_deflated.size());
        package.close_raw_member(plain_size, static_cast<std::uint32_t>(crc));
    }
    package.close();
}

} // namespace vellora::xlsx
