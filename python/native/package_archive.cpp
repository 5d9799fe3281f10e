/*
 * Checks a zip package against the caller's limits before unpacking anything, then streams single
 * parts from it through expat into an XmlHandler. The constructor walks the zip directory and
 * records the declared sizes, which parse() later uses both to find a part and to cap what it may
 * unpack. Exceptions thrown in handler callbacks are parked in the handler while expat's C code is
 * on the stack, and parse() rethrows them once expat has returned.
 */
#include "package_archive.h"

#include "grouped_number.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace vellora::xlsx {

namespace {

// Entries smaller than this may compress as well as they like: the ratio guards against bombs,
// and a tiny part cannot be one.
constexpr std::uint64_t ratio_checked_from_bytes = 1 << 20;
constexpr std::size_t read_chunk_bytes = std::size_t{256} * 1024;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Runs one handler callback so that no C++ exception unwinds through expat's C frames. Expat may
// still deliver some callbacks after XML_StopParser, so they are ignored once a failure is stored
// and the first exception is the one kept.
template <typename Call>
void guarded(void* data, Call call)
{
    auto& handler = *static_cast<XmlHandler*>(data);
    if (handler.failure)
        return;
    try {
        call(handler);
    } catch (...) {
        handler.failure = std::current_exception();
        XML_StopParser(handler.parser, XML_FALSE);
    }
}

} // namespace

Archive::Archive(const std::string& path, const ReadLimits& limits) : limits_(limits)
{
    int error = 0;
    archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive_)
        throw Unsupported("not a readable zip archive");
    const zip_int64_t entries = zip_get_num_entries(archive_.get(), 0);
    std::uint64_t total = 0;
    for (zip_int64_t index = 0; index < entries; ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
            throw Unsupported("unreadable zip directory");
        if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE) || !(stat.valid & ZIP_STAT_NAME))
            throw Unsupported("incomplete zip directory");
        total += stat.size;
        if (total > limits_.max_uncompressed_bytes)
            throw LimitExceeded("its parts unpack to more than " + grouped(limits_.max_uncompressed_bytes) + " bytes");
        // A compressed size of 0 counts as 1, so the limit still applies. With a ratio limit of
        // 100, a part of 1,048,576 bytes is refused at 10,485 compressed bytes and accepted at
        // 10,486.
        if (stat.size >= ratio_checked_from_bytes &&
            static_cast<double>(stat.size) >
                limits_.max_expansion_ratio * static_cast<double>(std::max<zip_uint64_t>(stat.comp_size, 1)))
            throw LimitExceeded(std::string("the part '") + stat.name + "' expands more than " +
                grouped(static_cast<std::uint64_t>(limits_.max_expansion_ratio)) + " times");
        // If a name occurs twice, emplace keeps the size of the first entry.
        sizes_.emplace(stat.name, stat.size);
    }
}

void Archive::parse(const std::string& name, XmlHandler& handler)
{
    const auto size = sizes_.find(name);
    if (size == sizes_.end())
        throw Unsupported("the workbook has no part '" + name + "'");
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive_.get(), name.c_str(), 0));
    if (!file)
        throw Unsupported("the part '" + name + "' cannot be opened");
    // Namespace processing joins the namespace URI and the local name with '|', the form in which
    // handlers receive qualified names.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreateNS(nullptr, '|'));
    if (!parser)
        throw std::bad_alloc();
    handler.parser = parser.get();
    handler.failure = nullptr;
    XML_SetUserData(parser.get(), &handler);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* element, const XML_Char** attributes) {
            guarded(data, [&](XmlHandler& target) { target.start(element, attributes); });
        },
        [](void* data, const XML_Char* element) { guarded(data, [&](XmlHandler& target) { target.end(element); }); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        guarded(
            data, [&](XmlHandler& target) { target.text(std::string_view(text, static_cast<std::size_t>(length))); });
    });
    // Workbooks have no document type declarations; one is refused rather than expanded.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        guarded(data, [](XmlHandler&) { throw Unsupported("a part declares a document type"); });
    });

    std::uint64_t read = 0;
    for (;;) {
        // Unpacks straight into expat's own buffer, which saves a copy per block.
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(read_chunk_bytes));
        if (!buffer)
            throw std::bad_alloc();
        const zip_int64_t got = zip_fread(file.get(), buffer, read_chunk_bytes);
        if (got < 0)
            throw Unsupported("the part '" + name + "' is damaged");
        read += static_cast<std::uint64_t>(got);
        // Tested before the block is parsed, so bytes past the declared size do not reach the
        // handler.
        if (read > size->second)
            throw LimitExceeded("the part '" + name + "' holds more than it declares");
        // The empty read at the end is passed on as the final block, which lets expat report a
        // document that stops in the middle.
        const auto status = XML_ParseBuffer(parser.get(), static_cast<int>(got), got == 0);
        // Must come before the status test: a stopped parser also returns an error, which would
        // hide the handler's own exception.
        if (handler.failure)
            std::rethrow_exception(handler.failure);
        if (status == XML_STATUS_ERROR)
            throw Unsupported(
                "the part '" + name + "' is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser.get())));
        if (on_block_) {
            // Unlike `read`, this total runs on across parts; the final empty block reports it
            // once more unchanged.
            unpacked_ += static_cast<std::uint64_t>(got);
            on_block_(unpacked_);
        }
        if (got == 0)
            break;
    }
}

} // namespace vellora::xlsx
