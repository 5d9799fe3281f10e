#pragma once

namespace vellora {

// Sets up logging once per process: records of level info and above go to standard output;
// SPDLOG_LEVEL, when set, replaces that with its comma-separated directives ("debug",
// "info,ui=debug", ...); the HTTP client's connection internals ("http") stay at warnings
// whatever it says. GLib and GTK messages are routed through the same filter ("glib").
void set_up_logging();

} // namespace vellora
