// Transactions (Begin, End, Abort): statuses, what the transaction's own reads
// and other engines see, Abort and Reset undoing every file, the record locks
// taken inside, and a process killed at each step of a commit over two files.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "backend.hpp"
#include "btr_helpers.hpp"
#include "btrieve/buffers.hpp"
#include "btrieve/lockfile.hpp"
#include "child.hpp"
#include "kill_hook/kill_at_environment.hpp"

namespace xfr::btrieve::test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Rec(const std::string& key, char fill = '.') {
    return key + std::string(16 - key.size(), fill);
}

// Key 0: the first 4 bytes, unique.
std::vector<uint8_t> Spec() { return CreateBuffer(16, {{{1, 4, 0, 0}}}); }

EngineOptions Waiting(int ms) {
    EngineOptions o;
    o.lock_wait_ms = ms;
    o.busy_wait_ms = ms;
    return o;
}

int16_t Op(Engine& e, uint16_t op) {
    uint8_t pb[kPositionBlockSize] = {};
    uint32_t len = 0;
    return e.Call(op, pb, nullptr, &len, nullptr, 0, 0);
}

// Every record of a file, by key, read through `h` ("" when unreadable).
std::string Contents(Handle& h, int16_t* status = nullptr) {
    std::string out, r;
    int16_t st = h.Get(kOpGetFirst, "", 0, &r);
    while (st == kOk) {
        out += r.substr(0, 16) + "|";
        st = h.Get(kOpGetNext, "", 0, &r);
    }
    if (status) *status = st == kEndOfFile ? kOk : st;
    return out;
}

std::string ContentsWith(const std::string& path, const EngineOptions& options) {
    Engine e(options);
    Handle h(e);
    if (h.Open(path) != kOk) return "(cannot open)";
    return Contents(h);
}

class TransactionTest : public ::testing::Test {
  protected:
    explicit TransactionTest(Backend where = Backend::kSqlite)
        : where(where), engine(OptionsFor(where, dir.path())) {}

    void SetUp() override {
        XFR760_SKIP_WITHOUT_SERVER(where);
        for (const std::string* p : {&a, &b}) {
            ASSERT_EQ(Handle::Create(engine, *p, Spec()), kOk);
            Handle h(engine);
            ASSERT_EQ(h.Open(*p), kOk);
            ASSERT_EQ(h.Insert(Rec("AAAA")), kOk);
            ASSERT_EQ(h.Insert(Rec("BBBB")), kOk);
            ASSERT_EQ(h.Insert(Rec("RRRR")), kOk);
            ASSERT_EQ(h.Close(), kOk);
        }
        before_a = ContentsOf(a);
        before_b = ContentsOf(b);
    }

    // The same changes in both files: a record inserted, one updated, one
    // deleted, and one deleted and made again under its key (at a new
    // position), as rows cleared and written again are.
    void Change(Handle& ha, Handle& hb) {
        for (Handle* h : {&ha, &hb}) {
            std::string r;
            ASSERT_EQ(h->Insert(Rec("CCCC")), kOk);
            ASSERT_EQ(h->Get(kOpGetEqual, "AAAA", 0, &r), kOk);
            r[8] = 'u';
            ASSERT_EQ(h->Update(r), kOk);
            ASSERT_EQ(h->Get(kOpGetEqual, "BBBB", 0, &r), kOk);
            ASSERT_EQ(h->Delete(), kOk);
            ASSERT_EQ(h->Get(kOpGetEqual, "RRRR", 0, &r), kOk);
            ASSERT_EQ(h->Delete(), kOk);
            ASSERT_EQ(h->Insert(Rec("RRRR", 'n')), kOk);
        }
    }

    EngineOptions Opts(EngineOptions o = {}) const { return OptionsFor(where, dir.path(), o); }
    std::string ContentsOf(const std::string& path) const {
        return ContentsWith(path, Opts(Waiting(2000)));
    }

    Backend where;
    TempDir dir;
    Engine engine;
    std::string a = dir.File("A.BTR");
    std::string b = dir.File("B.BTR");
    std::string before_a, before_b;
    const std::string after =
        Rec("AAAA").replace(8, 1, "u") + "|" + Rec("CCCC") + "|" + Rec("RRRR", 'n') + "|";
};

// The cases that hold for files wherever they live.
class TransactionBothTest : public TransactionTest, public ::testing::WithParamInterface<Backend> {
  protected:
    TransactionBothTest() : TransactionTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Backends, TransactionBothTest,
                         ::testing::Values(Backend::kSqlite, Backend::kServer),
                         [](const auto& info) { return BackendName(info.param); });

TEST_P(TransactionBothTest, StatusesOfTheTransactionOperations) {
    Handle ha(engine), hb(engine);
    ASSERT_EQ(ha.Open(a), kOk);
    ASSERT_EQ(hb.Open(b), kOk);
    EXPECT_EQ(Op(engine, kOpEndTransaction), kNoTransaction);
    EXPECT_EQ(Op(engine, kOpAbortTransaction), kNoTransaction);
    ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
    EXPECT_EQ(Op(engine, kOpBeginTransaction), kTransactionActive);
    EXPECT_EQ(Op(engine, kConcurrentTransaction + kOpBeginTransaction), kTransactionActive);
    EXPECT_EQ(Op(engine, kOpEndTransaction + kSingleWaitLock), kInvalidOperation);
    // Replacing a file cannot be undone; creating a missing one can be done.
    EXPECT_EQ(Handle::Create(engine, dir.File("NEW.BTR"), Spec(), 0), kOperationNotAllowed);
    EXPECT_EQ(Handle::Create(engine, dir.File("NEW.BTR"), Spec(), -1), kOk);
    EXPECT_EQ(Handle::Create(engine, a, Spec(), -1), kFileExists);
    // A file written in the transaction stays open until End or Abort; one
    // only read closes.
    ASSERT_EQ(ha.Insert(Rec("CCCC")), kOk);
    std::string r;
    ASSERT_EQ(hb.Get(kOpGetFirst, "", 0, &r), kOk);
    EXPECT_EQ(ha.Close(), kOperationNotAllowed);
    Handle second(engine);  // another cursor of the same file may close
    ASSERT_EQ(second.Open(a), kOk);
    EXPECT_EQ(second.Close(), kOk);
    EXPECT_EQ(hb.Close(), kOk);
    ASSERT_EQ(Op(engine, kOpEndTransaction), kOk);
    EXPECT_EQ(ha.Close(), kOk);
    EXPECT_EQ(Op(engine, kOpEndTransaction), kNoTransaction);
    // The concurrent form and the lock biases begin a transaction too.
    for (uint16_t begin :
         {kConcurrentTransaction + kOpBeginTransaction, kOpBeginTransaction + kSingleNoWaitLock,
          kConcurrentTransaction + kOpBeginTransaction + kMultipleWaitLock}) {
        EXPECT_EQ(Op(engine, begin), kOk) << begin;
        EXPECT_EQ(Op(engine, kOpAbortTransaction), kOk) << begin;
    }
    EXPECT_EQ(Op(engine, kConcurrentTransaction + kOpGetFirst), kInvalidOperation);
}

TEST_P(TransactionBothTest, OwnReadsSeeTheWritesOtherEnginesOnlyAfterEnd) {
    Engine other(Opts(Waiting(200)));
    Handle oa(other), ob(other);
    ASSERT_EQ(oa.Open(a), kOk);
    ASSERT_EQ(ob.Open(b), kOk);
    // The other engine has answered enough misses to keep its key set.
    std::string r;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(oa.Get(kOpGetEqual, "CCCC", 0, &r), kKeyNotFound);

    Handle ha(engine), hb(engine);
    ASSERT_EQ(ha.Open(a), kOk);
    ASSERT_EQ(hb.Open(b), kOk);
    ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
    Change(ha, hb);
    EXPECT_EQ(Contents(ha), after);
    EXPECT_EQ(Contents(hb), after);
    EXPECT_EQ(ha.Get(kOpGetEqual, "CCCC", 0, &r), kOk);
    EXPECT_EQ(ha.Get(kOpGetEqual + kOpGetKeyBias, "BBBB", 0, &r), kKeyNotFound);

    EXPECT_EQ(Contents(oa), before_a);
    EXPECT_EQ(Contents(ob), before_b);
    EXPECT_EQ(oa.Get(kOpGetEqual, "CCCC", 0, &r), kKeyNotFound);
    // Writes of the other engine wait for the transaction, boundedly.
    EXPECT_EQ(oa.Insert(Rec("DDDD")), kFileInUse);

    ASSERT_EQ(Op(engine, kOpEndTransaction), kOk);
    EXPECT_EQ(Contents(oa), after);
    EXPECT_EQ(Contents(ob), after);
    EXPECT_EQ(oa.Get(kOpGetEqual, "CCCC", 0, &r), kOk);
    EXPECT_EQ(oa.Insert(Rec("DDDD")), kOk);
    for (const std::string& p : {a, b}) {
        if (where == Backend::kServer) break;
        std::string report;
        EXPECT_EQ(VerifyFile(p, &report), kOk) << report;
        EXPECT_FALSE(std::filesystem::exists(p + "-txj"));
    }
}

// A transaction's write of a file that another engine's transaction is
// writing gets 85 (at once after a no-wait Begin, else after the busy wait),
// whether it is the transaction's first write or a later one; only that write
// is refused: the transaction's writes of the other file, before and after,
// commit at End, and the file refused keeps the other engine's writes.
TEST_P(TransactionBothTest, AWriteOfAFileAnotherTransactionHoldsIsRefusedAlone) {
    Engine other(Opts(Waiting(200)));
    Handle oa(other), ob(other), ha(engine);
    ASSERT_EQ(ha.Open(a), kOk);
    ASSERT_EQ(oa.Open(a), kOk);
    ASSERT_EQ(ob.Open(b), kOk);
    struct Case {
        uint16_t begin;
        bool refused_first;
    };
    const Case cases[] = {{kOpBeginTransaction, false},
                          {kOpBeginTransaction, true},
                          {kSingleNoWaitLock + kOpBeginTransaction, false},
                          {kSingleNoWaitLock + kOpBeginTransaction, true}};
    std::string want_a = before_a, want_b = before_b;
    char n = '1';
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + (c.refused_first ? " refused first" : ""));
        const std::string held = Rec(std::string("HHH") + n), refused = Rec(std::string("XXX") + n);
        const std::string before = Rec(std::string("OOB") + n), after = Rec(std::string("OOC") + n);
        ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
        ASSERT_EQ(ha.Insert(held), kOk);
        ASSERT_EQ(Op(other, c.begin), kOk);
        if (!c.refused_first) {
            ASSERT_EQ(ob.Insert(before), kOk);
        }
        EXPECT_EQ(oa.Insert(refused), kFileInUse);
        ASSERT_EQ(ob.Insert(after), kOk);
        ASSERT_EQ(Op(other, kOpEndTransaction), kOk);
        ASSERT_EQ(Op(engine, kOpEndTransaction), kOk);
        want_a = (want_a + held.substr(0, 16) + "|");
        if (!c.refused_first) want_b += before + "|";
        want_b += after + "|";
        ++n;
    }
    auto sorted = [](const std::string& s) {
        std::vector<std::string> v;
        for (std::size_t at = 0; at < s.size(); at += 17) v.push_back(s.substr(at, 17));
        std::sort(v.begin(), v.end());
        std::string out;
        for (const std::string& x : v) out += x;
        return out;
    };
    EXPECT_EQ(ContentsOf(a), sorted(want_a));
    EXPECT_EQ(ContentsOf(b), sorted(want_b));
}

// The change stamp a reader keeps to know that a search made again would find
// what it found: reads leave it; every committed write moves it, another
// engine's or its own, and a transaction's writes move it at End, not
// before; an aborted transaction leaves it.
TEST_P(TransactionBothTest, TheChangeStampMovesWithEveryCommittedChange) {
    Engine other(Opts(Waiting(200)));
    Handle reader(other);
    uint64_t stamp = 0, now = 0;
    EXPECT_EQ(reader.Stamp(&stamp), kFileNotOpen);
    ASSERT_EQ(reader.Open(a), kOk);
    ASSERT_EQ(reader.Stamp(&stamp), kOk);
    std::string r;
    ASSERT_EQ(reader.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
    ASSERT_EQ(reader.Get(kOpGetEqual, "CCCC", 0, &r), kKeyNotFound);
    ASSERT_EQ(reader.Stamp(&now), kOk);
    EXPECT_EQ(now, stamp);

    Handle ha(engine), hb(engine);
    ASSERT_EQ(ha.Open(a), kOk);
    ASSERT_EQ(hb.Open(b), kOk);
    ASSERT_EQ(ha.Insert(Rec("CCCC")), kOk);
    ASSERT_EQ(reader.Stamp(&now), kOk);
    EXPECT_NE(now, stamp);
    // A write of another file leaves this one's stamp.
    ASSERT_EQ(reader.Stamp(&stamp), kOk);
    ASSERT_EQ(hb.Insert(Rec("CCCC")), kOk);
    ASSERT_EQ(reader.Stamp(&now), kOk);
    EXPECT_EQ(now, stamp);
    // The reader's own writes move it as well.
    ASSERT_EQ(reader.Insert(Rec("DDDD")), kOk);
    ASSERT_EQ(reader.Stamp(&now), kOk);
    EXPECT_NE(now, stamp);

    for (const uint16_t end : {kOpAbortTransaction, kOpEndTransaction}) {
        ASSERT_EQ(reader.Stamp(&stamp), kOk);
        ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
        ASSERT_EQ(ha.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
        r[8] = 'x';
        ASSERT_EQ(ha.Update(r), kOk);
        ASSERT_EQ(reader.Stamp(&now), kOk);
        EXPECT_EQ(now, stamp) << end;  // not committed yet
        ASSERT_EQ(Op(engine, end), kOk);
        ASSERT_EQ(reader.Stamp(&now), kOk);
        EXPECT_EQ(now != stamp, end == kOpEndTransaction) << end;
    }
}

// Inside a transaction the reads of a file it has not written share one
// snapshot. A commit of another engine is seen all the same by the next read;
// a write after reads under an old snapshot still goes through (no stale
// snapshot upgraded to a write); the change stamp moves. A writer stopped
// between its commit and the second bump of the change counter (killed
// there) leaves the counter as a reader may have seen it before the commit:
// taking the record lock reads the record as stored all the same.
TEST_F(TransactionTest, ReadsInsideATransactionSeeEveryCommitOfOthers) {
    Engine other(Opts(Waiting(300)));
    Handle ha(engine), hb(engine), oa(other);
    ASSERT_EQ(ha.Open(a), kOk);
    ASSERT_EQ(hb.Open(b), kOk);
    ASSERT_EQ(oa.Open(a), kOk);
    std::string r;
    ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
    ASSERT_EQ(ha.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
    EXPECT_EQ(r.substr(0, 16), Rec("AAAA"));
    uint64_t stamp = 0, now = 0;
    ASSERT_EQ(ha.Stamp(&stamp), kOk);
    ASSERT_EQ(ha.Get(kOpGetEqual, "DDDD", 0, &r), kKeyNotFound);

    ASSERT_EQ(oa.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
    ASSERT_EQ(oa.Update(Rec("AAAA", 'o')), kOk);
    ASSERT_EQ(oa.Insert(Rec("DDDD")), kOk);
    ASSERT_EQ(ha.Stamp(&now), kOk);
    EXPECT_NE(now, stamp);
    ASSERT_EQ(ha.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
    EXPECT_EQ(r.substr(0, 16), Rec("AAAA", 'o'));
    EXPECT_EQ(ha.Get(kOpGetEqual, "DDDD", 0, &r), kOk);
    EXPECT_EQ(Contents(ha),
              Rec("AAAA", 'o') + "|" + Rec("BBBB") + "|" + Rec("DDDD") + "|" + Rec("RRRR") + "|");

    // Read under a snapshot, then another commit, then this transaction's write.
    ASSERT_EQ(hb.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
    ASSERT_EQ(oa.Insert(Rec("EEEE")), kOk);
    ASSERT_EQ(ha.Get(kOpGetEqual, "EEEE", 0, &r), kOk);
    ASSERT_EQ(oa.Insert(Rec("FFFF")), kOk);
    EXPECT_EQ(ha.Insert(Rec("GGGG")), kOk);
    EXPECT_EQ(hb.Insert(Rec("GGGG")), kOk);
    ASSERT_EQ(Op(engine, kOpEndTransaction), kOk);
    EXPECT_EQ(oa.Get(kOpGetEqual, "GGGG", 0, &r), kOk);
    EXPECT_EQ(oa.Get(kOpGetEqual, "FFFF", 0, &r), kOk);

    // The writer stopped half-way: its first bump, its commit, no second bump.
    LockFile stopped;
    ASSERT_EQ(stopped.Open(a, false), kOk);
    stopped.BeginWrite();
    ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
    ASSERT_EQ(ha.Get(kOpGetEqual, "BBBB", 0, &r), kOk);
    EXPECT_EQ(r.substr(0, 16), Rec("BBBB"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(a.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, 2000);
        const std::string sql = "UPDATE btr_records SET data = CAST('" + Rec("BBBB", 'k') +
                                "' AS BLOB) WHERE data = " + "CAST('" + Rec("BBBB") + "' AS BLOB)";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    ASSERT_EQ(ha.Get(kSingleWaitLock + kOpGetEqual, "BBBB", 0, &r), kOk);
    EXPECT_EQ(r.substr(0, 16), Rec("BBBB", 'k'));
    r[9] = 'w';
    EXPECT_EQ(ha.Update(r.substr(0, 16)), kOk);
    ASSERT_EQ(Op(engine, kOpEndTransaction), kOk);
    stopped.Close();
    ASSERT_EQ(oa.Get(kOpGetEqual, "BBBB", 0, &r), kOk);
    EXPECT_EQ(r.substr(0, 16), "BBBBkkkkkwkkkkkk");
}

// Between two commits over several files the journal waits, emptied, under
// the idle name beside the first file, and the next commit takes it. Whatever
// stands at the idle name is never read as a journal: a complete journal of an
// earlier commit left there, garbage, a folder; one removed meanwhile is made
// anew. The last close of the file removes the idle journal.
TEST_F(TransactionTest, TheIdleJournalIsTakenEmptyAndGoesWithTheFile) {
    namespace fs = std::filesystem;
    const std::string journal = fs::canonical(a).string() + "-txj";
    const std::string idle = fs::canonical(a).string() + "-txi";
    // A complete journal of the first commit, as its owner wrote it.
    std::string old_journal;
    EngineOptions options = Waiting(300);
    options.commit_hook = [&](const char* step, int) {
        if (std::string(step) == "journal") old_journal = ReadFile(journal);
    };
    Engine e(options);
    Handle ha(e), hb(e);
    ASSERT_EQ(ha.Open(a), kOk);
    ASSERT_EQ(hb.Open(b), kOk);
    ASSERT_EQ(Op(e, kOpBeginTransaction), kOk);
    Change(ha, hb);
    ASSERT_EQ(Op(e, kOpEndTransaction), kOk);
    ASSERT_FALSE(old_journal.empty());
    EXPECT_FALSE(fs::exists(journal));
    ASSERT_TRUE(fs::exists(idle));
    EXPECT_EQ(fs::file_size(idle), 0u);

    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"the idle journal left by the last commit", [] {}},
        {"a complete journal of the earlier commit", [&] { WriteFile(idle, old_journal); }},
        {"garbage", [&] { WriteFile(idle, "XBTRTXJ1 not a journal"); }},
        {"nothing", [&] { fs::remove(idle); }},
        {"a folder",
         [&] {
             fs::remove(idle);
             fs::create_directory(idle);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const std::string key = "K" + std::to_string(100 + n++);
        ASSERT_EQ(Op(e, kOpBeginTransaction), kOk);
        ASSERT_EQ(ha.Insert(Rec(key)), kOk);
        ASSERT_EQ(hb.Insert(Rec(key)), kOk);
        ASSERT_EQ(Op(e, kOpEndTransaction), kOk);
        EXPECT_FALSE(fs::exists(journal));
        // A new process finds both files as the commits left them: nothing of
        // an earlier journal was put back.
        const std::string want = ContentsOf(b);
        EXPECT_EQ(ContentsOf(a), want);
        EXPECT_NE(want.find(Rec(key)), std::string::npos);
        EXPECT_NE(want.find(Rec("CCCC")), std::string::npos);
        if (fs::is_directory(idle)) fs::remove(idle);
    }
    EXPECT_EQ(ha.Close(), kOk);
    EXPECT_EQ(hb.Close(), kOk);
    EXPECT_FALSE(fs::exists(idle));
    EXPECT_FALSE(fs::exists(journal));

    // A commit killed after its first file, over an idle journal longer than
    // its own: the journal holds this commit's images and nothing after them,
    // so the next process puts both files back as they were.
    WriteFile(idle, old_journal + std::string(100000, 'x'));
    const std::string before_kill = ContentsOf(a);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        EngineOptions killed = Waiting(300);
        killed.commit_hook = [](const char* step, int index) {
            if (std::string(step) == "commit" && index == 0) _exit(0);
        };
        Engine ce(killed);
        Handle ca(ce), cb(ce);
        if (ca.Open(a) != kOk || cb.Open(b) != kOk || Op(ce, kOpBeginTransaction) != kOk ||
            ca.Insert(Rec("KILL")) != kOk || cb.Insert(Rec("KILL")) != kOk) {
            _exit(2);
        }
        Op(ce, kOpEndTransaction);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child stops at its first file's commit";
    EXPECT_EQ(ContentsOf(a), before_kill);
    EXPECT_EQ(ContentsOf(b), before_kill);
}

TEST_P(TransactionBothTest, AbortResetAndStopUndoEveryWriteInEveryFile) {
    struct Case {
        const char* how;
        uint16_t op;  // ends the transaction; 0: the engine is destroyed
    };
    for (const Case& c : {Case{"abort", kOpAbortTransaction}, Case{"reset", kOpReset},
                          Case{"stop", kOpStop}, Case{"engine gone", 0}}) {
        auto e = std::make_unique<Engine>(Opts());
        {
            Handle ha(*e), hb(*e);
            ASSERT_EQ(ha.Open(a), kOk);
            ASSERT_EQ(hb.Open(b), kOk);
            std::string r;
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(ha.Get(kOpGetEqual, "CCCC", 0, &r), kKeyNotFound);
            ASSERT_EQ(ha.Get(kOpGetFirst, "", 0, &r), kOk);
            ASSERT_EQ(ha.Get(kOpGetNext, "", 0, &r), kOk);  // a run that reads ahead
            ASSERT_EQ(Op(*e, kOpBeginTransaction), kOk);
            Change(ha, hb);
            if (c.op == kOpAbortTransaction) {
                ASSERT_EQ(Op(*e, c.op), kOk) << c.how;
                // This engine's own reads and caches forget the writes too.
                EXPECT_EQ(Contents(ha), before_a) << c.how;
                EXPECT_EQ(Contents(hb), before_b) << c.how;
                EXPECT_EQ(ha.Get(kOpGetEqual, "CCCC", 0, &r), kKeyNotFound) << c.how;
                EXPECT_EQ(ha.Get(kOpGetEqual, "BBBB", 0, &r), kOk) << c.how;
                EXPECT_EQ(Op(*e, kOpEndTransaction), kNoTransaction) << c.how;
            } else if (c.op) {
                ASSERT_EQ(Op(*e, c.op), kOk) << c.how;
                EXPECT_EQ(Op(*e, kOpEndTransaction), kNoTransaction) << c.how;
            }
            if (!c.op) {
                e.reset();
            }
        }
        e.reset();
        EXPECT_EQ(ContentsOf(a), before_a) << c.how;
        EXPECT_EQ(ContentsOf(b), before_b) << c.how;
    }
}

TEST_P(TransactionBothTest, EndAndAbortReleaseTheLocksTakenInside) {
    Engine other(Opts());
    Handle probe(other);
    ASSERT_EQ(probe.Open(a), kOk);
    auto locked = [&](const std::string& key) {
        std::string r;
        const int16_t st = probe.Get(kOpGetEqual + kMultipleNoWaitLock, key, 0, &r);
        if (st == kOk) probe.Unlock(-2);
        return st == kRecordInUse;
    };
    for (uint16_t finish : {kOpEndTransaction, kOpAbortTransaction}) {
        Handle h(engine), s(engine);
        ASSERT_EQ(h.Open(a), kOk);
        ASSERT_EQ(s.Open(a), kOk);
        std::string r;
        ASSERT_EQ(h.Get(kOpGetEqual + kMultipleNoWaitLock, "AAAA", 0, &r), kOk);  // before Begin
        ASSERT_EQ(Op(engine, kOpBeginTransaction), kOk);
        ASSERT_EQ(h.Get(kOpGetEqual + kMultipleNoWaitLock, "BBBB", 0, &r), kOk);
        ASSERT_EQ(s.Get(kOpGetEqual + kSingleNoWaitLock, "BBBB", 0, &r), kOk);
        EXPECT_TRUE(locked("AAAA"));
        EXPECT_TRUE(locked("BBBB"));
        ASSERT_EQ(Op(engine, finish), kOk);
        EXPECT_TRUE(locked("AAAA")) << "a lock taken before Begin stays, " << finish;
        EXPECT_FALSE(locked("BBBB")) << finish;
        ASSERT_EQ(h.Unlock(-2), kOk);
        EXPECT_FALSE(locked("AAAA"));
    }
}

// A process killed inside its transaction over both files leaves nothing of
// it; one killed right after End leaves all of it.
TEST_P(TransactionBothTest, AProcessKilledInsideATransactionLeavesNothing) {
    for (const bool end : {false, true}) {
        Child writer([&](Child& ch) {
            Engine e(Opts());
            Handle ha(e), hb(e);
            if (ha.Open(a) != kOk || hb.Open(b) != kOk) return 1;
            if (Op(e, kOpBeginTransaction) != kOk) return 1;
            Change(ha, hb);
            if (::testing::Test::HasFailure()) return 1;
            if (end && Op(e, kOpEndTransaction) != kOk) return 1;
            ch.Next();
            ch.Reply(kOk);
            ch.Next();  // killed while waiting here
            return 0;
        });
        ASSERT_EQ(writer.Ask('w'), kOk) << end;
        writer.Kill();
        const std::string& want_a = end ? after : before_a;
        const std::string& want_b = end ? after : before_b;
        // A server ends a dead client's session (and its transaction) a moment later.
        std::string now_a = ContentsOf(a);
        EXPECT_EQ(now_a, want_a) << end;
        EXPECT_EQ(ContentsOf(b), want_b) << end;
        if (end) break;
        Handle h(engine);
        ASSERT_EQ(h.Open(a), kOk);
        EXPECT_EQ(h.Insert(Rec("EEEE")), kOk) << "the dead writer's hold is gone";
        std::string r;
        ASSERT_EQ(h.Get(kOpGetEqual, "EEEE", 0, &r), kOk);
        ASSERT_EQ(h.Delete(), kOk);
    }
}

// ---- a process killed while it commits ----

enum class KillAt { kBeforeEnd, kJournalWritten, kFirstCommitted, kAllCommitted, kAfterEnd };

struct KillCase {
    const char* what;
    KillAt at;
    bool survives;  // the transaction's writes are there afterwards
};

class TransactionKillTest : public TransactionTest,
                            public ::testing::WithParamInterface<std::tuple<KillCase, bool>> {};

TEST_P(TransactionKillTest, AnotherProcessSeesAllOrNothing) {
    const auto [kc, by_open_handle] = GetParam();
    // A process that has both files open all along, with its caches built.
    Engine watcher(Waiting(3000));
    Handle wa(watcher), wb(watcher);
    ASSERT_EQ(wa.Open(a), kOk);
    ASSERT_EQ(wb.Open(b), kOk);
    std::string r;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(wb.Get(kOpGetEqual, "CCCC", 0, &r), kKeyNotFound);

    Child child([&, kc = kc](Child& ch) {
        EngineOptions o;
        o.commit_hook = [&](const char* step, int index) {
            const std::string s = step;
            if ((kc.at == KillAt::kJournalWritten && s == "journal") ||
                (kc.at == KillAt::kFirstCommitted && s == "commit" && index == 0) ||
                (kc.at == KillAt::kAllCommitted && s == "commit" && index == 1)) {
                raise(SIGKILL);
            }
        };
        Engine e(o);
        Handle ha(e), hb(e);
        if (ha.Open(a) != kOk || hb.Open(b) != kOk) return 1;
        if (Op(e, kOpBeginTransaction) != kOk) return 2;
        Change(ha, hb);
        if (::testing::Test::HasFailure()) return 3;
        ch.Reply(kOk);
        if (kc.at != KillAt::kBeforeEnd) ch.Reply(Op(e, kOpEndTransaction));
        ch.Next();  // wait to be killed
        return 0;
    });
    ASSERT_EQ(child.Read(2).size(), 2u) << kc.what;
    if (kc.at == KillAt::kAfterEnd) {
        int16_t st = -1;
        const std::string reply = child.Read(2);
        ASSERT_EQ(reply.size(), 2u);
        std::memcpy(&st, reply.data(), 2);
        ASSERT_EQ(st, kOk);
    }
    if (kc.at == KillAt::kBeforeEnd || kc.at == KillAt::kAfterEnd) {
        child.Kill();
    } else {
        EXPECT_EQ(child.Wait(), -1) << "the child stops itself at the step";
    }

    const std::string want_a = kc.survives ? after : before_a;
    const std::string want_b = kc.survives ? after : before_b;
    if (by_open_handle) {
        EXPECT_EQ(Contents(wb), want_b) << kc.what;
        EXPECT_EQ(Contents(wa), want_a) << kc.what;
        EXPECT_EQ(wb.Get(kOpGetEqual, "CCCC", 0, &r), kc.survives ? kOk : kKeyNotFound);
    }
    // A new process opening either file (the second one first).
    EXPECT_EQ(ContentsOf(b), want_b) << kc.what;
    EXPECT_EQ(ContentsOf(a), want_a) << kc.what;
    EXPECT_EQ(Contents(wa), want_a) << kc.what;
    EXPECT_EQ(Contents(wb), want_b) << kc.what;
    for (const std::string& p : {a, b}) {
        std::string report;
        EXPECT_EQ(VerifyFile(p, &report), kOk) << kc.what << ": " << report;
    }
    EXPECT_FALSE(std::filesystem::exists(a + "-txj")) << kc.what;
    // And the files take new writes.
    EXPECT_EQ(wa.Insert(Rec("EEEE")), kOk);
    EXPECT_EQ(wb.Insert(Rec("EEEE")), kOk);
}

std::string KillCaseName(const ::testing::TestParamInfo<std::tuple<KillCase, bool>>& info) {
    static const char* names[] = {"BeforeEnd", "JournalWritten", "FirstCommitted", "AllCommitted",
                                  "AfterEnd"};
    return std::string(names[static_cast<int>(std::get<0>(info.param).at)]) +
           (std::get<1>(info.param) ? "_SeenByOpenHandle" : "_SeenByNewOpen");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransactionKillTest,
    ::testing::Combine(::testing::Values(KillCase{"killed before End", KillAt::kBeforeEnd, false},
                                         KillCase{"killed with the journal written",
                                                  KillAt::kJournalWritten, false},
                                         KillCase{"killed between the two files' commits",
                                                  KillAt::kFirstCommitted, false},
                                         KillCase{"killed before removing the journal",
                                                  KillAt::kAllCommitted, false},
                                         KillCase{"killed after End", KillAt::kAfterEnd, true}),
                       ::testing::Bool()),
    KillCaseName);

// The whole-program kill tests stop a process through the environment (the
// hook of kill_hook/, which every engine of xfr760-killable takes): here right after the
// first file's commit of its second transaction over two files.
// The process named its files relative to its own working folder; a process
// elsewhere that reaches the folder through a link recovers them all the same.
TEST_F(TransactionTest, KillPointFromTheEnvironment) {
    Child child([&](Child&) {
        setenv("XFR760_TEST_KILL_AT", "commit:0@2", 1);
        if (chdir(dir.path().c_str()) != 0) return 7;
        EngineOptions o;
        o.commit_hook = xfr::testing::KillHookFromEnvironment();
        Engine e(o);
        Handle ha(e), hb(e);
        if (ha.Open("A.BTR") != kOk || hb.Open("B.BTR") != kOk) return 1;
        if (Op(e, kOpBeginTransaction) != kOk) return 2;
        if (ha.Insert(Rec("DDDD")) != kOk || hb.Insert(Rec("DDDD")) != kOk) return 3;
        if (Op(e, kOpEndTransaction) != kOk) return 4;
        if (Op(e, kOpBeginTransaction) != kOk) return 5;
        Change(ha, hb);
        Op(e, kOpEndTransaction);
        return 6;  // not reached
    });
    EXPECT_EQ(child.Wait(), -1);
    // Another installation reaches the folder through a link of its own.
    const std::string link = dir.File("prefix");
    ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
    // What the first transaction left (by key).
    const std::string first =
        Rec("AAAA") + "|" + Rec("BBBB") + "|" + Rec("DDDD") + "|" + Rec("RRRR") + "|";
    EXPECT_EQ(ContentsOf(link + "/B.BTR"), first);
    EXPECT_EQ(ContentsOf(link + "/A.BTR"), first);
    EXPECT_EQ(ContentsOf(a), first);
}

// Without the hook of kill_hook/ linked in, the variable means nothing: an
// engine made with the default options (as the engines of the programs are)
// commits at every step named.
TEST_F(TransactionTest, TheKillPointIsIgnoredWithoutTheHook) {
    char trial = 'a';
    for (const char* at : {"journal", "commit:0", "commit:1@2"}) {
        SCOPED_TRACE(at);
        const std::string keys[] = {std::string("K") + trial + "01",
                                    std::string("K") + trial + "02"};
        ++trial;
        Child child([&](Child&) {
            setenv("XFR760_TEST_KILL_AT", at, 1);
            Engine e;
            Handle ha(e), hb(e);
            if (ha.Open(a) != kOk || hb.Open(b) != kOk) return 1;
            for (const std::string& key : keys) {
                if (Op(e, kOpBeginTransaction) != kOk) return 2;
                if (ha.Insert(Rec(key)) != kOk || hb.Insert(Rec(key)) != kOk) return 3;
                if (Op(e, kOpEndTransaction) != kOk) return 4;
            }
            return 0;
        });
        EXPECT_EQ(child.Wait(), 0);
        std::string r;
        Handle h(engine);
        ASSERT_EQ(h.Open(b), kOk);
        EXPECT_EQ(h.Get(kOpGetEqual, keys[1], 0, &r), kOk);
    }
}

// A journal whose owner still runs is waited for, never undone.
TEST_F(TransactionTest, ALiveCommittersJournalIsWaitedForNotUndone) {
    Engine watcher(Waiting(300));
    Handle wb(watcher);
    ASSERT_EQ(wb.Open(b), kOk);
    Child child([&](Child& ch) {
        EngineOptions o;
        o.commit_hook = [&](const char* step, int index) {
            if (std::string(step) == "commit" && index == 0) {
                ch.Reply(kOk);
                ch.Next();  // held here until the test lets go
            }
        };
        Engine e(o);
        Handle ha(e), hb(e);
        if (ha.Open(a) != kOk || hb.Open(b) != kOk) return 1;
        if (Op(e, kOpBeginTransaction) != kOk) return 2;
        Change(ha, hb);
        ch.Reply(Op(e, kOpEndTransaction));
        ch.Next();
        return 0;
    });
    std::string reply = child.Read(2);
    ASSERT_EQ(reply.size(), 2u);
    // File A is committed, B not yet: neither is read halfway.
    std::string r;
    EXPECT_EQ(wb.Get(kOpGetFirst, "", 0, &r), kFileInUse);
    {
        Engine fresh(Waiting(300));
        Handle h(fresh);
        EXPECT_EQ(h.Open(a), kFileInUse);
    }
    EXPECT_TRUE(std::filesystem::exists(a + "-txj"));
    // Let it finish: everything is there.
    EXPECT_EQ(child.Ask('g'), kOk);
    EXPECT_EQ(Contents(wb), after);
    EXPECT_EQ(ContentsOf(a), after);
    EXPECT_FALSE(std::filesystem::exists(a + "-txj"));
}

}  // namespace
}  // namespace xfr::btrieve::test
