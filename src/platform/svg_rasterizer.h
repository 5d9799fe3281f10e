#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellora::platform {

// Draws SVG images into PNG files (a chart saved as a picture).
class SvgRasterizer {
public:
    virtual ~SvgRasterizer() = default;

    // Writes `svg` drawn at `width` × `height` pixels to `path` as PNG. Nothing on success, the
    // reason otherwise. Blocks while it draws and writes: callable from any thread, meant for the
    // blocking pool.
    virtual std::optional<std::string> write_png(
        const std::string& svg, int width, int height, const std::filesystem::path& path) = 0;
};

} // namespace vellora::platform
