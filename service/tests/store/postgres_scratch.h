#pragma once

#include <string>

namespace vellora::service::testing {

// A database of its own on the throw-away PostgreSQL server the test run started (its state file
// is named by VELLORA_TEST_POSTGRES_STATE), dropped at the end.
class PostgresScratchDatabase {
public:
    PostgresScratchDatabase();
    ~PostgresScratchDatabase();
    PostgresScratchDatabase(const PostgresScratchDatabase&) = delete;
    PostgresScratchDatabase& operator=(const PostgresScratchDatabase&) = delete;

    // A URL to this database, with the administrator's credentials.
    const std::string& url() const { return url_; }
    // The server's socket folder, for URLs the test builds itself.
    const std::string& socket_folder() const { return folder_; }
    const std::string& name() const { return name_; }

    // Runs `sql` (no parameters, test-made text only) on this database.
    void execute(const std::string& sql) const;

private:
    std::string admin_url_;
    std::string folder_;
    std::string name_;
    std::string url_;
};

} // namespace vellora::service::testing
