#pragma once

#include "guarded_server.h"
#include "link_delivery.h"
#include "model_answer_source.h"
#include "service.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellora::service {

// The port the desktop program's default service address names.
inline constexpr int kDefaultPort = 47600;

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = kDefaultPort;
    std::filesystem::path data_folder;
    // Where links point; empty: the listening address.
    std::string public_url;
    int threads = 64;
    // A "postgresql://" URL: the store several instances share; empty: SQLite in `data_folder`.
    std::string database_url;
    // Connections each instance keeps open to that database, at most.
    int database_connections = 16;
    // Host names answered besides those of `public_url` and the listening address.
    std::vector<std::string> allowed_hosts;
    // Connections per client address and in all, and the deadline for a request to arrive.
    ConnectionLimits connections;
    ServicePolicy policy;
    std::optional<ModelSettings> model;
    std::optional<SmtpSettings> smtp;
};

struct ParsedOptions {
    std::optional<ServiceOptions> options;
    bool help = false;
    // Why the command line or the environment was refused.
    std::string error;
};

using Environment = std::function<std::optional<std::string>(const std::string&)>;

// Reads the command line (without the program name) and the environment; options given on the
// command line win over their environment variables. Files named for keys and passwords are read.
ParsedOptions parse_options(const std::vector<std::string>& arguments, const Environment& environment);

// The process environment, empty values read as unset.
Environment process_environment();

std::string help_text();

} // namespace vellora::service
