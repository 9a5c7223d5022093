// The build installed as an administrator installs it, then used from a
// folder outside the source tree: "cmake --install" into a scratch root
// (DESTDIR), and the Debian package that cpack builds unpacked into another.
// In each tree: the layout (programs, sample sources, manual pages,
// completion; no test build), a sample installation made by the installed
// xfr760-admin from the sources installed beside it, a transfer by the
// installed xfr760 and an installation check that finds every item holding.
//
// The package is built by scripts/test (cpack in the build folder); without
// it the package test is skipped and says how to build it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/json.hpp"
#include "e2e/spawn.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::platform::test_support::TempDir;
using xfr::testing::Json;
using xfr::testing::SpawnProgram;
using xfr::testing::SpawnResult;

class InstalledTree : public ::testing::Test {
  protected:
    InstalledTree() {
        fs::create_directories(Work());
        fs::create_directories(Streams());
    }
    fs::path Root() const { return scratch.path() / "root"; }
    fs::path Work() const { return scratch.path() / "work"; }  // where commands start
    fs::path Streams() const { return scratch.path() / "streams"; }
    fs::path Bin() const { return Root() / "usr" / "bin"; }
    fs::path Share() const { return Root() / "usr" / "share"; }

    SpawnResult Run(const std::vector<std::string>& argv,
                    std::map<std::string, std::string> env = {}) const {
        env["PATH"] = Bin().string() + ":/usr/bin:/bin";
        env["HOME"] = scratch.path().string();
        return SpawnProgram(Streams(), argv, env, Work());
    }

    void ExpectLayout() const {
        for (const char* program : {"xfr760", "xfr760-admin", "xbutil"}) {
            struct stat st {};
            EXPECT_EQ(::stat((Bin() / program).c_str(), &st), 0) << program;
            EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
        }
        EXPECT_FALSE(fs::exists(Bin() / "xfr760-killable")) << "the test build is installed";
        EXPECT_TRUE(fs::is_directory(Share() / "xfr760" / "sample" / "catalog" / "760"));
        EXPECT_TRUE(fs::is_regular_file(Share() / "xfr760" / "sample" / "messages.txt"));
        EXPECT_TRUE(
            fs::is_regular_file(Share() / "xfr760" / "sample" / "sql" / "shared-tables.sql"));
        for (const char* page : {"xfr760", "xfr760-admin", "xbutil"}) {
            EXPECT_TRUE(
                fs::is_regular_file(Share() / "man" / "man1" / (std::string(page) + ".1.gz")))
                << page;
            EXPECT_TRUE(fs::is_regular_file(Share() / "bash-completion" / "completions" / page))
                << page;
        }
        EXPECT_TRUE(fs::is_regular_file(Share() / "doc" / "xfr760" / "README.md"));
    }

    // A sample installation, a transfer and the check, all by the installed
    // programs from a folder outside the source tree.
    void ExpectSampleRunAndCheck() const {
        ASSERT_NE(scratch.path().string().rfind(XFR760_SOURCE_DIR, 0), 0u)
            << "the scratch folder lies in the source tree";
        const fs::path prefix = scratch.path() / "s";
        SpawnResult made =
            Run({(Bin() / "xfr760-admin").string(), "sample", prefix.string(), "--returns", "3"});
        ASSERT_EQ(made.status, 0) << made.err;
        Json json;
        ASSERT_TRUE(xfr::testing::JsonReader(made.out).Parse(json)) << made.out;

        // The script the sample leaves starts xfr760 from the PATH: the
        // installed one.
        SpawnResult run = Run({"/bin/sh", (prefix / "run-xfr760").string()});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const fs::path report = json.members.at("report").text;
        ASSERT_TRUE(fs::is_regular_file(report)) << report;
        EXPECT_GT(fs::file_size(report), 1000u);

        std::map<std::string, std::string> env;
        for (const auto& [k, v] : json.members.at("env").members) env[k] = v.text;
        std::vector<std::string> argv = {(Bin() / "xfr760-admin").string(), "check"};
        for (const Json& a : json.members.at("args").items) argv.push_back(a.text);
        SpawnResult check = Run(argv, env);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("every item holds"), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("archives    0 archives"), std::string::npos)
            << "the transfer's archives are not seen\n"
            << check.out;

        // The batch over three companies: the sample's exports copied into a
        // folder per company below one input tree, each transferred by the
        // installed xfr760 that the installed xfr760-admin finds beside it.
        const fs::path input = json.members.at("input_dir").text;
        const fs::path tree = input.parent_path() / "TREE";
        std::string windows_input = json.members.at("args").items.at(2).text;
        while (!windows_input.empty() && windows_input.back() == '\\') windows_input.pop_back();
        const std::string windows_tree =
            windows_input.substr(0, windows_input.rfind('\\')) + "\\TREE";
        for (const char* company : {"001", "002", "003"}) {
            fs::create_directories(tree / company);
            for (const auto& e : fs::directory_iterator(input)) {
                if (e.is_regular_file())
                    fs::copy_file(e.path(), tree / company / e.path().filename());
            }
        }
        std::vector<std::string> batch = {(Bin() / "xfr760-admin").string(), "batch", "--all",
                                          "--"};
        const auto& args = json.members.at("args").items;
        for (std::size_t i = 0; i < args.size(); ++i) {
            batch.push_back(i == 2 ? windows_tree : args[i].text);
        }
        SpawnResult batched = Run(batch, env);
        EXPECT_EQ(batched.status, 0) << batched.out << batched.err;
        for (const char* row : {"\n    001 ", "\n    002 ", "\n    003 "}) {
            EXPECT_NE(batched.out.find(row), std::string::npos) << row << "\n" << batched.out;
        }
        EXPECT_EQ(batched.out.find("     1\n"), std::string::npos) << batched.out;
    }

    TempDir scratch;
};

TEST_F(InstalledTree, CmakeInstallLaysOutAWorkingInstallation) {
    SpawnResult installed = SpawnProgram(
        Streams(), {XFR760_CMAKE_COMMAND, "--install", XFR760_BINARY_DIR, "--prefix", "/usr"},
        {{"PATH", "/usr/bin:/bin"}, {"DESTDIR", Root().string()}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ExpectLayout();
    ExpectSampleRunAndCheck();

    // The sample came from the sources installed beside the program: without
    // them the installed tool finds none.
    fs::rename(Share() / "xfr760" / "sample", Share() / "xfr760" / "moved");
    SpawnResult none =
        Run({(Bin() / "xfr760-admin").string(), "sample", (scratch.path() / "s2").string()});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("were not found"), std::string::npos) << none.err;
}

TEST_F(InstalledTree, TheDebianPackageHoldsAWorkingInstallation) {
    fs::path deb;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(XFR760_BINARY_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("xfr760_", 0) == 0 && e.path().extension() == ".deb") deb = e.path();
    }
    if (deb.empty()) {
        GTEST_SKIP() << "no package in " << XFR760_BINARY_DIR
                     << " (scripts/test builds it: cd build && cpack -G DEB)";
    }
    SpawnResult fields = SpawnProgram(Streams(), {"/usr/bin/dpkg-deb", "--field", deb.string()},
                                      {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: xfr760\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Depends: "), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("libsqlite3"), std::string::npos) << fields.out;

    SpawnResult unpacked =
        SpawnProgram(Streams(), {"/usr/bin/dpkg-deb", "-x", deb.string(), Root().string()},
                     {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    ExpectLayout();
    ExpectSampleRunAndCheck();
}

}  // namespace
