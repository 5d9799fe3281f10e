/*
 * Registers four spdlog loggers that share one standard output sink and redirects GLib's
 * structured log records into the one called "glib". The set-up order matters: the loggers exist
 * before levels are applied, and the GLib writer is installed last because it looks its logger up
 * on its first record.
 */
#include "main/logging.h"

#include <glib.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <mutex>

namespace vellora {

namespace {

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    static const auto logger = spdlog::get("glib");
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        // GLib marks a null-terminated field value with a negative length.
        const auto length = fields[i].length < 0
            ? std::strlen(static_cast<const char*>(fields[i].value))
            : static_cast<std::size_t>(fields[i].length);
        if (key == "MESSAGE")
            message = std::string_view(static_cast<const char*>(fields[i].value), length);
        else if (key == "GLIB_DOMAIN")
            domain = std::string_view(static_cast<const char*>(fields[i].value), length);
    }
    // The level is a bit mask, tested from the most severe flag down. GLib ranks ERROR above
    // CRITICAL, hence the shifted names.
    spdlog::level::level_enum severity = spdlog::level::debug;
    if (level & G_LOG_LEVEL_ERROR)
        severity = spdlog::level::critical;
    else if (level & G_LOG_LEVEL_CRITICAL)
        severity = spdlog::level::err;
    else if (level & G_LOG_LEVEL_WARNING)
        severity = spdlog::level::warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        severity = spdlog::level::info;
    logger->log(severity, "{}: {}", domain, message);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void set_up_logging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        for (const char* name : {"vellora", "ui", "glib", "http"})
            spdlog::register_logger(std::make_shared<spdlog::logger>(name, sink));
        spdlog::set_default_logger(spdlog::get("vellora"));
        spdlog::set_level(spdlog::level::info);
        // Applied after set_level, which would otherwise overwrite the levels from the
        // environment.
        spdlog::cfg::load_env_levels();
        auto http = spdlog::get("http");
        // Raises http to warn when it is more verbose, but leaves a stricter level such as err in
        // place.
        if (http->level() < spdlog::level::warn)
            http->set_level(spdlog::level::warn);
        g_log_set_writer_func(write_glib_record, nullptr, nullptr);
    });
}

} // namespace vellora
