// A company's archives on a PostgreSQL server (the archive drive moved there
// by xfr760-admin sample --archive-server): the run gives the control report
// (apart from its date and time) and the archives (time stamps masked) of the
// same run on local files; a server that refuses the login stops the run
// before any record is read; a server stopped in the middle of a run leaves
// no half return, and the next run completes the transfer; the drive comes
// back to local files record for record. Needs the test server of
// scripts/sql-servers (XFR760_PG_*); skipped without it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "btrieve/pg_connection.hpp"
#include "btrieve/server_copy.hpp"
#include "btrieve/server_settings.hpp"
#include "e2e/sample_runs.hpp"
#include "platform/installation.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

constexpr int kReturns = 8;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Conninfo() {
    if (Env("XFR760_PG_HOST").empty() || Env("XFR760_PG_PASSWORD").empty()) return {};
    return "host=" + Env("XFR760_PG_HOST") + " port=" + Env("XFR760_PG_PORT") +
           " user=" + Env("XFR760_PG_USER") + " dbname=BZSTUDIO-" + Env("XFR760_SQL_OFFICE") +
           " connect_timeout=5";
}

// The sample firm, made with its archive drive on the server (or local).
bool Make(const fs::path& scratch, const fs::path& dir, bool on_server, xfr::testing::Json& json) {
    std::vector<std::string> argv = {xfr::testing::kAdminBinary,
                                     "sample",
                                     dir.string(),
                                     "--sources",
                                     XFR760_SOURCE_DIR "/sample",
                                     "--returns",
                                     std::to_string(kReturns),
                                     "--seed",
                                     "5"};
    if (on_server) {
        argv.push_back("--archive-server");
        argv.push_back(Conninfo());
    }
    const SpawnResult r = xfr::testing::SpawnProgram(scratch, argv,
                                                     {{"PATH", "/usr/bin:/bin"},
                                                      {"HOME", scratch.string()},
                                                      {"PGPASSWORD", Env("XFR760_PG_PASSWORD")}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 && xfr::testing::JsonReader(r.out).Parse(json);
}

// The records of `paths` read through `engine` in physical order, masked and
// sorted as xfr::testing::DumpArchives does for a folder.
ArchiveDump DumpFiles(xfr::btrieve::Engine& engine, const std::vector<std::string>& paths) {
    namespace bt = xfr::btrieve;
    ArchiveDump dump;
    for (const std::string& p : paths) {
        const std::string name = fs::path(p).filename().string();
        char block[bt::kPositionBlockSize] = {};
        std::string key = p;
        key.push_back('\0');
        uint32_t length = 0;
        int16_t s = engine.Call(bt::kOpOpen, block, nullptr, &length, key.data(),
                                static_cast<uint8_t>(std::min<std::size_t>(key.size(), 255)),
                                bt::kOpenReadOnly);
        EXPECT_EQ(s, 0) << name;
        if (s != 0) continue;
        std::vector<std::string>& records = dump[name];
        std::string data(65535, '\0'), k(255, '\0');
        for (uint16_t op = bt::kOpStepFirst;; op = bt::kOpStepNext) {
            length = static_cast<uint32_t>(data.size());
            s = engine.Call(op, block, data.data(), &length, k.data(), 255, 0);
            if (s != 0) break;
            std::string record = data.substr(0, length);
            for (const xfr::testing::MaskedField& m : xfr::testing::kMaskedFields) {
                if (name == m.file && record.size() >= m.offset + m.length) {
                    record.replace(m.offset, m.length, std::string(m.length, '#'));
                }
            }
            records.push_back(std::move(record));
        }
        EXPECT_EQ(s, bt::kEndOfFile) << name;
        std::sort(records.begin(), records.end());
        length = 0;
        engine.Call(bt::kOpClose, block, nullptr, &length, nullptr, 0, 0);
    }
    return dump;
}

// Every archive of the company as the record manager of the installation
// reads it, wherever the drive lies.
ArchiveDump DumpCompany(const SampleInstallation& inst) {
    const xfr::platform::Installation installation(inst.prefix);
    const auto servers = xfr::btrieve::ArchiveServersOf(installation);
    if (servers.empty()) return xfr::testing::DumpArchives(inst.company);
    // The names the server holds under the company folder, dumped through
    // an engine that reaches them at their host paths.
    std::vector<std::string> names;
    std::string why;
    const std::string folder = xfr::btrieve::ServerName(servers.front(), inst.company / "X");
    EXPECT_EQ(xfr::btrieve::ListOnServer(servers.front(), folder.substr(0, folder.size() - 1),
                                         &names, &why),
              0)
        << why;
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        const std::string file = name.substr(folder.size() - 1);
        if (file.find('\\') != std::string::npos) continue;  // a folder below
        paths.push_back((inst.company / file).string());
    }
    xfr::btrieve::EngineOptions o;
    o.archive_servers = servers;
    xfr::btrieve::Engine engine(o);
    return DumpFiles(engine, paths);
}

class ServerArchives : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (Conninfo().empty()) return;
        setenv("PGPASSWORD", Env("XFR760_PG_PASSWORD").c_str(), 1);
        root_ = new TempPrefix;
        local_json_ = new xfr::testing::Json;
        server_json_ = new xfr::testing::Json;
        fs::create_directories(root_->Path() / "gen");
        ASSERT_TRUE(Make(root_->Path() / "gen", root_->Path() / "local", false, *local_json_));
        ASSERT_TRUE(Make(root_->Path() / "gen", root_->Path() / "server", true, *server_json_));
        SampleInstallation local = xfr::testing::CopySample(*local_json_, root_->Path() / "local",
                                                            root_->Path() / "local-run");
        const SpawnResult r = local.Run();
        ASSERT_EQ(r.status, 0) << r.err;
        local_lines_ = new std::vector<std::string>(xfr::testing::ReportLines(local.Report(1)));
        local_dump_ = new ArchiveDump(xfr::testing::DumpArchives(local.company));
    }
    static void TearDownTestSuite() {
        delete local_lines_;
        delete local_dump_;
        delete local_json_;
        delete server_json_;
        delete root_;
    }
    void SetUp() override {
        if (Conninfo().empty()) {
            GTEST_SKIP() << "no PostgreSQL test server (XFR760_PG_*): run scripts/test";
        }
    }
    // The server sample itself (its archives are the server's, whatever the copy).
    static SampleInstallation ServerSample() { return ServerSample(*server_json_); }
    static SampleInstallation ServerSample(const xfr::testing::Json& json) {
        SampleInstallation inst;
        inst.prefix = json.members.at("prefix").text;
        for (const auto& [k, v] : json.members.at("env").members) inst.env[k] = v.text;
        inst.env["PATH"] = "/usr/bin:/bin";
        inst.env["HOME"] = inst.prefix.string();
        inst.env["PGPASSWORD"] = Env("XFR760_PG_PASSWORD");
        inst.cwd = json.members.at("cwd").text;
        for (const xfr::testing::Json& a : json.members.at("args").items)
            inst.args.push_back(a.text);
        inst.input = json.members.at("input_dir").text;
        inst.company = json.members.at("company_dir").text;
        inst.log = fs::path(json.members.at("report").text).parent_path();
        fs::create_directories(inst.Scratch());
        return inst;
    }

    static inline TempPrefix* root_ = nullptr;
    static inline xfr::testing::Json* local_json_ = nullptr;
    static inline xfr::testing::Json* server_json_ = nullptr;
    static inline std::vector<std::string>* local_lines_ = nullptr;
    static inline ArchiveDump* local_dump_ = nullptr;
};

TEST_F(ServerArchives, TheRunGivesTheReportAndArchivesOfARunOnLocalFiles) {
    SampleInstallation inst = ServerSample();
    // A wrong password: the run stops before it reads any record.
    {
        SampleInstallation refused = inst;
        refused.env["PGPASSWORD"] = "wrong";
        const SpawnResult r = refused.Run();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Server degli archivi non disponibile (stato 20)"), std::string::npos)
            << r.err;
        EXPECT_TRUE(xfr::testing::ReportLines(inst.Report(1)).empty());
    }
    const SpawnResult r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xfr::testing::ReportLines(inst.Report(1)), *local_lines_);
    EXPECT_EQ(xfr::testing::DumpDifferences(DumpCompany(inst), *local_dump_), "");
    EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR")) << "the archives are the server's";

    // Back to local files: the same archives, read from the folder.
    const SpawnResult back = xfr::testing::SpawnProgram(
        inst.Scratch(), {xfr::testing::kAdminBinary, "archive-server", "back", "X"},
        {{"PATH", "/usr/bin:/bin"},
         {"XFR760_PREFIX", inst.prefix.string()},
         {"PGPASSWORD", Env("XFR760_PG_PASSWORD")}});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(fs::exists(inst.company / "R760001.BTR"));
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), *local_dump_),
              "");
}

// The server drops the run's connection in the middle of its transfer (as a
// server stopped or restarted does): the run shows the record manager's
// status once, goes on with report lines, and ends with the status of records
// not written; nothing half written stays: the next run completes the
// transfer, with the report and archives of two runs on local files.
TEST_F(ServerArchives, ARunWhoseServerGoesAwayIsCompletedByTheNext) {
    const SpawnResult local_second = [&] {
        SampleInstallation twin = xfr::testing::CopySample(*local_json_, root_->Path() / "local",
                                                           root_->Path() / "local-twice");
        EXPECT_EQ(twin.Run().status, 0);
        return twin.Run();
    }();
    ASSERT_EQ(local_second.status, 0) << local_second.err;

    // A second server installation, with its own name on the server.
    xfr::testing::Json json;
    ASSERT_TRUE(Make(root_->Path() / "gen", root_->Path() / "server-dropped", true, json));
    SampleInstallation inst = ServerSample(json);
    const std::string app = "xfr760-dropped-" + std::to_string(::getpid());
    {
        // The run's connection carries a name the test can find it by.
        const fs::path ini = inst.prefix / "archive-servers.ini";
        std::string text = xfr::testing::ReadWholeFile(ini);
        const std::size_t at = text.find("X=");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = text.find_first_of("\r\n", at);
        text.insert(end == std::string::npos ? text.size() : end, " application_name=" + app);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    }
    const pid_t pid = inst.Start();
    // Once the transfer has written some report lines, the server lets go.
    for (int i = 0; i < 3000; ++i) {
        if (xfr::testing::ReportLines(inst.Report(1)).size() >= 3) break;
        if (::waitpid(pid, nullptr, WNOHANG) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::unique_ptr<xfr::btrieve::PgConnection> admin;
        std::string why;
        ASSERT_EQ(xfr::btrieve::PgConnection::Connect(Conninfo(), 1000, &admin, &why), 0) << why;
        ASSERT_EQ(admin->Simple("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                " WHERE application_name = '" +
                                app + "'"),
                  0)
            << admin->LastError();
    }
    const SpawnResult dropped = xfr::testing::FinishProgram(inst.Scratch(), pid);
    if (dropped.status != 0) {
        EXPECT_EQ(dropped.status, 7) << dropped.err;
        EXPECT_NE(dropped.err.find("Il gestore degli archivi non"), std::string::npos)
            << dropped.err;
    }
    const SpawnResult next = inst.Run();
    ASSERT_EQ(next.status, 0) << next.err;
    const fs::path twin_log =
        fs::path(root_->Path() / "local-twice") /
        fs::relative(fs::path(local_json_->members.at("report").text).parent_path(),
                     local_json_->members.at("prefix").text);
    EXPECT_EQ(xfr::testing::ReportLines(inst.Report(1)),
              xfr::testing::ReportLines(twin_log / "IMPOR001.TXT"));
    const fs::path twin_company =
        fs::path(root_->Path() / "local-twice") /
        fs::relative(fs::path(local_json_->members.at("company_dir").text),
                     local_json_->members.at("prefix").text);
    EXPECT_EQ(
        xfr::testing::DumpDifferences(DumpCompany(inst), xfr::testing::DumpArchives(twin_company)),
        "");
}

}  // namespace
