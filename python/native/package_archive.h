#pragma once

// The parts of a workbook package: the zip directory checked against the caller's size limits
// when the file is opened, then any part streamed through expat on request.
#include "xlsx_reader.h"
#include "xml_part.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <zip.h>

namespace vellora::xlsx {

class Archive {
public:
    // Throws LimitExceeded when the parts unpack to more, or expand more, than `limits` allow;
    // Unsupported when the file is not a readable zip archive.
    Archive(const std::string& path, const ReadLimits& limits);

    bool contains(const std::string& name) const { return sizes_.contains(name); }

    // The unpacked size the zip directory declares for a part it contains.
    std::uint64_t declared_size(const std::string& name) const { return sizes_.at(name); }

    // From now on every block unpacked by parse() is followed by a call of `on_block` with the
    // bytes unpacked since this call; whatever it throws ends the parse and comes out of parse().
    void watch_blocks(std::function<void(std::uint64_t)> on_block)
    {
        on_block_ = std::move(on_block);
        unpacked_ = 0;
    }

    // Streams one part through `handler`; the part may not hold more than its declared size.
    void parse(const std::string& name, XmlHandler& handler);

private:
    struct ZipCloser {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };

    ReadLimits limits_;
    std::unique_ptr<zip_t, ZipCloser> archive_;
    std::unordered_map<std::string, std::uint64_t> sizes_;
    std::function<void(std::uint64_t)> on_block_;
    std::uint64_t unpacked_ = 0;
};

} // namespace vellora::xlsx
