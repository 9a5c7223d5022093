#pragma once
// Whole sample installations for the end-to-end tests that run several
// xfr760 processes on one firm: the sample made once by xfr760-admin sample,
// copies of it (with its exports), a second workstation sharing the first's
// archive drive, the control reports, and a dump of every archive of the
// company read through the record manager with the fields that hold a time
// or a user name masked, so that two runs can be compared archive by archive,
// wherever the company's archives lie: local files, or an archive drive moved
// to the test server of scripts/sql-servers under the installation's own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/backend.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/pg_connection.hpp"
#include "btrieve/pg_store.hpp"
#include "btrieve/server_copy.hpp"
#include "btrieve/server_settings.hpp"
#include "e2e/json.hpp"
#include "e2e/long_mode.hpp"
#include "e2e/spawn.hpp"
#include "run/startup_fixture.hpp"

namespace xfr::testing {

inline const std::string kAdminBinary = XFR760_BINARY_DIR "/bin/xfr760-admin";
inline const std::string kXfr760Binary = XFR760_BINARY_DIR "/bin/xfr760";
// The test build of xfr760 that stops at XFR760_TEST_KILL_AT (docs/btrieve.md).
inline const std::string kXfr760KillableBinary = XFR760_BINARY_DIR "/bin/xfr760-killable";

// One installation made by (or copied from) xfr760-admin sample.
struct SampleInstallation {
    std::filesystem::path prefix, cwd, input, company, log;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    std::vector<std::string> Argv() const {
        std::vector<std::string> argv = {kXfr760Binary};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::filesystem::path Scratch() const { return prefix / "spawn"; }
    // Starts xfr760 without waiting (standard streams in Scratch()).
    pid_t Start() const { return StartProgram(Scratch(), Argv(), env, cwd); }
    SpawnResult Run() const { return FinishProgram(Scratch(), Start()); }
    std::filesystem::path Report(int user) const {
        std::string n = "00" + std::to_string(user);
        return log / ("IMPOR" + n.substr(n.size() - 3) + ".TXT");
    }
};

// Makes a sample firm in `dir` (a new folder); false, with a failure, when
// the generator fails.
inline bool MakeSample(const std::filesystem::path& scratch, const std::filesystem::path& dir,
                       const std::vector<std::string>& options, Json& json) {
    std::vector<std::string> argv = {kAdminBinary, "sample", dir.string(), "--sources",
                                     XFR760_SOURCE_DIR "/sample"};
    argv.insert(argv.end(), options.begin(), options.end());
    const SpawnResult r =
        SpawnProgram(scratch, argv, {{"PATH", "/usr/bin:/bin"}, {"HOME", scratch.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return false;
    const bool parsed = JsonReader(r.out).Parse(json) && json.kind == Json::kObject;
    EXPECT_TRUE(parsed) << r.out;
    return parsed;
}

// A copy of the installation `json` describes (made with `from`), its host
// paths moved to the copy; the exports are kept.
inline SampleInstallation CopySample(const Json& json, const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    SampleInstallation inst;
    const std::string prefix = json.members.at("prefix").text;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    inst.prefix = to;
    auto moved = [&](const std::string& path) {
        return path.rfind(prefix, 0) == 0 ? to.string() + path.substr(prefix.size()) : path;
    };
    for (const auto& [k, v] : json.members.at("env").members) inst.env[k] = moved(v.text);
    inst.env["PATH"] = "/usr/bin:/bin";
    inst.env["HOME"] = to.string();
    inst.cwd = moved(json.members.at("cwd").text);
    for (const Json& a : json.members.at("args").items) inst.args.push_back(a.text);
    inst.input = moved(json.members.at("input_dir").text);
    inst.company = moved(json.members.at("company_dir").text);
    inst.log = fs::path(moved(json.members.at("report").text)).parent_path();
    fs::create_directories(inst.Scratch());
    return inst;
}

// The installation `json` describes, where xfr760-admin sample made it (an
// installation with its archive drive on a server cannot be copied: the copy
// would name the same files there).
inline SampleInstallation SampleAsMade(const Json& json) {
    SampleInstallation inst;
    inst.prefix = json.members.at("prefix").text;
    for (const auto& [k, v] : json.members.at("env").members) inst.env[k] = v.text;
    inst.env["PATH"] = "/usr/bin:/bin";
    inst.env["HOME"] = inst.prefix.string();
    if (const char* password = std::getenv("PGPASSWORD")) inst.env["PGPASSWORD"] = password;
    inst.cwd = json.members.at("cwd").text;
    for (const Json& a : json.members.at("args").items) inst.args.push_back(a.text);
    inst.input = json.members.at("input_dir").text;
    inst.company = json.members.at("company_dir").text;
    inst.log = std::filesystem::path(json.members.at("report").text).parent_path();
    std::filesystem::create_directories(inst.Scratch());
    return inst;
}

// The second workstation uses the first's archive drive X: (archives, user
// store, LOG folder), as two machines share a network drive; each keeps its
// own prefix (drive mapping, registry, single-instance lock) and exports.
// When the first keeps its archives on a server, the second names the same
// server and installation (its archive-servers.ini).
inline void ShareArchiveDrive(const SampleInstallation& first, SampleInstallation& second) {
    namespace fs = std::filesystem;
    fs::remove_all(second.prefix / "dosdevices" / "x:");
    fs::create_directory_symlink(first.prefix / "dosdevices" / "x:",
                                 second.prefix / "dosdevices" / "x:");
    second.company = first.company;
    second.log = first.log;
    const fs::path servers = first.prefix / btrieve::kArchiveServersFile;
    if (fs::exists(servers)) {
        fs::copy_file(servers, second.prefix / btrieve::kArchiveServersFile,
                      fs::copy_options::overwrite_existing);
        second.env["PGPASSWORD"] = first.env.at("PGPASSWORD");
    }
}

// ---- Archive drives on the test server -------------------------------------

// Moves the installation's archive drive X: to the server of `conninfo` with
// xfr760-admin archive-server (what sample --archive-server does after laying
// the sample out), under a name of its own (its prefix), so that copies of one
// installation never meet there; its runs find the password in PGPASSWORD.
inline bool MoveArchivesToServer(SampleInstallation& inst, const std::string& conninfo) {
    const char* password = std::getenv("PGPASSWORD");
    inst.env["PGPASSWORD"] = password ? password : "";
    if (!btrieve::SetInstallationName(platform::Installation(inst.prefix), inst.prefix.string())) {
        ADD_FAILURE() << "cannot name the installation " << inst.prefix;
        return false;
    }
    const SpawnResult r =
        SpawnProgram(inst.Scratch(), {kAdminBinary, "archive-server", "to", "X", conninfo},
                     {{"PATH", "/usr/bin:/bin"},
                      {"XFR760_PREFIX", inst.prefix.string()},
                      {"PGPASSWORD", inst.env["PGPASSWORD"]}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

// The archive servers of the installation (none for local files).
inline std::vector<btrieve::ArchiveServer> ServersOf(const SampleInstallation& inst) {
    return btrieve::ArchiveServersOf(platform::Installation(inst.prefix));
}

// The server's names of the files directly in the company folder, and their
// host paths.
inline void CompanyFilesOnServer(const SampleInstallation& inst, const btrieve::ArchiveServer& s,
                                 std::vector<std::string>* names, std::vector<std::string>* paths) {
    std::vector<std::string> all;
    std::string why;
    std::string folder = btrieve::ServerName(s, (inst.company / "X").string());
    folder.pop_back();
    EXPECT_EQ(btrieve::ListOnServer(s, folder, &all, &why), 0) << why;
    for (const std::string& name : all) {
        const std::string file = name.substr(folder.size());
        if (file.find('\\') != std::string::npos) continue;  // a folder below
        if (names) names->push_back(name);
        if (paths) paths->push_back((inst.company / file).string());
    }
}

// Removes every file the installation keeps on its servers (a test's own
// installation, at its end).
inline void DropServerArchives(const SampleInstallation& inst) {
    for (const btrieve::ArchiveServer& s : ServersOf(inst)) {
        std::vector<std::string> names;
        std::string why;
        EXPECT_EQ(btrieve::ListOnServer(s, s.name + "\\", &names, &why), 0) << why;
        std::unique_ptr<btrieve::PgConnection> owned;
        ASSERT_EQ(btrieve::PgConnection::Connect(s.conninfo, 10000, &owned, &why), 0) << why;
        for (const std::string& name : names) btrieve::PgStore::Drop(*owned, name);
    }
}

// The body lines of a control report (after the six header lines), each
// without its CR LF.
inline std::vector<std::string> ReportLines(const std::filesystem::path& report) {
    const std::string text = ReadWholeFile(report);
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (int n = 0; at < text.size(); ++n) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (n >= 6) lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The line a record held by another workstation gets instead of `line`: no
// X, and "Altro utente attivo".
inline std::string BusyLine(std::string line) {
    constexpr std::size_t kX = 72;  // the X column, after the section name
    if (line.size() < kX + 58) return line;
    std::string message = "Altro utente attivo";
    message.resize(55, ' ');
    line[kX] = ' ';
    line.replace(kX + 2, 55, message);
    return line;
}

// ---- The archives of a company ---------------------------------------------

// Fields written with the time of the run or the user who ran it: masked
// before two runs' archives are compared (byte offset and length in the
// stored record).
struct MaskedField {
    const char* file;
    std::size_t offset, length;
};
inline constexpr MaskedField kMaskedFields[] = {
    {"R760100.BTR", 310, 8},   // change stamp: date
    {"R760100.BTR", 318, 6},   //   time
    {"R760100.BTR", 324, 10},  //   user alias
    {"R760088.BTR", 1711, 8},  // RX stamp: date
    {"R760088.BTR", 1719, 6},  //   time
    {"R760088.BTR", 1753, 8},  // section stamp: date
    {"R760088.BTR", 1761, 6},  //   time
};

// Every record of every archive file (*.BTR) of a folder, read through the
// record manager in physical order, masked, sorted (a record's position and
// the order of duplicates depend on the order of the writes, not on what
// was written). Empty record list: an existing file without records.
using ArchiveDump = std::map<std::string, std::vector<std::string>>;

// The records of the files `paths` (their file names the dump's names), read
// through `engine`.
inline ArchiveDump DumpFiles(btrieve::Engine& engine, const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    ArchiveDump dump;
    for (const std::string& file : paths) {
        const std::string name = fs::path(file).filename().string();
        char block[btrieve::kPositionBlockSize] = {};
        std::string path = file;
        path.push_back('\0');
        uint32_t length = 0;
        int16_t s = engine.Call(btrieve::kOpOpen, block, nullptr, &length, path.data(),
                                static_cast<uint8_t>(std::min<std::size_t>(path.size(), 255)),
                                btrieve::kOpenReadOnly);
        EXPECT_EQ(s, 0) << name;
        if (s != 0) continue;
        std::vector<std::string>& records = dump[name];
        std::string data(65535, '\0'), key(255, '\0');
        for (uint16_t op = btrieve::kOpStepFirst;; op = btrieve::kOpStepNext) {
            length = static_cast<uint32_t>(data.size());
            s = engine.Call(op, block, data.data(), &length, key.data(), 255, 0);
            if (s != 0) break;
            std::string record = data.substr(0, length);
            for (const MaskedField& m : kMaskedFields) {
                if (name == m.file && record.size() >= m.offset + m.length) {
                    record.replace(m.offset, m.length, std::string(m.length, '#'));
                }
            }
            records.push_back(std::move(record));
        }
        EXPECT_EQ(s, btrieve::kEndOfFile) << name;
        std::sort(records.begin(), records.end());
        length = 0;
        engine.Call(btrieve::kOpClose, block, nullptr, &length, nullptr, 0, 0);
    }
    return dump;
}

inline ArchiveDump DumpArchives(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".BTR") continue;
        paths.push_back(entry.path().string());
    }
    btrieve::Engine engine;
    return DumpFiles(engine, paths);
}

// The host paths of every archive file (*.BTR) of the company, wherever its
// drive lies.
inline std::vector<std::string> ArchivePaths(const SampleInstallation& inst) {
    std::vector<std::string> paths;
    const std::vector<btrieve::ArchiveServer> servers = ServersOf(inst);
    if (servers.empty()) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(inst.company, ec)) {
            paths.push_back(entry.path().string());
        }
    } else {
        CompanyFilesOnServer(inst, servers.front(), nullptr, &paths);
    }
    std::erase_if(paths, [](const std::string& p) { return !p.ends_with(".BTR"); });
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The company's archives, read through a record manager that reaches its
// drive where the installation keeps it.
inline ArchiveDump DumpArchives(const SampleInstallation& inst) {
    btrieve::EngineOptions o;
    o.archive_servers = ServersOf(inst);
    btrieve::Engine engine(o);
    return DumpFiles(engine, ArchivePaths(inst));
}

// The integrity check of every archive file of the company (what xbutil
// -verify checks), wherever it lies: the report of those that fail.
inline std::string VerifyArchives(const SampleInstallation& inst) {
    std::string problems;
    const std::vector<btrieve::ArchiveServer> servers = ServersOf(inst);
    if (!servers.empty()) {
        std::vector<std::string> names;
        CompanyFilesOnServer(inst, servers.front(), &names, nullptr);
        std::erase_if(names, [](const std::string& p) { return !p.ends_with(".BTR"); });
        const int16_t s = btrieve::VerifyOnServer(servers.front(), names, &problems);
        return s == btrieve::kOk ? problems : "status " + std::to_string(s) + "\n" + problems;
    }
    for (const std::string& path : ArchivePaths(inst)) {
        std::string report;
        const int16_t s = btrieve::VerifyFile(path, &report);
        if (s != btrieve::kOk) {
            problems += std::filesystem::path(path).filename().string() + ": status " +
                        std::to_string(s) + "\n" + report;
        }
    }
    return problems;
}

// Where two records differ: the head of the record (its key, which names
// the return), then each run of differing bytes as its offset (from 0) and
// length, with both texts (bytes outside printable ASCII in hex), at most
// twelve runs.
inline std::string ByteDifferences(const std::string& got, const std::string& want) {
    auto shown = [](const std::string& bytes) {
        std::string out;
        char hex[8];
        for (unsigned char c : bytes) {
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(static_cast<char>(c));
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
        return out;
    };
    std::string out = "head \"" + shown(got.substr(0, 24)) + "\"; ";
    if (got.size() != want.size()) {
        out += "length " + std::to_string(got.size()) + ", " + std::to_string(want.size()) +
               " expected; ";
    }
    const std::size_t n = std::min(got.size(), want.size());
    int runs = 0;
    for (std::size_t i = 0; i < n && runs < 12;) {
        if (got[i] == want[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && got[j] != want[j]) ++j;
        out += "at " + std::to_string(i) + " (" + std::to_string(j - i) + "): \"" +
               shown(got.substr(i, j - i)) + "\" expected \"" + shown(want.substr(i, j - i)) +
               "\"; ";
        ++runs;
        i = j;
    }
    return out;
}

// What differs between two dumps, one line per file (empty: equal), with the
// bytes that differ in the first record that does.
inline std::string DumpDifferences(const ArchiveDump& got, const ArchiveDump& want) {
    std::string out;
    for (const auto& [name, records] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            out += name + ": missing\n";
        } else if (it->second != records) {
            std::size_t first = 0;
            while (first < records.size() && first < it->second.size() &&
                   records[first] == it->second[first]) {
                ++first;
            }
            out += name + ": " + std::to_string(it->second.size()) + " records, " +
                   std::to_string(records.size()) +
                   " expected; first difference at sorted record " + std::to_string(first) + "\n";
            if (first < records.size() && first < it->second.size()) {
                out += "  " + ByteDifferences(it->second[first], records[first]) + "\n";
            }
        }
    }
    for (const auto& [name, records] : got) {
        if (want.count(name) == 0) out += name + ": not expected\n";
    }
    return out;
}

// The identities (bytes 57-73) of the returns archive's records.
inline std::vector<std::string> ReturnIdentities(const ArchiveDump& dump) {
    std::vector<std::string> ids;
    auto it = dump.find("R760001.BTR");
    if (it == dump.end()) return ids;
    for (const std::string& r : it->second) ids.push_back(r.substr(56, 17));
    return ids;
}

}  // namespace xfr::testing
