// The plain SQLite floor of a transfer run, the yardstick of bench/run_firm.sh:
// the least work any run on SQLite has to do for the same input. It reads the
// exports of an input folder in the run's order and, for every input record,
// reads and rewrites the record's section record in the SQLite file of the
// export's archive, then reads and rewrites the return's status record in the
// status file: one file per archive, WAL, synchronous=NORMAL, one transaction
// per input record in each file, statements prepared once.
//
//   sqlite_floor INPUT_FOLDER WORK_FOLDER
//
// A run on an empty WORK_FOLDER inserts every record (a first run); a run on
// the files a previous run left updates them (a second run). Prints one line:
// "records N cpu_s S rec/cpu_s R" (user + system CPU of the process).
#include <sqlite3.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The exports in the order the run reads them.
constexpr std::array<const char*, 22> kExports{
    "760-ANA", "RF-QUA",  "IC-SOC",  "IC2-SOC", "ACP-SOC",  "ACF-SOC",  "EC-SOC",  "RN-OPE",
    "RD-ENTI", "RE-ENTI", "RG-ENTI", "IE-ENTI", "ACP-ENTI", "ACF-ENTI", "EC-ENTI", "IR-PUBBL",
    "RF-ALTA", "RF-EROG", "RN-ACC",  "IS-QUA",  "RX-QUA",   "IS-EXP"};

// The return status record: as long as the run's (archive 88).
constexpr std::size_t kStatusLength = 3600;

[[noreturn]] void Fail(sqlite3* db, const char* what) {
    std::fprintf(stderr, "sqlite_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    std::exit(1);
}

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            Fail(db, sql);
        }
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
};

// One archive's file: a table of records by key, and its four statements.
class ArchiveFile {
  public:
    explicit ArchiveFile(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            Fail(db_, path.c_str());
        }
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("CREATE TABLE IF NOT EXISTS r(k BLOB PRIMARY KEY, data BLOB NOT NULL)");
        begin_ = std::make_unique<Stmt>(db_, "BEGIN IMMEDIATE");
        commit_ = std::make_unique<Stmt>(db_, "COMMIT");
        read_ = std::make_unique<Stmt>(db_, "SELECT data FROM r WHERE k = ?1");
        write_ = std::make_unique<Stmt>(db_, "INSERT OR REPLACE INTO r(k, data) VALUES(?1, ?2)");
    }
    ~ArchiveFile() {
        begin_.reset();
        commit_.reset();
        read_.reset();
        write_.reset();
        sqlite3_close(db_);
    }

    // Reads the record of `key` into `record` (left as it is when there is
    // none), lets `change` change it and writes it back, in one transaction.
    template <typename Change>
    void ReadAndRewrite(std::string_view key, std::string& record, Change change) {
        Step(begin_->s);
        sqlite3_bind_blob(read_->s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(read_->s) == SQLITE_ROW) {
            const void* p = sqlite3_column_blob(read_->s, 0);
            record.assign(static_cast<const char*>(p),
                          static_cast<std::size_t>(sqlite3_column_bytes(read_->s, 0)));
        }
        sqlite3_reset(read_->s);
        change(record);
        sqlite3_bind_blob(write_->s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(write_->s, 2, record.data(), static_cast<int>(record.size()),
                          SQLITE_STATIC);
        Step(write_->s);
        Step(commit_->s);
    }

  private:
    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, sql);
    }
    void Step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(db_, "step");
    }
    sqlite3* db_ = nullptr;
    std::unique_ptr<Stmt> begin_, commit_, read_, write_;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sqlite_floor INPUT_FOLDER WORK_FOLDER\n");
        return 2;
    }
    const std::string input = argv[1], work = argv[2];
    ArchiveFile status(work + "/status.db");
    long records = 0;
    std::string section_record, status_record;
    for (const char* name : kExports) {
        std::ifstream in(input + "/" + name, std::ios::binary);
        if (!in) continue;
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const std::size_t line = bytes.find("\r\n");
        if (line == std::string::npos) continue;
        const std::size_t length = line + 2;
        ArchiveFile section(work + "/" + name + ".db");
        for (std::size_t at = 0; at + length <= bytes.size(); at += length) {
            const std::string_view record(bytes.data() + at, line);
            // The return's identity: fiscal code, its suffix, the period, the
            // declaration type and the subject (columns 4 to 34).
            const std::string_view key = record.substr(3, 31);
            section.ReadAndRewrite(key, section_record, [&](std::string& r) { r = record; });
            status.ReadAndRewrite(key, status_record, [&](std::string& r) {
                r.resize(kStatusLength, ' ');
                std::memcpy(&r[0], name, std::strlen(name));  // the section's flag and stamp
            });
            ++records;
        }
    }
    const double cpu = CpuSeconds();
    std::printf("records %ld cpu_s %.2f rec/cpu_s %.0f\n", records, cpu,
                cpu > 0 ? static_cast<double>(records) / cpu : 0.0);
    return 0;
}
