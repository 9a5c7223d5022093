// Record manager against raw SQLite. Every engine benchmark is followed by
// the same work done directly through SQLite on the same data (a table of
// records with an index on the normalised key bytes, WAL journal,
// synchronous=NORMAL), timed over the same number of operations; the
// counter "vs_sqlite" is engine time / SQLite time. Both are measured in
// CPU time of the thread (engine_ns, sqlite_ns), which stays meaningful on a
// shared, loaded machine; the Time column is wall-clock time.
//
//   bench_btrieve --benchmark_min_time=0.2
//
// The BM_Server* cases put the file on a PostgreSQL server and set the record
// manager beside raw libpq (a prepared statement on a table of the same shape,
// bytea key with a unique index); they measure wall-clock time (the server's
// work is another process's CPU): engine_us, libpq_us and vs_libpq. The server
// is XFR760_BENCH_CONNINFO, else the test servers' XFR760_PG_* (password in
// XFR760_PG_PASSWORD or ~/.pgpass); without either they are skipped.
//
//   eval "$(scripts/sql-servers start)"; bench_btrieve --benchmark_filter=Server
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"

namespace bt = xfr::btrieve;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 100000;
constexpr int kRecordLength = 64;
constexpr int kKeyLength = 14;  // 10-byte code + 4-byte integer

constexpr int kSearchRecords = 2000;
constexpr int kSearchProbes = 3000;
constexpr int kSearchKeyLength = 51;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_btrieve: %s\n", what.c_str());
        std::exit(1);
    }
}

// Record i: code "C000000123" (10 bytes), int32 i*7, filler.
std::string Record(int i, char filler = 'x') {
    char code[16];
    std::snprintf(code, sizeof code, "C%09d", i);
    std::string rec(code, 10);
    int32_t n = i * 7;
    for (int b = 0; b < 4; ++b) rec.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    rec.resize(kRecordLength, filler);
    return rec;
}

std::string KeyOf(const std::string& rec) { return rec.substr(0, kKeyLength); }

// The key bytes as SQLite compares them: the code as is, the integer
// big-endian with the sign bit flipped.
std::string Normalised(const std::string& key) {
    std::string out = key.substr(0, 10);
    uint32_t n = 0;
    for (int b = 0; b < 4; ++b)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(key[10 + b])) << (8 * b);
    n ^= 0x80000000u;
    for (int b = 3; b >= 0; --b) out.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    return out;
}

std::string SearchRecord(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "RSSMRA%010dX%08d", i, i * 3);
    std::string rec(buf);
    rec.resize(kSearchKeyLength, ' ');
    rec.resize(120, '.');
    return rec;
}

std::string SearchMiss(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "VRDLGU%010dY%08d", i, i);
    std::string key(buf);
    key.resize(kSearchKeyLength, ' ');
    return key;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "bench-btrieve-XXXXXX").string();
        Check(mkdtemp(tmpl.data()) != nullptr, "cannot make a temporary folder");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// One open engine file.
class EngineFile {
  public:
    EngineFile(bt::Engine& engine, const std::string& path) : engine_(engine) {
        std::string key = path + '\0';
        uint32_t len = 0;
        Check(engine_.Call(bt::kOpOpen, pos_, nullptr, &len, key.data(),
                           static_cast<uint8_t>(key.size()), 0) == 0,
              "open " + path);
    }
    ~EngineFile() {
        uint32_t len = 0;
        engine_.Call(bt::kOpClose, pos_, nullptr, &len, nullptr, 0, 0);
    }
    int16_t Call(uint16_t op, std::string& data, std::string& key, int8_t key_number = 0) {
        uint32_t len = static_cast<uint32_t>(data.size());
        return engine_.Call(op, pos_, data.data(), &len, key.data(),
                            static_cast<uint8_t>(key.size()), key_number);
    }

    const void* block() const { return pos_; }

  private:
    bt::Engine& engine_;
    char pos_[bt::kPositionBlockSize] = {};
};

void CreateEngineFile(bt::Engine& engine, const std::string& path, uint16_t record_length,
                      std::vector<bt::SegmentSpec> segments) {
    bt::FileSpec spec;
    spec.record_length = record_length;
    spec.page_size = 4096;
    bt::KeySpec key;
    key.number = 0;
    key.flags = segments.front().flags;
    key.segments = std::move(segments);
    spec.keys.push_back(key);
    std::vector<uint8_t> buffer = bt::BuildCreateBuffer(spec);
    std::string name = path + '\0';
    char pos[bt::kPositionBlockSize] = {};
    uint32_t len = static_cast<uint32_t>(buffer.size());
    Check(engine.Call(bt::kOpCreate, pos, buffer.data(), &len, name.data(),
                      static_cast<uint8_t>(name.size()), 0) == 0,
          "create " + path);
}

class Sqlite {
  public:
    explicit Sqlite(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "sqlite open");
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec(
            "CREATE TABLE IF NOT EXISTS recs(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, k0 BLOB "
            "NOT NULL)");
        Exec("CREATE UNIQUE INDEX IF NOT EXISTS recs_k0 ON recs(k0)");
    }
    ~Sqlite() { sqlite3_close_v2(db_); }
    void Exec(const char* sql) {
        Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK,
              std::string("sqlite: ") + sql + ": " + sqlite3_errmsg(db_));
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        Check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) == SQLITE_OK,
            std::string("prepare ") + sql);
        return st;
    }
    sqlite3* db() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

struct Statement {
    explicit Statement(sqlite3_stmt* s) : st(s) {}
    ~Statement() { sqlite3_finalize(st); }
    sqlite3_stmt* st;
};

// The 100,000-record data set, in an engine file and a raw SQLite file.
struct BigFixture {
    TempDir dir;
    bt::Engine engine;
    std::string engine_path = dir.File("big.btr");
    std::string sqlite_path = dir.File("big.sqlite");
    std::unique_ptr<EngineFile> file;
    std::unique_ptr<Sqlite> raw;
    int next_insert = kRecords;

    BigFixture() {
        bt::SegmentSpec code;
        code.position = 1;
        code.length = 10;
        code.flags = bt::kKeyExtendedType | bt::kKeySegmented;
        code.type = bt::kTypeString;
        bt::SegmentSpec number;
        number.position = 11;
        number.length = 4;
        number.flags = bt::kKeyExtendedType;
        number.type = bt::kTypeInteger;
        CreateEngineFile(engine, engine_path, kRecordLength, {code, number});
        file = std::make_unique<EngineFile>(engine, engine_path);
        for (int i = 0; i < kRecords; ++i) {
            std::string rec = Record(i), key(kKeyLength, '\0');
            Check(file->Call(bt::kOpInsert, rec, key) == 0, "engine insert");
        }
        raw = std::make_unique<Sqlite>(sqlite_path);
        raw->Exec("BEGIN");
        Statement ins(raw->Prepare("INSERT INTO recs(data, k0) VALUES(?1, ?2)"));
        for (int i = 0; i < kRecords; ++i) {
            std::string rec = Record(i), k = Normalised(KeyOf(rec));
            sqlite3_bind_blob(ins.st, 1, rec.data(), static_cast<int>(rec.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(ins.st, 2, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
            Check(sqlite3_step(ins.st) == SQLITE_DONE, "sqlite insert");
            sqlite3_reset(ins.st);
        }
        raw->Exec("COMMIT");
    }
};

BigFixture& Big() {
    static BigFixture* fixture = new BigFixture;  // lives until the process ends
    return *fixture;
}

double CpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// CPU nanoseconds per operation since `start`.
double PerOp(double start, int64_t ops) { return (CpuNow() - start) / static_cast<double>(ops); }

// Times `ops` calls of `op` and returns CPU nanoseconds per call.
double TimePerOp(int64_t ops, const std::function<void(int64_t)>& op) {
    double start = CpuNow();
    for (int64_t i = 0; i < ops; ++i) op(i);
    return PerOp(start, ops);
}

void Report(benchmark::State& state, double engine_ns, double sqlite_ns) {
    state.counters["engine_ns"] = engine_ns;
    state.counters["sqlite_ns"] = sqlite_ns;
    state.counters["vs_sqlite"] = engine_ns / sqlite_ns;
}

int Scatter(int64_t i) { return static_cast<int>((static_cast<uint64_t>(i) * 7919u) % kRecords); }

// Get Equal that finds the record; raw: indexed SELECT of the record.
void BM_GetEqualHit(benchmark::State& state) {
    BigFixture& f = Big();
    std::string data(kRecordLength, '\0');
    int64_t i = 0;
    double start = CpuNow();
    for (auto _ : state) {
        std::string key = KeyOf(Record(Scatter(i++)));
        if (f.file->Call(bt::kOpGetEqual, data, key) != 0) state.SkipWithError("miss");
    }
    double engine_ns = PerOp(start, state.iterations());
    Statement sel(f.raw->Prepare("SELECT data FROM recs WHERE k0 = ?1"));
    double sqlite_ns = TimePerOp(state.iterations(), [&](int64_t n) {
        std::string k = Normalised(KeyOf(Record(Scatter(n))));
        sqlite3_bind_blob(sel.st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        if (sqlite3_step(sel.st) == SQLITE_ROW)
            std::memcpy(data.data(), sqlite3_column_blob(sel.st, 0), kRecordLength);
        sqlite3_reset(sel.st);
    });
    Report(state, engine_ns, sqlite_ns);
}
BENCHMARK(BM_GetEqualHit);

// Get Equal of a key that is not there.
void BM_GetEqualMiss(benchmark::State& state) {
    BigFixture& f = Big();
    std::string data(kRecordLength, '\0');
    auto miss = [](int64_t n) {
        std::string rec = Record(Scatter(n));
        rec[0] = 'D';
        return KeyOf(rec);
    };
    int64_t i = 0;
    double start = CpuNow();
    for (auto _ : state) {
        std::string key = miss(i++);
        if (f.file->Call(bt::kOpGetEqual, data, key) != bt::kKeyNotFound)
            state.SkipWithError("unexpected status");
    }
    double engine_ns = PerOp(start, state.iterations());
    Statement sel(f.raw->Prepare("SELECT data FROM recs WHERE k0 = ?1"));
    double sqlite_ns = TimePerOp(state.iterations(), [&](int64_t n) {
        std::string k = Normalised(miss(n));
        sqlite3_bind_blob(sel.st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(sqlite3_step(sel.st));
        sqlite3_reset(sel.st);
    });
    Report(state, engine_ns, sqlite_ns);
}
BENCHMARK(BM_GetEqualMiss);

// Get Next along key 0; raw: one step of a cursor ordered by the key.
void BM_GetNext(benchmark::State& state) {
    BigFixture& f = Big();
    std::string data(kRecordLength, '\0'), key(kKeyLength, '\0');
    Check(f.file->Call(bt::kOpGetFirst, data, key) == 0, "get first");
    double start = CpuNow();
    for (auto _ : state) {
        int16_t s = f.file->Call(bt::kOpGetNext, data, key);
        if (s == bt::kEndOfFile) s = f.file->Call(bt::kOpGetFirst, data, key);
        if (s != 0) state.SkipWithError("get next");
    }
    double engine_ns = PerOp(start, state.iterations());
    Statement sel(f.raw->Prepare("SELECT data, k0 FROM recs ORDER BY k0"));
    double sqlite_ns = TimePerOp(state.iterations(), [&](int64_t) {
        if (sqlite3_step(sel.st) != SQLITE_ROW) {
            sqlite3_reset(sel.st);
            sqlite3_step(sel.st);
        }
        std::memcpy(data.data(), sqlite3_column_blob(sel.st, 0), kRecordLength);
        std::memcpy(key.data(), sqlite3_column_blob(sel.st, 1), kKeyLength);
    });
    Report(state, engine_ns, sqlite_ns);
    // The same with a fresh query per record, as a stateless caller would.
    Statement seek(f.raw->Prepare("SELECT data, k0 FROM recs WHERE k0 > ?1 ORDER BY k0 LIMIT 1"));
    std::string last(kKeyLength, '\0');
    double seek_ns = TimePerOp(state.iterations(), [&](int64_t) {
        sqlite3_bind_blob(seek.st, 1, last.data(), kKeyLength, SQLITE_STATIC);
        if (sqlite3_step(seek.st) == SQLITE_ROW) {
            std::memcpy(data.data(), sqlite3_column_blob(seek.st, 0), kRecordLength);
            std::memcpy(last.data(), sqlite3_column_blob(seek.st, 1), kKeyLength);
        } else {
            last.assign(kKeyLength, '\0');
        }
        sqlite3_reset(seek.st);
    });
    state.counters["sqlite_seek_ns"] = seek_ns;
    state.counters["vs_sqlite_seek"] = engine_ns / seek_ns;
}
BENCHMARK(BM_GetNext);

// Insert of a new record (each its own transaction); raw: INSERT in autocommit.
void BM_Insert(benchmark::State& state) {
    BigFixture& f = Big();
    const int first = f.next_insert;
    std::string key(kKeyLength, '\0');
    int n = first;
    double start = CpuNow();
    for (auto _ : state) {
        std::string rec = Record(n++);
        if (f.file->Call(bt::kOpInsert, rec, key) != 0) state.SkipWithError("insert");
    }
    double engine_ns = PerOp(start, state.iterations());
    f.next_insert = n;
    Statement ins(f.raw->Prepare("INSERT INTO recs(data, k0) VALUES(?1, ?2)"));
    double sqlite_ns = TimePerOp(state.iterations(), [&](int64_t i) {
        std::string rec = Record(first + static_cast<int>(i)), k = Normalised(KeyOf(rec));
        sqlite3_bind_blob(ins.st, 1, rec.data(), kRecordLength, SQLITE_STATIC);
        sqlite3_bind_blob(ins.st, 2, k.data(), kKeyLength, SQLITE_STATIC);
        Check(sqlite3_step(ins.st) == SQLITE_DONE, "sqlite insert");
        sqlite3_reset(ins.st);
    });
    Report(state, engine_ns, sqlite_ns);
}
BENCHMARK(BM_Insert);

// Update of the current record's data (the key unchanged); raw: UPDATE by rowid.
void BM_Update(benchmark::State& state) {
    BigFixture& f = Big();
    std::string data(kRecordLength, '\0');
    std::string key = KeyOf(Record(4242));
    Check(f.file->Call(bt::kOpGetEqual, data, key) == 0, "get equal");
    int64_t i = 0;
    double start = CpuNow();
    for (auto _ : state) {
        std::string rec = Record(4242, static_cast<char>('a' + (i++ % 26)));
        if (f.file->Call(bt::kOpUpdate, rec, key) != 0) state.SkipWithError("update");
    }
    double engine_ns = PerOp(start, state.iterations());
    // Record 4242 is row 4243; its key does not change.
    Statement upd(f.raw->Prepare("UPDATE recs SET data = ?1 WHERE pos = 4243"));
    double sqlite_ns = TimePerOp(state.iterations(), [&](int64_t n) {
        std::string rec = Record(4242, static_cast<char>('a' + (n % 26)));
        sqlite3_bind_blob(upd.st, 1, rec.data(), kRecordLength, SQLITE_STATIC);
        Check(sqlite3_step(upd.st) == SQLITE_DONE, "sqlite update");
        sqlite3_reset(upd.st);
    });
    Report(state, engine_ns, sqlite_ns);
}
BENCHMARK(BM_Update);

// One open search of the transfer run: 3,000 Get Equal misses on a 51-byte
// key of a 2,000-record file. One iteration is the whole search.
void BM_OpenSearch(benchmark::State& state) {
    static TempDir dir;
    static bt::Engine engine;
    static std::unique_ptr<EngineFile> file;
    static std::unique_ptr<Sqlite> raw;
    if (!file) {
        bt::SegmentSpec seg;
        seg.position = 1;
        seg.length = kSearchKeyLength;
        seg.flags = bt::kKeyExtendedType | bt::kKeyDuplicates;
        seg.type = bt::kTypeString;
        CreateEngineFile(engine, dir.File("search.btr"), 120, {seg});
        file = std::make_unique<EngineFile>(engine, dir.File("search.btr"));
        raw = std::make_unique<Sqlite>(dir.File("search.sqlite"));
        raw->Exec("BEGIN");
        Statement ins(raw->Prepare("INSERT INTO recs(data, k0) VALUES(?1, ?2)"));
        for (int i = 0; i < kSearchRecords; ++i) {
            std::string rec = SearchRecord(i), key(kSearchKeyLength, '\0');
            Check(file->Call(bt::kOpInsert, rec, key) == 0, "engine insert");
            sqlite3_bind_blob(ins.st, 1, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
            sqlite3_bind_blob(ins.st, 2, rec.data(), kSearchKeyLength, SQLITE_STATIC);
            Check(sqlite3_step(ins.st) == SQLITE_DONE, "sqlite insert");
            sqlite3_reset(ins.st);
        }
        raw->Exec("COMMIT");
    }
    std::vector<std::string> probes;
    for (int i = 0; i < kSearchProbes; ++i) probes.push_back(SearchMiss(i));
    std::string data(120, '\0');
    double start = CpuNow();
    for (auto _ : state) {
        for (std::string& key : probes)
            if (file->Call(bt::kOpGetEqual, data, key) != bt::kKeyNotFound)
                state.SkipWithError("unexpected status");
    }
    double engine_ns = PerOp(start, state.iterations());
    Statement sel(raw->Prepare("SELECT data FROM recs WHERE k0 = ?1"));
    double sqlite_ns = TimePerOp(state.iterations(), [&](int64_t) {
        for (const std::string& key : probes) {
            sqlite3_bind_blob(sel.st, 1, key.data(), kSearchKeyLength, SQLITE_STATIC);
            benchmark::DoNotOptimize(sqlite3_step(sel.st));
            sqlite3_reset(sel.st);
        }
    });
    Report(state, engine_ns, sqlite_ns);
    state.counters["search_ms"] = engine_ns / 1e6;
}
BENCHMARK(BM_OpenSearch)->Unit(benchmark::kMillisecond);

// One input record's work as the transfer run does it: 12 writes (8 inserts,
// 4 updates) spread over three files, either each its own commit
// (transaction = 0) or all in one transaction (transaction = 1: one commit per
// file, under the undo journal of a commit over several files). Wall-clock
// time per record; "writes_per_s" counts the writes.
void BM_RecordAcrossThreeFiles(benchmark::State& state) {
    const bool transaction = state.range(0) != 0;
    TempDir dir;
    bt::Engine engine;
    bt::SegmentSpec code;
    code.position = 1;
    code.length = 10;
    code.flags = bt::kKeyExtendedType;
    code.type = bt::kTypeString;
    std::vector<std::unique_ptr<EngineFile>> files;
    for (int f = 0; f < 3; ++f) {
        const std::string path = dir.File("file" + std::to_string(f) + ".btr");
        CreateEngineFile(engine, path, kRecordLength, {code});
        files.push_back(std::make_unique<EngineFile>(engine, path));
    }
    auto call = [&](uint16_t op) {
        char pos[bt::kPositionBlockSize] = {};
        uint32_t len = 0;
        return engine.Call(op, pos, nullptr, &len, nullptr, 0, 0);
    };
    int n = 0;
    for (auto _ : state) {
        if (transaction && call(bt::kOpBeginTransaction) != 0) state.SkipWithError("begin");
        for (int w = 0; w < 8; ++w) {
            std::string rec = Record(n++), key(kKeyLength, '\0');
            if (files[w % 3]->Call(bt::kOpInsert, rec, key) != 0) state.SkipWithError("insert");
            if (w % 2 == 1) {
                rec[20] = 'u';
                if (files[w % 3]->Call(bt::kOpUpdate, rec, key) != 0) {
                    state.SkipWithError("update");
                }
            }
        }
        if (transaction && call(bt::kOpEndTransaction) != 0) state.SkipWithError("end");
    }
    state.counters["writes_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * 12), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordAcrossThreeFiles)->ArgName("transaction")->Arg(0)->Arg(1)->UseRealTime();

// ---- the same on a PostgreSQL server -----------------------------------------

constexpr int kServerRecords = 5000;

std::string ServerConninfo() {
    if (const char* c = std::getenv("XFR760_BENCH_CONNINFO")) return c;
    const char* host = std::getenv("XFR760_PG_HOST");
    const char* port = std::getenv("XFR760_PG_PORT");
    const char* user = std::getenv("XFR760_PG_USER");
    const char* office = std::getenv("XFR760_SQL_OFFICE");
    if (!host || !port || !user || !office) return {};
    if (const char* password = std::getenv("XFR760_PG_PASSWORD")) setenv("PGPASSWORD", password, 1);
    return std::string("host=") + host + " port=" + port + " user=" + user + " dbname=BZSTUDIO-" +
           office;
}

double WallNow() {
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Raw libpq: one table of records with a unique bytea key, prepared statements.
class RawPg {
  public:
    explicit RawPg(const std::string& conninfo) {
        conn_ = PQconnectdb(conninfo.c_str());
        Check(PQstatus(conn_) == CONNECTION_OK, std::string("libpq: ") + PQerrorMessage(conn_));
        Exec("DROP TABLE IF EXISTS xbench_raw");
        Exec(
            "CREATE TABLE xbench_raw(pos bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
            " data bytea NOT NULL, k0 bytea NOT NULL UNIQUE)");
        Prepare("sel", "SELECT data FROM xbench_raw WHERE k0 = $1");
        Prepare("ins", "INSERT INTO xbench_raw(data, k0) VALUES ($1, $2)");
    }
    ~RawPg() {
        Exec("DROP TABLE IF EXISTS xbench_raw");
        PQfinish(conn_);
    }
    void Exec(const char* sql) {
        PGresult* r = PQexec(conn_, sql);
        const ExecStatusType t = PQresultStatus(r);
        Check(t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK,
              std::string("libpq: ") + sql + ": " + PQerrorMessage(conn_));
        PQclear(r);
    }
    // Runs a prepared statement with binary parameters: the rows it answered.
    int Run(const char* name, const std::vector<std::string>& params) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const std::string& p : params) {
            values.push_back(p.data());
            lengths.push_back(static_cast<int>(p.size()));
            formats.push_back(1);
        }
        PGresult* r = PQexecPrepared(conn_, name, static_cast<int>(params.size()), values.data(),
                                     lengths.data(), formats.data(), 1);
        const ExecStatusType t = PQresultStatus(r);
        Check(t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK,
              std::string("libpq: ") + name + ": " + PQerrorMessage(conn_));
        const int rows = PQntuples(r);
        PQclear(r);
        return rows;
    }

  private:
    void Prepare(const char* name, const char* sql) {
        PGresult* r = PQprepare(conn_, name, sql, 0, nullptr);
        Check(PQresultStatus(r) == PGRES_COMMAND_OK, std::string("prepare ") + sql);
        PQclear(r);
    }
    PGconn* conn_ = nullptr;
};

// The search file (kServerRecords records of the open search's shape) in an
// engine file held by the server and in the raw table.
struct ServerFixture {
    std::string conninfo = ServerConninfo();
    // The files' installation paths only name them on the server.
    std::string root = "/xfr760-bench-btrieve";
    std::unique_ptr<bt::Engine> engine;
    std::unique_ptr<EngineFile> file;
    std::unique_ptr<RawPg> raw;
    int next_insert = kServerRecords;

    ServerFixture() {
        if (conninfo.empty()) return;
        bt::EngineOptions o;
        o.archive_servers.push_back({root, conninfo, ""});
        engine = std::make_unique<bt::Engine>(o);
        bt::SegmentSpec seg;
        seg.position = 1;
        seg.length = kSearchKeyLength;
        seg.flags = bt::kKeyExtendedType;
        seg.type = bt::kTypeString;
        const std::string path = root + "/search.btr";
        CreateEngineFile(*engine, path, 120, {seg});
        file = std::make_unique<EngineFile>(*engine, path);
        raw = std::make_unique<RawPg>(conninfo);
        raw->Exec("BEGIN");
        for (int i = 0; i < kServerRecords; ++i) {
            std::string rec = SearchRecord(i), key(kSearchKeyLength, '\0');
            Check(file->Call(bt::kOpInsert, rec, key) == 0, "engine insert");
            raw->Run("ins", {rec, rec.substr(0, kSearchKeyLength)});
        }
        raw->Exec("COMMIT");
    }
};

ServerFixture* Server(benchmark::State& state) {
    static ServerFixture* fixture = new ServerFixture;  // lives until the process ends
    if (!fixture->engine) {
        state.SkipWithError("no server: set XFR760_BENCH_CONNINFO or the XFR760_PG_* variables");
        return nullptr;
    }
    return fixture;
}

void ReportWall(benchmark::State& state, double engine_ns, double libpq_ns) {
    state.counters["engine_us"] = engine_ns / 1e3;
    state.counters["libpq_us"] = libpq_ns / 1e3;
    state.counters["vs_libpq"] = engine_ns / libpq_ns;
}

// Wall nanoseconds per call of `ops` calls of `op`.
double WallPerOp(int64_t ops, const std::function<void(int64_t)>& op) {
    const double start = WallNow();
    for (int64_t i = 0; i < ops; ++i) op(i);
    return (WallNow() - start) / static_cast<double>(ops);
}

int SearchScatter(int64_t i) {
    return static_cast<int>((static_cast<uint64_t>(i) * 7919u) % kServerRecords);
}

// Get Equal that finds the record, on a server file; raw: the prepared SELECT.
void BM_ServerGetEqualHit(benchmark::State& state) {
    ServerFixture* f = Server(state);
    if (!f) return;
    std::string data(120, '\0');
    int64_t i = 0;
    const double start = WallNow();
    for (auto _ : state) {
        std::string key = SearchRecord(SearchScatter(i++)).substr(0, kSearchKeyLength);
        if (f->file->Call(bt::kOpGetEqual, data, key) != 0) state.SkipWithError("miss");
    }
    const double engine_ns = (WallNow() - start) / static_cast<double>(state.iterations());
    const double libpq_ns = WallPerOp(state.iterations(), [&](int64_t n) {
        if (f->raw->Run("sel", {SearchRecord(SearchScatter(n)).substr(0, kSearchKeyLength)}) != 1)
            state.SkipWithError("raw miss");
    });
    ReportWall(state, engine_ns, libpq_ns);
}
BENCHMARK(BM_ServerGetEqualHit)->UseRealTime();

// Get Equal of the few records a run reads again and again (its return's
// status records): after the first read each is answered by the client's
// record cache while nobody changes the file; raw: the prepared SELECT each
// time.
void BM_ServerGetEqualAgain(benchmark::State& state) {
    ServerFixture* f = Server(state);
    if (!f) return;
    std::string data(120, '\0');
    auto key = [](int64_t n) {
        return SearchRecord(SearchScatter(n % 4)).substr(0, kSearchKeyLength);
    };
    int64_t i = 0;
    const double start = WallNow();
    for (auto _ : state) {
        std::string k = key(i++);
        if (f->file->Call(bt::kOpGetEqual, data, k) != 0) state.SkipWithError("miss");
    }
    const double engine_ns = (WallNow() - start) / static_cast<double>(state.iterations());
    const double libpq_ns = WallPerOp(state.iterations(), [&](int64_t n) {
        if (f->raw->Run("sel", {key(n)}) != 1) state.SkipWithError("raw miss");
    });
    ReportWall(state, engine_ns, libpq_ns);
}
BENCHMARK(BM_ServerGetEqualAgain)->UseRealTime();

// Insert of a new record (each its own transaction) on a server file; raw:
// the prepared INSERT in autocommit.
void BM_ServerInsert(benchmark::State& state) {
    ServerFixture* f = Server(state);
    if (!f) return;
    const int first = f->next_insert;
    int n = first;
    const double start = WallNow();
    for (auto _ : state) {
        std::string rec = SearchRecord(n++), key(kSearchKeyLength, '\0');
        if (f->file->Call(bt::kOpInsert, rec, key) != 0) state.SkipWithError("insert");
    }
    const double engine_ns = (WallNow() - start) / static_cast<double>(state.iterations());
    f->next_insert = n;
    const double libpq_ns = WallPerOp(state.iterations(), [&](int64_t i) {
        std::string rec = SearchRecord(first + static_cast<int>(i));
        f->raw->Run("ins", {rec, rec.substr(0, kSearchKeyLength)});
    });
    ReportWall(state, engine_ns, libpq_ns);
}
BENCHMARK(BM_ServerInsert)->UseRealTime();

// The open search of a new return on a server file: the returns archive's
// stamp (one round trip, as the run's search begins), then 3,000 Get Equal
// misses; raw: the 3,000 prepared SELECTs. One iteration is the whole search.
void BM_ServerOpenSearch(benchmark::State& state) {
    ServerFixture* f = Server(state);
    if (!f) return;
    std::vector<std::string> probes;
    for (int i = 0; i < kSearchProbes; ++i) probes.push_back(SearchMiss(i));
    std::string data(120, '\0');
    const double start = WallNow();
    for (auto _ : state) {
        uint64_t stamp = 0;
        if (f->engine->ChangeStamp(f->file->block(), &stamp) != 0) state.SkipWithError("stamp");
        for (std::string& key : probes)
            if (f->file->Call(bt::kOpGetEqual, data, key) != bt::kKeyNotFound)
                state.SkipWithError("unexpected status");
    }
    const double engine_ns = (WallNow() - start) / static_cast<double>(state.iterations());
    const double libpq_ns = WallPerOp(state.iterations(), [&](int64_t) {
        for (const std::string& key : probes) f->raw->Run("sel", {key});
    });
    ReportWall(state, engine_ns, libpq_ns);
    state.counters["search_ms"] = engine_ns / 1e6;
}
BENCHMARK(BM_ServerOpenSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
