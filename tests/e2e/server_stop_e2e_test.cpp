// The archive server stopped in the middle of a run (pg_ctl stop -m
// immediate, as a crash or a pulled plug stops it), then started again: the
// interrupted run says so once with the record manager's status and ends
// with the status of records not written; what it committed stays and
// verifies, no return is half written; the next run completes the transfer:
// every record reported once, each return created once, the archives those of
// an uninterrupted run. The server is a PostgreSQL instance of the test's own
// (initdb and pg_ctl on a free port of loopback in a temporary folder, as
// scripts/sql-servers starts its servers), never the shared test server; the
// test is skipped when the PostgreSQL server programs are not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sample_runs.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

constexpr int kReturns = 12;

// The folder of PostgreSQL's server programs: PG_BIN, as scripts/sql-servers
// takes it, else Debian's.
fs::path ServerPrograms() {
    const char* bin = std::getenv("PG_BIN");
    return bin && *bin ? fs::path(bin) : fs::path("/usr/lib/postgresql/15/bin");
}

// A port of loopback that nobody listens on.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

// A PostgreSQL instance in a temporary folder, trusting connections of
// loopback, removed at the end. Run as root, its programs run as "nobody"
// (PostgreSQL refuses root).
class PrivateServer {
  public:
    PrivateServer() {
        std::string tmpl = (fs::temp_directory_path() / "xfr760-pg-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755);
        fs::create_directories(dir_ / "spawn");
        for (const char* d : {"data", "socket"}) {
            fs::create_directory(dir_ / d);
            ::chmod((dir_ / d).c_str(), 0700);
        }
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) return;
            for (const char* d : {"data", "socket"}) {
                if (::chown((dir_ / d).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
            }
        }
        port_ = FreePort();
    }
    ~PrivateServer() {
        if (started_) Stop("immediate");
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    static bool Installed() {
        for (const char* p : {"initdb", "pg_ctl", "postgres"}) {
            if (::access((ServerPrograms() / p).c_str(), X_OK) != 0) return false;
        }
        return true;
    }

    // A new cluster, started; false with the reason.
    bool Create(std::string* why) {
        if (dir_.empty() || port_ == 0) {
            *why = "no folder or port for the server";
            return false;
        }
        const SpawnResult r = As({(ServerPrograms() / "initdb").string(), "-D",
                                  (dir_ / "data").string(), "-U", "postgres", "-A", "trust", "-E",
                                  "UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"});
        if (r.status != 0) {
            *why = "initdb: " + r.out + r.err;
            return false;
        }
        return Start(why);
    }

    bool Start(std::string* why) {
        const SpawnResult r =
            As({(ServerPrograms() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l",
                (dir_ / "data" / "log").string(), "-w", "-t", "60", "-o",
                "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                    " -c unix_socket_directories=" + (dir_ / "socket").string() +
                    " -c fsync=off -c shared_buffers=16MB -c max_connections=20",
                "start"});
        started_ = r.status == 0;
        if (!started_) *why = "pg_ctl start: " + r.out + r.err;
        return started_;
    }

    // pg_ctl stop -m `mode`, waiting until the server is gone.
    bool Stop(const char* mode) {
        const SpawnResult r = As({(ServerPrograms() / "pg_ctl").string(), "-D",
                                  (dir_ / "data").string(), "-m", mode, "-w", "stop"});
        if (r.status == 0) started_ = false;
        return r.status == 0;
    }

    std::string Conninfo() const {
        return "host=127.0.0.1 port=" + std::to_string(port_) +
               " user=postgres dbname=postgres connect_timeout=5";
    }

  private:
    SpawnResult As(std::vector<std::string> argv) const {
        if (::geteuid() == 0) {
            for (const char* runuser : {"/usr/sbin/runuser", "/sbin/runuser"}) {
                if (::access(runuser, X_OK) != 0) continue;
                argv.insert(argv.begin(), {runuser, "-u", "nobody", "--"});
                break;
            }
        }
        return xfr::testing::SpawnProgram(dir_ / "spawn", argv,
                                          {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}}, dir_);
    }

    fs::path dir_;
    int port_ = 0;
    bool started_ = false;
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(StoppedServer, ARunWhoseServerStopsIsCompletedByTheNextOnceItIsBack) {
    if (!PrivateServer::Installed()) {
        GTEST_SKIP() << "the PostgreSQL server programs (initdb, pg_ctl, postgres) are not in "
                     << ServerPrograms() << ": install postgresql or set PG_BIN";
    }
    PrivateServer server;
    std::string why;
    ASSERT_TRUE(server.Create(&why)) << why;

    TempPrefix scratch;
    fs::create_directories(scratch.Path() / "gen");
    const std::vector<std::string> firm = {"--returns", std::to_string(kReturns), "--seed", "9"};
    // The uninterrupted run, on local files.
    xfr::testing::Json local_json;
    ASSERT_TRUE(xfr::testing::MakeSample(scratch.Path() / "gen", scratch.Path() / "local", firm,
                                         local_json));
    const SampleInstallation local = xfr::testing::SampleAsMade(local_json);
    SpawnResult r = local.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want_lines = xfr::testing::ReportLines(local.Report(1));
    const ArchiveDump want = xfr::testing::DumpArchives(local);

    // The same firm laid out with its archive drive on the server.
    std::vector<std::string> on_server = firm;
    on_server.insert(on_server.end(), {"--archive-server", server.Conninfo()});
    xfr::testing::Json json;
    ASSERT_TRUE(xfr::testing::MakeSample(scratch.Path() / "gen", scratch.Path() / "server",
                                         on_server, json));
    const SampleInstallation inst = xfr::testing::SampleAsMade(json);
    ASSERT_FALSE(xfr::testing::ServersOf(inst).empty());

    // Once the transfer has written a few report lines, the server stops.
    const pid_t pid = inst.Start();
    ASSERT_GT(pid, 0);
    bool running = true;
    while (xfr::testing::ReportLines(inst.Report(1)).size() < 3) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) {
            running = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(running) << "the run ended before the server could be stopped";
    ASSERT_TRUE(server.Stop("immediate"));
    const SpawnResult stopped = xfr::testing::FinishProgram(inst.Scratch(), pid);
    EXPECT_EQ(stopped.status, 7) << stopped.err;
    EXPECT_EQ(Count(stopped.err, "Il gestore degli archivi non"), 1u) << stopped.err;
    // Its report: a line for every record, in order, the uninterrupted run's
    // up to where the server went away.
    const std::vector<std::string> stopped_lines = xfr::testing::ReportLines(inst.Report(1));
    std::size_t same = 0;
    while (same < stopped_lines.size() && same < want_lines.size() &&
           stopped_lines[same] == want_lines[same]) {
        ++same;
    }
    EXPECT_GE(same, 3u);
    EXPECT_LT(same, want_lines.size()) << "the run went on as if nothing happened";

    ASSERT_TRUE(server.Start(&why)) << why;
    // What the interrupted run committed verifies, and no return is there
    // twice or without its identity.
    EXPECT_EQ(xfr::testing::VerifyArchives(inst), "");
    {
        std::set<std::string> seen;
        for (const std::string& id :
             xfr::testing::ReturnIdentities(xfr::testing::DumpArchives(inst))) {
            EXPECT_NE(id.find_first_not_of(std::string(" \0", 2)), std::string::npos)
                << "a return without identity";
            EXPECT_TRUE(seen.insert(id).second) << "return created twice: " << id;
        }
    }

    r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xfr::testing::ReportLines(inst.Report(1)), want_lines);
    EXPECT_EQ(xfr::testing::VerifyArchives(inst), "");
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst), want), "");
}

}  // namespace
