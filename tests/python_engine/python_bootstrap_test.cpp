// The interpreter bootstrap: which runtime and module folder it picks for an installation layout,
// and what a fresh process started in such a layout actually gets (environment, prefix, sys.path,
// first operations), run through a copy of a small probe program.
#include "python_test_support.h"

#include "python_engine/python_runtime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using python_runtime_detail::BootstrapPlan;
using testing_support::TemporaryFolder;
using testing_support::write_file;

// The Python installation this program was built against. It is the home expected when no private
// runtime is installed, and the source of the links that install_runtime makes.
const std::string build_prefix = VELLORA_PYTHON_HOME;

// --- choosing the layout -------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<std::string> directories; // under the installation root; the executable is in "bin"
    // The kind is checked apart from the path, because it tells which rule chose the home, not
    // just where it lies.
    BootstrapPlan::Home home_kind;
    std::string home;             // relative to "bin", or empty for the build prefix
    std::string module_directory; // relative to "bin"
    friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

class BootstrapLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BootstrapLayout, PicksRuntimeAndModuleFolder)
{
    TemporaryFolder root;
    fs::create_directories(root.path() / "bin");
    for (const auto& directory : GetParam().directories)
        fs::create_directories(root.path() / directory);
    const std::string bin = root / "bin";

    // The build prefix counts only if it exists, so the folder is made for every case. A later
    // test leaves it out on purpose.
    fs::create_directories(root.path() / "prefix");
    const std::string prefix = root / "prefix";

    const BootstrapPlan plan = python_runtime_detail::plan_bootstrap(bin, prefix);

    EXPECT_EQ(plan.home_kind, GetParam().home_kind);
    // Paths are compared as text, with ".." left in. A packaged runtime is expected as bin +
    // "/../Resources/python_runtime", not in its shortened form.
    EXPECT_EQ(plan.home, GetParam().home.empty() ? prefix : bin + "/" + GetParam().home);
    EXPECT_EQ(plan.module_directory, bin + "/" + GetParam().module_directory);
}

// The runtime and the module folder are chosen independently of each other, each preferring
// Resources to the place beside the executable. In packaged_runtime_wins no module folder exists,
// so the plan still names "python" beside the executable. That path is the fallback and not proof
// that the folder is there.
INSTANTIATE_TEST_SUITE_P(Layouts, BootstrapLayout,
    ::testing::Values(LayoutCase{"nothing_installed", {}, BootstrapPlan::Home::build_prefix, "", "python"},
        LayoutCase{"module_beside", {"bin/python"}, BootstrapPlan::Home::build_prefix, "", "python"},
        LayoutCase{"runtime_beside", {"bin/python_runtime", "bin/python"},
            BootstrapPlan::Home::runtime_beside_executable, "python_runtime", "python"},
        LayoutCase{"packaged_runtime_wins", {"Resources/python_runtime", "bin/python_runtime"},
            BootstrapPlan::Home::packaged_runtime, "../Resources/python_runtime", "python"},
        LayoutCase{"packaged_modules_win", {"Resources/python", "bin/python"}, BootstrapPlan::Home::build_prefix, "",
            "../Resources/python"},
        LayoutCase{"packaged_everything", {"Resources/python_runtime", "Resources/python"},
            BootstrapPlan::Home::packaged_runtime, "../Resources/python_runtime", "../Resources/python"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootstrapLayout, AnyEntryCountsAsInstalled)
{
    TemporaryFolder root;
    // A plain file with the runtime's name is enough to select it, since the choice asks only
    // whether the entry exists.
    write_file(root.path() / "bin" / "python_runtime", "not a folder");
    EXPECT_EQ(python_runtime_detail::plan_bootstrap(root / "bin", root / "prefix").home_kind,
        BootstrapPlan::Home::runtime_beside_executable);
}

TEST(BootstrapLayout, WithoutTheBuildPrefixPythonSearchesForItsOwnHome)
{
    TemporaryFolder root;
    // With neither a private runtime nor the build prefix, the plan leaves the home empty instead
    // of naming a folder that does not exist.
    const BootstrapPlan plan = python_runtime_detail::plan_bootstrap(root / "bin", root / "gone");
    EXPECT_EQ(plan.home_kind, BootstrapPlan::Home::interpreter_default);
    EXPECT_EQ(plan.home, "");
}

TEST(BootstrapLayout, TheTestProgramRunsFromTheBuildTree)
{
    // The comparison is by file identity, so links or a different spelling of the same folder do
    // not matter.
    EXPECT_TRUE(fs::equivalent(python_runtime_detail::executable_directory(), VELLORA_BINARY_DIR));
}

// --- fresh processes -----------------------------------------------------------------------------

std::string quoted(const std::string& text)
{
    // Wraps the text in single quotes for the shell, where nothing inside is expanded. A single
    // quote in the text closes the string, adds an escaped quote and opens it again, so it's
    // becomes 'it'\''s'.
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// An installation in a temporary folder: the probe program copied to "bin", plus whatever runtime
// and module folders a test puts beside it.
class FreshProcess : public ::testing::Test {
protected:
    fs::path bin() const { return root_.path() / "bin"; }
    fs::path at(const std::string& relative) const { return root_.path() / relative; }

    void install_helper(const std::string& folder)
    {
        // Copies the real helper package. The recursive option is needed to bring its subfolders
        // along.
        fs::create_directories(at(folder));
        fs::copy(std::string(VELLORA_SOURCE_DIR) + "/python/bridge_helper", at(folder) / "bridge_helper",
            fs::copy_options::recursive);
    }

    // A working runtime home made of links into the one this program was built against.
    void install_runtime(const std::string& folder)
    {
        // The folder name comes from the headers this program was compiled with, so 3 and 11 give
        // python3.11. An interpreter looks for its standard library under its own major and minor
        // number and would not find it under another.
        const std::string version = "python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
        fs::create_directories(at(folder) / "lib");
        fs::create_directory_symlink(build_prefix + "/lib/" + version, at(folder) / "lib" / version);
        // The second folder is linked only when the build prefix has one, as a link to nothing
        // would serve no purpose.
        if (fs::exists(build_prefix + "/lib/python3"))
            fs::create_directory_symlink(build_prefix + "/lib/python3", at(folder) / "lib" / "python3");
    }

    // Runs the probe in `working_directory` with the Python variables cleared and then `assignments`
    // (NAME=value) set, and returns its report.
    nlohmann::json run(const fs::path& working_directory, const std::vector<std::string>& assignments = {})
    {
        fs::create_directories(bin());
        fs::create_directories(working_directory);
        // The bootstrap looks for its folders around the executable, so the probe has to lie in
        // this installation's bin. It is copied once, and a second run in the same test would
        // reuse it.
        const fs::path probe = bin() / "vellora-probe";
        if (!fs::exists(probe))
            fs::copy_file(VELLORA_BOOTSTRAP_PROBE, probe);
        // Variables inherited from the developer's shell could steer Python to another home, so
        // they are removed first. env applies the assignments after the removals, which lets a
        // test set PYTHONPATH again.
        std::string command = "cd " + quoted(working_directory.string()) + " && env -u PYTHONHOME -u PYTHONPATH";
        for (const auto& assignment : assignments)
            command += " " + quoted(assignment);
        // The probe's stderr goes to a file, which keeps warnings out of the pipe that must carry
        // nothing but the JSON report.
        command += " " + quoted(probe.string()) + " " +
            quoted(std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/people.csv") + " 2>" +
            quoted((root_.path() / "stderr.txt").string());

        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            throw std::runtime_error("cannot start the probe");
        char buffer[4096];
        while (const size_t read = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        // pclose waits for the probe and returns a wait status, not an exit code. WEXITSTATUS has
        // meaning only after WIFEXITED, since a process killed by a signal has no exit code.
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "probe ended abnormally: " << status << "\n"
            << output;
        // The false turns off exceptions, so output that is not JSON gives a discarded value and
        // the check below can show it.
        auto report = nlohmann::json::parse(output, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << output;
        return report;
    }

    static bool same_place(const std::string& left, const std::string& right)
    {
        // Resolves links and ".." before comparing, and also accepts paths whose last parts do not
        // exist. The error code keeps a file system failure from throwing out of the test.
        std::error_code error;
        return fs::weakly_canonical(left, error) == fs::weakly_canonical(right, error);
    }

    static long count_of(const nlohmann::json& list, const std::string& entry)
    {
        // An entry counts only if its text is exactly the same, so callers must spell the path as
        // the bootstrap builds it.
        return std::count(list.begin(), list.end(), nlohmann::json(entry));
    }

    static const std::vector<std::string>& people_columns()
    {
        static const std::vector<std::string> columns = {"id", "name", "city", "visits", "score", "joined"};
        return columns;
    }

    TemporaryFolder root_;
};

TEST_F(FreshProcess, WithoutAPrivateRuntimeTheBuildPrefixIsUsedWhateverPythonComesFirstOnPath)
{
    install_helper("bin/python");
    // A foreign interpreter first on PATH, the way pyenv or conda put theirs: a plain start would
    // take its (here useless) standard library.
    write_file(at("foreign/bin/python3"), "#!/bin/sh\nexit 1\n");
    // Without the execute permission, a search of PATH would pass over this file and the test
    // would prove nothing.
    fs::permissions(at("foreign/bin/python3"), fs::perms::owner_all);
    write_file(at("foreign/lib/python3.11/os.py"), "raise ImportError('foreign standard library')\n");
    const char* path = std::getenv("PATH");

    // The real PATH follows the foreign folder, so the foreign python3 is found first while other
    // programs can still be found.
    const auto report = run(bin(), {"PATH=" + at("foreign/bin").string() + ":" + (path ? path : "/usr/bin")});

    EXPECT_TRUE(report["load_error"].is_null()) << report["load_error"];
    EXPECT_EQ(report["load_columns"].get<std::vector<std::string>>(), people_columns());
    EXPECT_TRUE(report["pythonhome"].is_null());
    ASSERT_TRUE(report["interpreter"].is_object());
    EXPECT_TRUE(same_place(report["interpreter"]["prefix"], build_prefix)) << report["interpreter"]["prefix"];
    // rfind with position 0 tests whether the text starts with the prefix, as the name of the
    // executable inside it may vary.
    EXPECT_EQ(report["interpreter"]["executable"].get<std::string>().rfind(build_prefix, 0), 0u)
        << report["interpreter"]["executable"];
    // Both first operations ran the bootstrap together; it happened once.
    EXPECT_EQ(count_of(report["interpreter"]["path"], (bin() / "python").string()), 1);
}

TEST_F(FreshProcess, ARuntimeBesideTheExecutableIsExportedAndPythonPathDropped)
{
    // The runtime is made of links, yet sys.prefix must name the folder beside the executable. The
    // check resolves links in both paths, so it does not depend on the spelling.
    install_runtime("bin/python_runtime");
    install_helper("bin/python");

    // PYTHONPATH is given on purpose. It must be gone from the process's environment, and its
    // folder must not reach sys.path.
    const auto report = run(bin(), {"PYTHONPATH=" + at("elsewhere").string()});

    const std::string runtime = (bin() / "python_runtime").string();
    // The exported home is compared as plain text, unlike the prefix below.
    EXPECT_EQ(report["pythonhome"], runtime);
    EXPECT_TRUE(report["pythonpath"].is_null());
    ASSERT_TRUE(report["interpreter"].is_object()) << report;
    EXPECT_TRUE(same_place(report["interpreter"]["prefix"], runtime)) << report["interpreter"]["prefix"];
    EXPECT_EQ(count_of(report["interpreter"]["path"], at("elsewhere").string()), 0);
    EXPECT_EQ(report["load_columns"].get<std::vector<std::string>>(), people_columns()) << report["load_error"];
}

TEST_F(FreshProcess, ThePackagedLayoutWinsAndLeavesTheEnvironmentAlone)
{
    install_runtime("Resources/python_runtime");
    // Starting from this one would fail: it is empty.
    fs::create_directories(at("bin/python_runtime"));
    install_helper("Resources/python");

    const auto report = run(bin(), {"PYTHONPATH=" + at("elsewhere").string()});

    // Unlike the runtime beside the executable, the packaged one is used without exporting
    // PYTHONHOME, and the PYTHONPATH given above stays set.
    EXPECT_TRUE(report["pythonhome"].is_null());
    EXPECT_EQ(report["pythonpath"], at("elsewhere").string());
    ASSERT_TRUE(report["interpreter"].is_object()) << report;
    EXPECT_TRUE(same_place(report["interpreter"]["prefix"], at("Resources/python_runtime").string()))
        << report["interpreter"]["prefix"];
    // The entry keeps its ".." because the bootstrap adds the planned path as it stands, and it
    // must appear once only.
    EXPECT_EQ(count_of(report["interpreter"]["path"], (bin() / "../Resources/python").string()), 1);
    EXPECT_EQ(report["load_columns"].get<std::vector<std::string>>(), people_columns()) << report["load_error"];
}

TEST_F(FreshProcess, ABrokenRuntimeIsReportedByTheFirstOperationsAndTheProcessCarriesOn)
{
    // The folder exists, so it is selected, but it holds no standard library and Python cannot
    // start from it.
    fs::create_directories(at("bin/python_runtime"));
    install_helper("bin/python");

    const auto report = run(bin());

    // Only the start of the message is compared, because what follows the colon is the reason for
    // the failed start and can differ between Python versions.
    const std::string expected_start =
        "Import Error: Python could not start with the runtime at " + (bin() / "python_runtime").string() + ": ";
    EXPECT_EQ(report["load_error"].get<std::string>().rfind(expected_start, 0), 0u) << report["load_error"];
    EXPECT_TRUE(report["load_columns"].empty());
    // Without an interpreter the probe still gets a default file name, which shows that the second
    // operation returned normally after the first had failed.
    EXPECT_EQ(report["suggested"], "data_result.xlsx");
    EXPECT_TRUE(report["interpreter"].is_null());
}

TEST_F(FreshProcess, APythonFolderInTheWorkingDirectoryIsNotImportedFrom)
{
    // A helper planted under the working directory, with answers that would give it away if it
    // were imported.
    write_file(at("work/python/bridge_helper.py"),
        "def load_and_preview(path):\n    return '{\"columns\": [\"planted\"], \"rows\": []}'\n"
        "def get_suggested_filename():\n    return 'planted.xlsx'\n");

    const auto report = run(at("work"));

    // No helper is installed beside the executable, so the import has to fail. Any other result
    // would mean that a module was found through the working directory.
    EXPECT_EQ(report["load_error"], "Import Error: ModuleNotFoundError: No module named 'bridge_helper'");
    EXPECT_EQ(report["suggested"], "data_result.xlsx");
    ASSERT_TRUE(report["interpreter"].is_object()) << report;
    // The planned module folder is on sys.path even though it was not created here.
    EXPECT_EQ(count_of(report["interpreter"]["path"], (bin() / "python").string()), 1);
    EXPECT_EQ(count_of(report["interpreter"]["path"], at("work/python").string()), 0);
}

TEST_F(FreshProcess, ThePackagedModuleFolderIsPreferred)
{
    write_file(at("Resources/python/bridge_helper.py"),
        "def load_and_preview(path):\n    return '{\"columns\": [\"packaged\"], \"rows\": []}'\n"
        "def get_suggested_filename():\n    return 'packaged.xlsx'\n");
    install_helper("bin/python");

    const auto report = run(bin());

    EXPECT_EQ(report["load_columns"], nlohmann::json({"packaged"}));
    EXPECT_EQ(report["suggested"], "packaged.xlsx");
}

} // namespace
} // namespace vellora
