// xfr760-admin check on a sample installation after a transfer: every item
// holds on the installation as made; each broken item of the table below is
// reported FAILED with its mend, the items that need it are not checked, the
// others still hold, and the exit status is 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/json.hpp"
#include "e2e/sample_runs.hpp"
#include "e2e/spawn.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::platform::test_support::TempDir;
using xfr::testing::Json;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;

const std::vector<std::string> kItems = {"prefix",     "drives",     "registry", "catalogue",
                                         "messages",   "user store", "printer",  "sql",
                                         "free space", "archives"};

// One line of the listing per item: state, what was found, the mend.
struct ItemLine {
    std::string state, what, mend;
};

// The listing's columns: state (7), name (11), text.
std::map<std::string, ItemLine> ParseListing(const std::string& out) {
    // Maps item name to its line; a name seen twice keeps only its last line.
    std::map<std::string, ItemLine> items;
    std::string last;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        // Lines shorter than 20 characters cannot reach the text column and are dropped, so a
        // short summary line such as "every item holds" is never taken for an item.
        if (line.size() < 20) continue;
        const std::string text = line.substr(20);
        // A line starting with 20 spaces continues the previous item; only a continuation starting
        // with "mend: " is kept, and it is ignored if no item line came before it.
        if (line.compare(0, 20, std::string(20, ' ')) == 0) {
            if (!last.empty() && text.rfind("mend: ", 0) == 0) items[last].mend = text.substr(6);
            continue;
        }
        // State is columns 0-6 and name columns 8-18, both trailing-space trimmed; e.g. "FAILED
        // prefix      /x is not a folder" gives state "FAILED", name "prefix", text "/x is not a
        // folder".
        std::string state = line.substr(0, 7), name = line.substr(8, 11);
        while (!state.empty() && state.back() == ' ') state.pop_back();
        while (!name.empty() && name.back() == ' ') name.pop_back();
        items[name] = {state, text, ""};
        last = name;
    }
    return items;
}

class AdminCheck : public ::testing::Test {
  protected:
    // One sample installation with a transfer done, made once for the suite.
    static void SetUpTestSuite() {
        // The fixtures are heap-allocated so they outlive each test and are freed in
        // TearDownTestSuite; if making the sample fails, `made_` stays false.
        origin_ = new TempDir;
        json_ = new Json;
        if (!xfr::testing::MakeSample(origin_->path(), origin_->path() / "s", {"--returns", "2"},
                                      *json_)) {
            return;
        }
        // The transfer runs on a copy in "run", so that folder holds the post-transfer state every
        // test starts from.
        SampleInstallation first =
            xfr::testing::CopySample(*json_, origin_->path() / "s", origin_->path() / "run");
        const SpawnResult run = first.Run();
        EXPECT_EQ(run.status, 0) << run.err;
        // Only a successful transfer marks the suite usable; SetUp then fails every test otherwise
        // instead of checking a half-made installation.
        made_ = run.status == 0;
    }
    static void TearDownTestSuite() {
        delete json_;
        delete origin_;
    }

    void SetUp() override {
        ASSERT_TRUE(made_) << "the sample installation could not be made";
        // Each test copies the post-transfer installation into its own scratch folder, so breaking
        // it never touches the shared origin.
        inst = xfr::testing::CopySample(*json_, origin_->path() / "run", scratch.path() / "s");
    }

    SpawnResult Check(std::vector<std::string> args, std::map<std::string, std::string> env) {
        std::vector<std::string> argv = {xfr::testing::kAdminBinary, "check"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The check runs with the installation's working directory and the given environment,
        // letting a case alter both before the run.
        return xfr::testing::SpawnProgram(inst.Scratch(), argv, env, inst.cwd);
    }

    fs::path DriveX() const { return inst.prefix / "dosdevices" / "x:"; }
    // The year folder for 2020 on drive X:, where the message table and the company archives live.
    fs::path Year() const { return DriveX() / "SUITE" / "2020" / "760-2020"; }

    static TempDir* origin_;
    static Json* json_;
    static bool made_;
    TempDir scratch;
    SampleInstallation inst;
};

TempDir* AdminCheck::origin_ = nullptr;
Json* AdminCheck::json_ = nullptr;
bool AdminCheck::made_ = false;

TEST_F(AdminCheck, EveryItemHoldsOnTheSampleAfterATransfer) {
    const SpawnResult r = Check(inst.args, inst.env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto items = ParseListing(r.out);
    for (const std::string& name : kItems) {
        ASSERT_EQ(items.count(name), 1u) << name << " missing\n" << r.out;
        EXPECT_EQ(items.at(name).state, "ok") << name << ": " << items.at(name).what;
    }
    // Beyond being ok, the archives item must report this exact count and company, so a check that
    // scanned nothing would not pass.
    EXPECT_NE(items.at("archives").what.find("32 archives of company 001 sound"), std::string::npos)
        << items.at("archives").what;
    // The summary appears only on a fully passing listing.
    EXPECT_NE(r.out.find("every item holds"), std::string::npos);
}

// The places of a copy of the sample that the cases break.
struct Places {
    fs::path prefix, cwd, drive_x, year;
};

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

struct BrokenCase {
    const char* name;
    // Breaks the copy of the installation; may change the arguments and the
    // environment of the check.
    std::function<void(const Places& at, Args& args, Env& env)> breaks;
    std::string item;               // the item reported FAILED
    std::string what;               // in its text
    std::string mend;               // in its mend
    // Items depending on the broken one must be SKIPPED; every item not named here and not broken
    // must still be ok.
    std::set<std::string> skipped;  // items not checked for want of it
};

// Overwrites the file with plain text, so it no longer has the record-manager format the archives
// item expects.
void Garble(const fs::path& file) { std::ofstream(file, std::ios::binary) << "not an archive"; }

TEST_F(AdminCheck, EachBrokenItemIsReportedWithItsMend) {
    const std::vector<BrokenCase> cases = {
        {"no prefix",
         [](const Places&, Args& args, Env&) {
             // Prepends the option so it comes before the installation's own arguments.
             args.insert(args.begin(), {"--prefix", "/nonexistent/xfr760"});
         },
         "prefix",
         "is not a folder",
         "XFR760_PREFIX",
         {"drives", "registry", "catalogue", "messages", "user store", "sql", "free space",
          "archives"}},
        {"archive drive not mapped",
         [](const Places& at, Args&, Env&) { fs::remove_all(at.drive_x); },
         "drives",
         "no folder for X:",
         "ln -s",
         {"registry", "catalogue", "messages", "user store", "sql", "free space", "archives"}},
        {"no registry file",
         [](const Places& at, Args&, Env&) { fs::remove(at.prefix / "system.reg"); },
         "registry",
         "system.reg not found",
         "RootPath",
         {"catalogue", "messages", "user store", "sql", "free space", "archives"}},
        {"catalogue vector missing",
         [](const Places& at, Args&, Env&) { fs::remove(at.cwd / "VET_760.TAB"); },
         "catalogue",
         "catalogue 760 cannot be loaded",
         "catalog build",
         {}},
        {"catalogue lacks a place the program addresses",
         [](const Places& at, Args&, Env& env) {
             // The program's list of places, with one that no layout has.
             const fs::path src = at.prefix / "sources";
             // The whole sample source tree is copied under the prefix so that only required.txt
             // differs, and XFR760_SAMPLE_SOURCES points the check at this copy; the added need at
             // position 60000 yields the one reported problem.
             fs::copy(XFR760_SOURCE_DIR "/sample", src, fs::copy_options::recursive);
             std::ofstream(src / "catalog" / "required.txt", std::ios::app)
                 << "need 1 pos 60000 len 4 kind text\n";
             env["XFR760_SAMPLE_SOURCES"] = src.string();
         },
         "catalogue",
         "1 problem(s)",
         "catalog check",
         {}},
        {"message file missing",
         [](const Places& at, Args&, Env&) { fs::remove(at.year / "TABELLE" / "MSGTAB.BTR"); },
         "messages",
         "MSGTAB.BTR not found",
         "install the message file",
         {}},
        {"no access code",
         [](const Places& at, Args&, Env&) { fs::remove(at.prefix / "usermgmt.ini"); },
         "user store",
         "usermgmt.ini non trovato",
         "AccessCode=",
         {"sql"}},
        {"wrong access code",
         [](const Places& at, Args&, Env&) {
             // Replaces the file with a well-formed section using CRLF line ends but an access
             // code other than the one the store was made with.
             std::ofstream(at.prefix / "usermgmt.ini")
                 << "[UserManagement]\r\nAccessCode=000000\r\n";
         },
         "user store",
         "Codice di accesso non valido",
         "access code the store was made with",
         {"sql"}},
        {"no default printer",
         [](const Places&, Args&, Env& env) {
             // With LPDEST gone and CUPS_SERVER pointing at a socket that does not exist, no
             // default printer can be found through either route.
             env.erase("LPDEST");
             env["CUPS_SERVER"] = "/nonexistent/cups.sock";
         },
         "printer",
         "no default printer",
         "lpoptions -d",
         {}},
        {"embedded SQL catalogue missing",
         [](const Places& at, Args&, Env&) {
             fs::remove(at.drive_x / "SUITE" / "QSBD" / "QSBD2004TAB.sqlite");
         },
         "sql",
         "the query failed",
         "ServerConfig.ini",
         {}},
        {"damaged archive",
         [](const Places& at, Args&, Env&) { Garble(at.year / "ARCHIVI" / "001" / "R760001.BTR"); },
         "archives",
         "R760001.BTR (not a record-manager file",
         "xbutil -save",
         {}},
        {"company without a folder",
         [](const Places&, Args& args, Env&) { args[3] = "7"; },
         "archives",
         "for company 007",
         "mkdir",
         {}},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case.
        fs::remove_all(scratch.path() / "s");
        // Reassigning `inst` makes DriveX and Year below refer to the fresh copy.
        inst = xfr::testing::CopySample(*json_, origin_->path() / "run", scratch.path() / "s");
        std::vector<std::string> args = inst.args;
        std::map<std::string, std::string> env = inst.env;
        // Args and env are copies, so a case's changes apply only to this run of the check.
        c.breaks({inst.prefix, inst.cwd, DriveX(), Year()}, args, env);
        const SpawnResult r = Check(args, env);
        // Any FAILED item must make the check exit with status 1.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto items = ParseListing(r.out);
        // Every item must still be listed, whether failed, skipped or ok, so a missing line fails
        // the case.
        for (const std::string& name : kItems) {
            ASSERT_EQ(items.count(name), 1u) << name << " missing\n" << r.out;
            const ItemLine& line = items.at(name);
            if (name == c.item) {
                EXPECT_EQ(line.state, "FAILED") << line.what;
                EXPECT_NE(line.what.find(c.what), std::string::npos) << line.what;
                EXPECT_NE(line.mend.find(c.mend), std::string::npos) << line.mend;
            } else if (c.skipped.count(name)) {
                EXPECT_EQ(line.state, "SKIPPED") << name << ": " << line.what;
            } else {
                EXPECT_EQ(line.state, "ok") << name << ": " << line.what;
            }
        }
    }
}

}  // namespace
