#include "service_options.h"

#include "host_names.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace vellora::service {

namespace {

std::optional<long> whole_number(const std::string& text, long lowest, long highest)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// Keys and the messages of users travel to the model: https, or http only on this machine.
std::optional<std::string> refusal_for_model_url(const std::string& url)
{
    const std::string host = url_host(url);
    const std::string scheme = lowered(url.substr(0, url.find("://") + 3));
    if (!host.empty() && (scheme == "https://" || (scheme == "http://" && is_loopback_host(host))))
        return std::nullopt;
    return "the model address must use https, or http to a loopback address (127.0.0.1, ::1, localhost): " + url;
}

std::optional<std::string> first_line_of_file(const std::string& path, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool parse_listen(const std::string& text, ServiceOptions& options)
{
    std::string host;
    std::string port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = whole_number(port, 0, 65535);
    if (!number || host.empty())
        return false;
    options.host = host;
    options.port = static_cast<int>(*number);
    return true;
}

bool parse_limits(const std::string& text, std::map<std::string, std::uint32_t>& limits)
{
    std::stringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        const auto equals = item.find('=');
        if (equals == std::string::npos || equals == 0)
            return false;
        const auto limit = whole_number(item.substr(equals + 1), 0, 4294967295L);
        if (!limit)
            return false;
        limits[item.substr(0, equals)] = static_cast<std::uint32_t>(*limit);
        any = true;
    }
    return any;
}

struct OptionSpec {
    const char* flag;
    const char* variable;
};

// Every option that takes a value, with its environment variable.
constexpr OptionSpec kOptions[] = {
    {"--listen", "VELLORA_SERVICE_LISTEN"},
    {"--data", "VELLORA_SERVICE_DATA"},
    {"--public-url", "VELLORA_SERVICE_PUBLIC_URL"},
    {"--threads", "VELLORA_SERVICE_THREADS"},
    {"--database", "VELLORA_SERVICE_DATABASE"},
    {"--database-connections", "VELLORA_SERVICE_DATABASE_CONNECTIONS"},
    {"--allowed-host", "VELLORA_SERVICE_ALLOWED_HOSTS"},
    {"--connections", "VELLORA_SERVICE_CONNECTIONS"},
    {"--connections-per-address", "VELLORA_SERVICE_CONNECTIONS_PER_ADDRESS"},
    {"--request-deadline", "VELLORA_SERVICE_REQUEST_DEADLINE"},
    {"--daily-limit", "VELLORA_DAILY_LIMITS"},
    {"--link-limit", "VELLORA_LINK_LIMIT"},
    {"--model-url", "VELLORA_MODEL_URL"},
    {"--model", "VELLORA_MODEL"},
    {"--model-key-file", "VELLORA_MODEL_KEY_FILE"},
    {"--model-timeout", "VELLORA_MODEL_TIMEOUT"},
    {"--smtp-url", "VELLORA_SMTP_URL"},
    {"--smtp-from", "VELLORA_SMTP_FROM"},
    {"--smtp-user", "VELLORA_SMTP_USER"},
    {"--smtp-password-file", "VELLORA_SMTP_PASSWORD_FILE"},
};

} // namespace

Environment process_environment()
{
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value || value[0] == '\0')
            return std::nullopt;
        return std::string(value);
    };
}

ParsedOptions parse_options(const std::vector<std::string>& arguments, const Environment& environment)
{
    ParsedOptions parsed;
    std::map<std::string, std::string> given;
    std::vector<std::string> daily_limits;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string flag = arguments[i];
        if (flag == "-h" || flag == "--help") {
            parsed.help = true;
            return parsed;
        }
        std::optional<std::string> value;
        if (const auto equals = flag.find('='); flag.starts_with("--") && equals != std::string::npos) {
            value = flag.substr(equals + 1);
            flag = flag.substr(0, equals);
        }
        const bool known = std::any_of(
            std::begin(kOptions), std::end(kOptions), [&](const OptionSpec& spec) { return flag == spec.flag; });
        if (!known) {
            parsed.error = "unknown option " + flag + " (see --help)";
            return parsed;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                parsed.error = flag + " needs a value";
                return parsed;
            }
            value = arguments[++i];
        }
        if (flag == "--daily-limit")
            daily_limits.push_back(*value);
        else
            given[flag] = *value;
    }
    auto setting = [&](const char* flag) -> std::optional<std::string> {
        if (const auto found = given.find(flag); found != given.end())
            return found->second;
        for (const auto& spec : kOptions) {
            if (std::string_view(spec.flag) == flag)
                return environment(spec.variable);
        }
        return std::nullopt;
    };

    ServiceOptions options;
    if (const auto listen = setting("--listen"); listen && !parse_listen(*listen, options)) {
        parsed.error = "--listen takes HOST:PORT (for example 127.0.0.1:47600, [::1]:47600), not " + *listen;
        return parsed;
    }
    if (const auto data = setting("--data")) {
        options.data_folder = *data;
    } else if (const auto xdg = environment("XDG_DATA_HOME")) {
        options.data_folder = std::filesystem::path(*xdg) / "vellora-service";
    } else if (const auto home = environment("HOME")) {
        options.data_folder = std::filesystem::path(*home) / ".local" / "share" / "vellora-service";
    } else {
        parsed.error = "no data folder: give --data DIR (neither XDG_DATA_HOME nor HOME is set)";
        return parsed;
    }
    if (const auto url = setting("--public-url"))
        options.public_url = *url;
    if (const auto threads = setting("--threads")) {
        const auto number = whole_number(*threads, 1, 1024);
        if (!number) {
            parsed.error = "--threads takes a number from 1 to 1024";
            return parsed;
        }
        options.threads = static_cast<int>(*number);
    }
    if (const auto url = setting("--database")) {
        if (!url->starts_with("postgresql://") && !url->starts_with("postgres://")) {
            parsed.error =
                "--database takes a postgresql:// URL (without it the service keeps an SQLite file in "
                "its data folder)";
            return parsed;
        }
        options.database_url = *url;
    }
    if (const auto connections = setting("--database-connections")) {
        const auto number = whole_number(*connections, 1, 1000);
        if (!number) {
            parsed.error = "--database-connections takes a number from 1 to 1000";
            return parsed;
        }
        options.database_connections = static_cast<int>(*number);
    }
    if (const auto hosts = setting("--allowed-host")) {
        std::stringstream items(*hosts);
        std::string item;
        while (std::getline(items, item, ',')) {
            if (item.empty() || item.find_first_of(" /:@") != std::string::npos) {
                parsed.error = "--allowed-host takes host names separated by commas (no port), not " + *hosts;
                return parsed;
            }
            options.allowed_hosts.push_back(lowered(item));
        }
    }
    for (const auto& [flag, field, highest] : {std::tuple{"--connections", &options.connections.in_all, 65536},
             std::tuple{"--connections-per-address", &options.connections.per_address, 65536}}) {
        if (const auto text = setting(flag)) {
            const auto number = whole_number(*text, 1, highest);
            if (!number) {
                parsed.error = std::string(flag) + " takes a number from 1 to " + std::to_string(highest);
                return parsed;
            }
            *field = static_cast<int>(*number);
        }
    }
    if (const auto text = setting("--request-deadline")) {
        const auto seconds = whole_number(*text, 1, 3600);
        if (!seconds) {
            parsed.error = "--request-deadline takes a number of seconds from 1 to 3600";
            return parsed;
        }
        options.connections.request_deadline = std::chrono::seconds(*seconds);
    }
    if (daily_limits.empty()) {
        if (const auto limits = environment("VELLORA_DAILY_LIMITS"))
            daily_limits.push_back(*limits);
    }
    for (const auto& limits : daily_limits) {
        if (!parse_limits(limits, options.policy.daily_limits)) {
            parsed.error = "--daily-limit takes TIER=N[,TIER=N...], not " + limits;
            return parsed;
        }
    }
    if (const auto limit = setting("--link-limit")) {
        const auto number = whole_number(*limit, 1, 1000);
        if (!number) {
            parsed.error = "--link-limit takes a number from 1 to 1000";
            return parsed;
        }
        options.policy.link_requests_per_email_per_hour = static_cast<int>(*number);
    }

    if (const auto url = setting("--model-url")) {
        ModelSettings model;
        model.url = *url;
        while (model.url.ends_with('/'))
            model.url.pop_back();
        if (!model.url.ends_with("/chat/completions"))
            model.url += "/chat/completions";
        if (const auto refusal = refusal_for_model_url(model.url)) {
            parsed.error = *refusal;
            return parsed;
        }
        const auto name = setting("--model");
        if (!name) {
            parsed.error = "a model address needs a model name (--model or VELLORA_MODEL)";
            return parsed;
        }
        model.model = *name;
        if (const auto file = setting("--model-key-file")) {
            std::string error;
            const auto key = first_line_of_file(*file, error);
            if (!key) {
                parsed.error = "--model-key-file: " + error;
                return parsed;
            }
            model.key = *key;
        } else if (const auto key = environment("VELLORA_MODEL_KEY")) {
            model.key = *key;
        }
        if (const auto timeout = setting("--model-timeout")) {
            const auto seconds = whole_number(*timeout, 1, 3600);
            if (!seconds) {
                parsed.error = "--model-timeout takes seconds from 1 to 3600";
                return parsed;
            }
            model.timeout = std::chrono::seconds(*seconds);
        }
        options.policy.model_name = model.model;
        options.model = std::move(model);
    }

    if (const auto url = setting("--smtp-url")) {
        SmtpSettings smtp;
        smtp.url = *url;
        const auto from = setting("--smtp-from");
        if (!from) {
            parsed.error = "an SMTP address needs a sender (--smtp-from or VELLORA_SMTP_FROM)";
            return parsed;
        }
        smtp.from = *from;
        smtp.user = setting("--smtp-user").value_or("");
        if (const auto file = setting("--smtp-password-file")) {
            std::string error;
            const auto password = first_line_of_file(*file, error);
            if (!password) {
                parsed.error = "--smtp-password-file: " + error;
                return parsed;
            }
            smtp.password = *password;
        } else if (const auto password = environment("VELLORA_SMTP_PASSWORD")) {
            smtp.password = *password;
        }
        options.smtp = std::move(smtp);
    }
    parsed.options = std::move(options);
    return parsed;
}

std::string help_text()
{
    return R"TEXT(Usage: vellora-service [OPTIONS]

The AI and sign-in service of Vellora: sign-in by e-mailed link, accounts with daily request
limits, and chat answers from a configured model or the built-in offline assistant.
Options given here win over their environment variables.

  --listen HOST:PORT        where to listen; port 0 picks a free one, printed at start
                            [VELLORA_SERVICE_LISTEN, default 127.0.0.1:47600]
  --data DIR                folder of the database (created when missing)
                            [VELLORA_SERVICE_DATA, default $XDG_DATA_HOME/vellora-service,
                            else ~/.local/share/vellora-service]
  --public-url URL          the address sign-in links point at
                            [VELLORA_SERVICE_PUBLIC_URL, default http://HOST:PORT as listened]
  --daily-limit TIER=N      chat requests a day (UTC) for accounts of a tier; repeatable or
                            comma-separated; new accounts are "starter"; tiers without a limit
                            get the starter limit
                            [VELLORA_DAILY_LIMITS, default starter=50,pro=500]
  --link-limit N            sign-in links per address per hour, then 429 (3 per poll id)
                            [VELLORA_LINK_LIMIT, default 5]
  --threads N               request threads [VELLORA_SERVICE_THREADS, default 64]
  --allowed-host NAME[,NAME] host names answered besides that of --public-url and the listening
                            address; requests for any other host get 421. Checked when listening
                            beyond loopback, or when --public-url or this is given; loopback
                            names are always answered [VELLORA_SERVICE_ALLOWED_HOSTS]
  --connections N           connections open at once, then 503
                            [VELLORA_SERVICE_CONNECTIONS, default 512]
  --connections-per-address N
                            connections open at once from one client address, then 503;
                            behind a reverse proxy every client has the proxy's address
                            [VELLORA_SERVICE_CONNECTIONS_PER_ADDRESS, default 128]
  --request-deadline SECONDS
                            time for a request's head and body to arrive in whole, then 408
                            [VELLORA_SERVICE_REQUEST_DEADLINE, default 10]

A shared database (without it the store is an SQLite file in the data folder):
  --database URL            postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?PARAMS]; several
                            instances on one database share accounts, links and counts; the
                            schema is created or upgraded at start. Keep the password out of
                            the command line: put it in ~/.pgpass or PGPASSWORD
                            [VELLORA_SERVICE_DATABASE]
  --database-connections N  connections each instance keeps to the database, at most
                            [VELLORA_SERVICE_DATABASE_CONNECTIONS, default 16]

Answers (without a model URL the built-in offline assistant answers):
  --model-url URL           an OpenAI-compatible chat-completions endpoint; "/chat/completions"
                            is added unless the URL ends with it; https, or http to loopback
                            [VELLORA_MODEL_URL]
  --model NAME              the model to ask [VELLORA_MODEL]
  --model-key-file FILE     file whose first line is the API key, sent only to the model
                            [VELLORA_MODEL_KEY_FILE; or the key itself in VELLORA_MODEL_KEY]
  --model-timeout SECONDS   how long to wait for the model, then 504
                            [VELLORA_MODEL_TIMEOUT, default 120]

Sign-in links (without an SMTP URL each link is printed on standard output as
"Sign-in link for <email>: <url>"):
  --smtp-url URL            smtps://host:465, or smtp://host:587 (STARTTLS required)
                            [VELLORA_SMTP_URL]
  --smtp-from ADDRESS       the sender address [VELLORA_SMTP_FROM]
  --smtp-user USER          the SMTP login, if any [VELLORA_SMTP_USER]
  --smtp-password-file FILE file whose first line is the SMTP password
                            [VELLORA_SMTP_PASSWORD_FILE; or VELLORA_SMTP_PASSWORD]

  -h, --help                this text

SIGINT or SIGTERM stops the service after the requests under way.
)TEXT";
}

} // namespace vellora::service
