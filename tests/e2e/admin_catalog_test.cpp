// xfr760-admin catalog on real files: the sample catalogue is built, read back
// as sources and compared with the sample; check passes on the sample and
// names the problem of a spoiled copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "run/startup_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kAdmin = fs::path(XFR760_BINARY_DIR) / "bin" / "xfr760-admin";
const fs::path kSample = fs::path(XFR760_SOURCE_DIR) / "sample" / "catalog";

struct AdminRun {
    int code;
    std::string output;  // standard output and standard error
};

AdminRun Admin(const std::string& args) {
    // The binary path is wrapped in single quotes while `args` is passed to the shell as written,
    // so callers quote each path argument themselves; `2>&1` merges standard error into the
    // captured output, which is why `output` holds both streams.
    const std::string cmd = "'" + kAdmin.string() + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    AdminRun r{-1, ""};
    if (p == nullptr) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = pclose(p);
    // The exit code is taken only when the process exited normally; a signal, like a failed
    // `popen`, leaves `code` at -1, which never matches the 0, 1 or 2 the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

using xfr::platform::test_support::TempDir;

// A source file without comments and blank lines, blanks collapsed. Field
// names and the overlap mark are not kept in the catalogue files, so layouts
// are compared without them.
std::string Normal(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // Skips empty lines and any line whose first word starts with '#', so comments count only
        // at the start of a line.
        if (w.empty() || w[0][0] == '#') continue;
        // A field line with at least eight words is cut to eight and its eighth word set to "-",
        // so trailing words and whatever the sample holds in that column do not affect the
        // comparison; shorter field lines are kept whole.
        if (w[0] == "field" && w.size() >= 8) {
            w.resize(8);
            w[7] = "-";
        }
        // Joins the words with single spaces, so differences in spacing or tabs between sample and
        // dump are ignored.
        for (std::size_t i = 0; i < w.size(); ++i) out << (i ? " " : "") << w[i];
        out << "\n";
    }
    return out.str();
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    // Only the first occurrence is replaced; if `what` is absent the text comes back unchanged,
    // and the spoiled case would then find no problem and fail on the exit status.
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AdminCatalog, BuildThenDumpGivesBackTheSample) {
    ASSERT_TRUE(fs::exists(kAdmin)) << kAdmin;
    TempDir out, dump;
    AdminRun b = Admin("catalog build '" + kSample.string() + "' '" + out.path().string() + "'");
    ASSERT_EQ(b.code, 0) << b.output;
    // Each of these twelve files must be written by the build; a missing one is reported by name
    // without stopping the test.
    for (const char* f : {"VET_760.TAB", "ILI_760.TAB", "FIL_760.BTR", "IND_760.BTR", "TAB_760.BTR",
                          "CMB_760.BTR", "VET_TCO.TAB", "ILI_TCO.TAB", "FIL_TCO.BTR", "IND_TCO.BTR",
                          "TAB_TCO.BTR", "MSGTAB.BTR"}) {
        EXPECT_TRUE(fs::exists(out.path() / f)) << f;
    }
    AdminRun d = Admin("catalog dump '" + out.path().string() + "' '" + dump.path().string() + "'");
    ASSERT_EQ(d.code, 0) << d.output;

    int compared = 0;
    for (const auto& e : fs::recursive_directory_iterator(kSample)) {
        const fs::path rel = fs::relative(e.path(), kSample);
        // Skips folders, non-.txt files and a top-level required.txt, whose first path component
        // is the file itself.
        if (!e.is_regular_file() || e.path().extension() != ".txt" ||
            rel.begin()->string() == "required.txt")
            continue;
        // Only paths containing "layouts" and the files.txt, keys.txt and combos.txt files are
        // compared; other .txt sources are not expected back from the dump.
        if (rel.string().find("layouts") == std::string::npos && rel.filename() != "files.txt" &&
            rel.filename() != "keys.txt" && rel.filename() != "combos.txt")
            continue;
        SCOPED_TRACE(rel.string());
        ASSERT_TRUE(fs::exists(dump.path() / rel));
        EXPECT_EQ(Normal(e.path()), Normal(dump.path() / rel));
        ++compared;
    }
    // Guards against the loop passing vacuously, for example if the filters above stop matching
    // the sample's layout files.
    EXPECT_GT(compared, 90);
    // messages.txt lies beside the catalog folder in the sample but at the top of the dump folder.
    EXPECT_EQ(Normal(kSample.parent_path() / "messages.txt"), Normal(dump.path() / "messages.txt"));

    // Without a target folder the sources go to standard output.
    AdminRun p = Admin("catalog dump '" + out.path().string() + "'");
    EXPECT_EQ(p.code, 0);
    // On standard output each source is introduced by "=== " and its path relative to the dump
    // root.
    EXPECT_THAT(p.output, HasSubstr("=== 760/layouts/0001.txt\ntable 1 file 1 parent 0"));
}

// Copies the sample and applies `edit` to one of its files.
fs::path SpoiledCopy(const TempDir& dir, const std::string& file,
                     const std::function<std::string(std::string)>& edit) {
    const fs::path src = dir.path() / "catalog";
    fs::copy(kSample, src, fs::copy_options::recursive);
    // messages.txt is copied beside the copied catalog folder, mirroring the sample's arrangement.
    fs::copy_file(kSample.parent_path() / "messages.txt", dir.path() / "messages.txt");
    const std::string text = edit(Slurp(src / file));
    // Truncates and rewrites the copied file with the edited text, leaving the original sample
    // untouched.
    std::ofstream(src / file, std::ios::trunc) << text;
    return src;
}

TEST(AdminCatalog, CheckPassesOnTheSampleAndNamesEachProblem) {
    AdminRun ok = Admin("catalog check '" + kSample.string() + "'");
    EXPECT_EQ(ok.code, 0) << ok.output;
    EXPECT_THAT(ok.output, HasSubstr("no problems"));

    struct Case {
        const char* what;
        const char* file;
        std::function<std::string(std::string)> edit;
        const char* line;
    } cases[] = {
        {"overlapping field", "760/layouts/0088.txt",
         [](std::string t) { return Replaced(t, "\nfield 474 3304 ", "\nfield 474 3302 "); },
         "0088.txt:475: layout 88 (760): field 474 (bytes 1652-1653) overlaps field 473"},
        {"segment outside its record", "760/keys.txt",
         [](std::string t) {
             // Moves segment 1 of key 1 to position 2499, which the expected message reports as
             // bytes 2499-2502, beyond the record of file 1.
             return Replaced(t, "seg 1 1 1 pos 13 len 4", "seg 1 1 1 pos 2499 len 4");
         },
         "segment 1 of key 1 of file 1: bytes 2499-2502 lie beyond the record of the file"},
        {"layout defined twice", "TCO/layouts/0955.txt",
         [](std::string t) { return Replaced(t, "table 955 ", "table 100 "); },
         "layout 100 is defined twice"},
    };
    // Each case gets its own temporary folder, so one spoiled file never affects another case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path src = SpoiledCopy(dir, c.file, c.edit);
        AdminRun r = Admin("catalog check '" + src.string() + "'");
        // Exit status 1 means the catalogue was checked and found faulty, distinct from 2 for an
        // unknown subcommand below.
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.output, HasSubstr(c.line));
    }
    AdminRun bad = Admin("catalog frobnicate");
    EXPECT_EQ(bad.code, 2);
}

}  // namespace
