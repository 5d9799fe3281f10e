// Feeds the .xlsx reader whatever libFuzzer makes of the seed workbooks: the sheet list and every
// worksheet are read as the program reads them, under limits small enough that a run stays in
// memory. A refusal (LimitExceeded) or a file left to openpyxl (Unsupported) is a correct answer;
// a crash, a hang or a sanitizer report is a fault.
#include "xlsx_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <unistd.h>

namespace {

const std::string& workbook_path()
{
    // One file per fuzzing process, rewritten for each input: the reader opens a path.
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/vellora-fuzz-" + std::to_string(::getpid()) +
            ".xlsx";
    }();
    return path;
}

bool write_workbook(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(workbook_path().c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!write_workbook(data, size))
        return 0;
    vellora::xlsx::ReadLimits limits;
    limits.max_cells = 1'000'000;
    limits.max_uncompressed_bytes = 64ull << 20;
    limits.max_expansion_ratio = 250;
    try {
        const auto sheets = vellora::xlsx::worksheet_names(workbook_path(), limits);
        for (std::size_t position = 0; position < sheets.size() && position < 4; ++position) {
            try {
                vellora::xlsx::read_worksheet(workbook_path(), position, limits);
            } catch (const vellora::xlsx::LimitExceeded&) {
            } catch (const vellora::xlsx::Unsupported&) {
            }
        }
        // The first rows only, as the grid's first screen reads them.
        limits.max_rows = 3;
        if (!sheets.empty())
            vellora::xlsx::read_worksheet(workbook_path(), 0, limits);
    } catch (const vellora::xlsx::LimitExceeded&) {
    } catch (const vellora::xlsx::Unsupported&) {
    }
    return 0;
}
