/*
 * Finds or creates the "ui" logger on the first call and keeps it for later ones, reusing one
 * already registered under that name.
 */
#include "framework/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace vellora::framework {

spdlog::logger& ui_log()
{
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("ui"))
            return existing;
        auto created = spdlog::stdout_logger_mt("ui");
        return created;
    }();
    return *logger;
}

} // namespace vellora::framework
