#include "support/temporary_folder.h"

#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <random>
#else
#include <cstdlib>
#endif

namespace vellora::testing_support {

#ifdef _WIN32
// Windows has no mkdtemp: draw a name and create the folder, which fails when it already exists,
// so a clash with another test program just means another draw.
TemporaryFolder::TemporaryFolder()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = "vellora-test-";
        for (int index = 0; index < 8; ++index)
            name += digits[generator() % (sizeof digits - 1)];
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = base / name;
            return;
        }
        if (error)
            break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}
#else
TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vellora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}
#endif

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vellora::testing_support
