#pragma once

#include "platform/svg_rasterizer.h"

namespace vellora::platform {

// GdkPixbuf's SVG loader (librsvg) draws the image; GdkPixbuf writes the PNG.
class PixbufSvgRasterizer final : public SvgRasterizer {
public:
    std::optional<std::string> write_png(
        const std::string& svg, int width, int height, const std::filesystem::path& path) override;
};

} // namespace vellora::platform
