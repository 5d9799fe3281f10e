/*
 * Turns SVG text into a PNG file through a GdkPixbuf loader. The order matters: set the size,
 * write all the data, close the loader, then fetch and save the image. Each failure returns at
 * once with a message, so one GError variable can serve all the calls.
 */
#include "platform/gtk/pixbuf_svg_rasterizer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace vellora::platform {

namespace {

struct ObjectRelease {
    void operator()(void* object) const { g_object_unref(object); }
};

// Frees the error, so the caller must not use it again; the fallback covers a failure that left no
// error.
std::string taken_message(GError* error, const char* fallback)
{
    if (!error)
        return fallback;
    std::string message = error->message;
    g_error_free(error);
    return message;
}

} // namespace

// An empty result means success; a string is the reason for the failure.
std::optional<std::string> PixbufSvgRasterizer::write_png(
    const std::string& svg, int width, int height, const std::filesystem::path& path)
{
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectRelease> loader(
        gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", &error));
    if (!loader)
        return "no SVG loader for GdkPixbuf: " + taken_message(error, "unknown error");
    // The size is set before any data arrives: the loader then draws the vector image at it.
    gdk_pixbuf_loader_set_size(loader.get(), width, height);
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error) != 0;
    if (!written) {
        // Null here, because `error` already holds the reason from the write.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return taken_message(error, "the chart could not be read");
    }
    // Closing tells the loader that the data is complete, so input that breaks off early can still
    // fail here.
    if (!gdk_pixbuf_loader_close(loader.get(), &error))
        return taken_message(error, "the chart could not be read");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()); // owned by the loader
    if (!pixbuf)
        return "the chart could not be drawn";
    if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr))
        return taken_message(error, "the picture could not be written");
    return std::nullopt;
}

} // namespace vellora::platform
