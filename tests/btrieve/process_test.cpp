// Several processes on one file (fork): record locks and their release,
// exclusive opens, crash safety under SIGKILL, concurrent inserters, and the
// Get Equal miss cache staying exact while another process writes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backend.hpp"
#include "btr_helpers.hpp"
#include "btrieve/buffers.hpp"
#include "btrieve/lockfile.hpp"
#include "btrieve/pg_connection.hpp"
#include "child.hpp"

namespace xfr::btrieve::test {
namespace {

std::string Rec(const std::string& key) { return key + std::string(16 - key.size(), '.'); }

EngineOptions WaitingFor(int lock_wait_ms) {
    EngineOptions o;
    o.lock_wait_ms = lock_wait_ms;
    return o;
}

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        XFR760_SKIP_WITHOUT_SERVER(Where());
        Engine setup_engine(Opts());
        ASSERT_EQ(Handle::Create(setup_engine, path, CreateBuffer(16, {{{1, 4, 0, 0}}})), kOk);
        Handle h(setup_engine);
        ASSERT_EQ(h.Open(path), kOk);
        ASSERT_EQ(h.Insert(Rec("AAAA")), kOk);
        ASSERT_EQ(h.Insert(Rec("BBBB")), kOk);
        ASSERT_EQ(h.Close(), kOk);
    }
    virtual Backend Where() const { return Backend::kSqlite; }
    EngineOptions Opts(EngineOptions o = {}) const { return OptionsFor(Where(), dir.path(), o); }
    TempDir dir;
    std::string path = dir.File("LOCKS.BTR");
};

// The cases that hold for a file wherever it lives.
class ProcessBothTest : public ProcessTest, public ::testing::WithParamInterface<Backend> {
  protected:
    Backend Where() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, ProcessBothTest,
                         ::testing::Values(Backend::kSqlite, Backend::kServer),
                         [](const auto& info) { return BackendName(info.param); });

// A child that holds locks on record AAAA on command.
int LockHolder(Child& ch, const std::string& path, const EngineOptions& options) {
    Engine e(options);
    Handle h(e);
    if (h.Open(path) != kOk) return 1;
    uint32_t pos = 0;
    std::string r;
    for (;;) {
        const char c = ch.Next();
        switch (c) {
            case 'L':  // multiple-record no-wait lock
                ch.Reply(h.Get(kOpGetEqual + kMultipleNoWaitLock, "AAAA", 0, &r));
                h.Position(&pos);
                break;
            case 'S':  // single-record no-wait lock
                ch.Reply(h.Get(kOpGetEqual + kSingleNoWaitLock, "AAAA", 0, &r));
                break;
            case 'U':
                ch.Reply(h.Unlock(-1, pos));
                break;
            case 'A':
                ch.Reply(h.Unlock(-2));
                break;
            case 'X':
                ch.Reply(h.Unlock(0));
                break;
            case 'C':
                ch.Reply(h.Close());
                break;
            case 'R':
                ch.Reply(h.Call(kOpReset, nullptr, nullptr, 0));
                break;
            case 'O':
                ch.Reply(h.Open(path));
                break;
            case 'D':  // release all a moment after answering
                ch.Reply(kOk);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                h.Unlock(-2);
                break;
            default:
                return 0;
        }
    }
}

TEST_P(ProcessBothTest, RecordLocksConflictAcrossProcessesUntilReleased) {
    Child holder([this](Child& ch) { return LockHolder(ch, path, Opts()); });
    Engine e(Opts(WaitingFor(300)));
    Handle p(e);
    ASSERT_EQ(p.Open(path), kOk);
    std::string r;
    auto locked_by_other = [&]() {
        const int16_t st = p.Get(kOpGetEqual + kMultipleNoWaitLock, "AAAA", 0, &r);
        if (st == kOk) {
            EXPECT_EQ(p.Unlock(-2), kOk);
        }
        return st == kRecordInUse;
    };

    ASSERT_EQ(holder.Ask('L'), kOk);
    EXPECT_TRUE(locked_by_other());
    EXPECT_EQ(p.Get(kOpGetEqual + kSingleNoWaitLock, "AAAA", 0, &r), kRecordInUse);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Get(kOpGetEqual + kMultipleWaitLock, "AAAA", 0, &r), kRecordInUse);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    // Plain reads go through; writes of the locked record do not.
    ASSERT_EQ(p.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
    r[10] = 'x';
    EXPECT_EQ(p.Update(r), kRecordInUse);
    EXPECT_EQ(p.Delete(), kRecordInUse);
    EXPECT_EQ(p.Get(kOpGetEqual + kMultipleNoWaitLock, "BBBB", 0, &r), kOk);
    EXPECT_EQ(p.Unlock(-2), kOk);

    struct Release {
        const char* how;
        char lock;
        char release;
    };
    for (const Release& rel : {Release{"unlock one", 'L', 'U'}, Release{"unlock all", 'L', 'A'},
                               Release{"unlock single", 'S', 'X'}, Release{"close", 'L', 'C'}}) {
        ASSERT_EQ(holder.Ask(rel.lock), kOk) << rel.how;
        EXPECT_TRUE(locked_by_other()) << rel.how;
        ASSERT_EQ(holder.Ask(rel.release), kOk) << rel.how;
        EXPECT_FALSE(locked_by_other()) << rel.how;
    }
    ASSERT_EQ(holder.Ask('O'), kOk);
    ASSERT_EQ(holder.Ask('L'), kOk);
    EXPECT_TRUE(locked_by_other());
    ASSERT_EQ(holder.Ask('R'), kOk);
    EXPECT_FALSE(locked_by_other()) << "reset";
    ASSERT_EQ(holder.Ask('O'), kOk);

    // A wait lock gets the record once the holder lets go.
    Engine patient(Opts(WaitingFor(5000)));
    Handle w(patient);
    ASSERT_EQ(w.Open(path), kOk);
    ASSERT_EQ(holder.Ask('L'), kOk);
    ASSERT_EQ(holder.Ask('D'), kOk);
    EXPECT_EQ(w.Get(kOpGetEqual + kMultipleWaitLock, "AAAA", 0, &r), kOk);
    EXPECT_EQ(w.Unlock(-2), kOk);

    // The death of the holder releases its locks.
    ASSERT_EQ(holder.Ask('L'), kOk);
    EXPECT_TRUE(locked_by_other());
    holder.Kill();
    // A server lets go of a dead client's session a moment after its end.
    bool held = locked_by_other();
    for (int i = 0; held && Where() == Backend::kServer && i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = locked_by_other();
    }
    EXPECT_FALSE(held);
    // And our own lock lets us update.
    ASSERT_EQ(p.Get(kOpGetEqual + kMultipleNoWaitLock, "AAAA", 0, &r), kOk);
    r[10] = 'y';
    EXPECT_EQ(p.Update(r), kOk);
}

// Inside a transaction a write of a record another process holds is refused
// with 84, and undoes itself alone: the transaction's first write, its first
// write of the file after another file's, or a later write of the file. The
// transaction's other writes, before and after it, commit. Once the holder
// lets go, the same write goes through.
TEST_P(ProcessBothTest, InsideATransactionAWriteOfAHeldRecordIsRefusedAlone) {
    Child holder([this](Child& ch) { return LockHolder(ch, path, Opts()); });
    const std::string other_path = dir.File("OTHER.BTR");
    Engine e(Opts());
    ASSERT_EQ(Handle::Create(e, other_path, CreateBuffer(16, {{{1, 4, 0, 0}}})), kOk);
    Handle p(e), same(e), other(e);
    ASSERT_EQ(p.Open(path), kOk);
    ASSERT_EQ(same.Open(path), kOk);
    ASSERT_EQ(other.Open(other_path), kOk);
    ASSERT_EQ(holder.Ask('L'), kOk);
    enum class Before { kNothing, kOtherFile, kSameFile };
    struct Case {
        const char* what;
        Before before;
        bool remove;  // Delete instead of Update
    };
    const Case cases[] = {{"update, the transaction's first write", Before::kNothing, false},
                          {"update after another file's write", Before::kOtherFile, false},
                          {"update after a write of the file", Before::kSameFile, false},
                          {"delete, the transaction's first write", Before::kNothing, true},
                          {"delete after another file's write", Before::kOtherFile, true},
                          {"delete after a write of the file", Before::kSameFile, true}};
    char mark = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a, b;
        ASSERT_EQ(p.Get(kOpGetEqual, "AAAA", 0, &a), kOk);
        ASSERT_EQ(same.Get(kOpGetEqual, "BBBB", 0, &b), kOk);
        b[10] = mark;
        const std::string first = Rec(std::string("F00") + mark);
        const std::string last = Rec(std::string("L00") + mark);
        ASSERT_EQ(p.Call(kOpBeginTransaction, nullptr, nullptr, 0), kOk);
        if (c.before == Before::kOtherFile) {
            ASSERT_EQ(other.Insert(first), kOk);
        }
        if (c.before == Before::kSameFile) {
            ASSERT_EQ(same.Update(b), kOk);
        }
        a[10] = mark;
        EXPECT_EQ(c.remove ? p.Delete() : p.Update(a), kRecordInUse);
        ASSERT_EQ(other.Insert(last), kOk);
        ASSERT_EQ(p.Call(kOpEndTransaction, nullptr, nullptr, 0), kOk);
        ASSERT_EQ(p.Get(kOpGetEqual, "AAAA", 0, &a), kOk);
        EXPECT_EQ(a, Rec("AAAA"));
        ASSERT_EQ(same.Get(kOpGetEqual, "BBBB", 0, &b), kOk);
        EXPECT_EQ(b[10] == mark, c.before == Before::kSameFile);
        std::string r;
        EXPECT_EQ(other.Get(kOpGetEqual, first.substr(0, 4), 0, &r),
                  c.before == Before::kOtherFile ? kOk : kKeyNotFound);
        EXPECT_EQ(other.Get(kOpGetEqual, last.substr(0, 4), 0, &r), kOk);
        ++mark;
    }
    ASSERT_EQ(holder.Ask('A'), kOk);
    std::string a;
    ASSERT_EQ(p.Get(kOpGetEqual, "AAAA", 0, &a), kOk);
    ASSERT_EQ(p.Call(kOpBeginTransaction, nullptr, nullptr, 0), kOk);
    a[10] = '!';
    EXPECT_EQ(p.Update(a), kOk);
    ASSERT_EQ(p.Call(kOpEndTransaction, nullptr, nullptr, 0), kOk);
    // The holder can lock it again: the writer kept no lock of it.
    EXPECT_EQ(holder.Ask('L'), kOk);
    ASSERT_EQ(p.Get(kOpGetEqual, "AAAA", 0, &a), kOk);
    EXPECT_EQ(a[10], '!');
}

TEST_P(ProcessBothTest, LockingIncompatibleKindsInOneCursor) {
    Engine e(Opts());
    Handle p(e);
    ASSERT_EQ(p.Open(path), kOk);
    std::string r;
    ASSERT_EQ(p.Get(kOpGetEqual + kSingleNoWaitLock, "AAAA", 0, &r), kOk);
    EXPECT_EQ(p.Get(kOpGetEqual + kMultipleNoWaitLock, "BBBB", 0, &r), kIncompatibleLockType);
    // A second single-record lock moves the lock.
    ASSERT_EQ(p.Get(kOpGetEqual + kSingleNoWaitLock, "BBBB", 0, &r), kOk);
    Handle other(e);  // same process: its locks do not conflict with ours
    ASSERT_EQ(other.Open(path), kOk);
    EXPECT_EQ(other.Get(kOpGetEqual + kMultipleNoWaitLock, "BBBB", 0, &r), kOk);
}

TEST_P(ProcessBothTest, ExclusiveOpenExcludesEveryOtherOpen) {
    Child owner([this](Child& ch) {
        Engine e(Opts());
        Handle h(e);
        for (;;) {
            const char c = ch.Next();
            if (c == 'X') {
                ch.Reply(h.Open(path, kOpenExclusive));
            } else if (c == 'N') {
                ch.Reply(h.Open(path, kOpenNormal));
            } else if (c == 'C') {
                ch.Reply(h.Close());
            } else {
                return 0;
            }
        }
    });
    Engine e(Opts());
    Handle p(e);
    ASSERT_EQ(owner.Ask('X'), kOk);
    EXPECT_EQ(p.Open(path), kFileInUse);
    EXPECT_EQ(p.Open(path, kOpenExclusive), kIncompatibleMode);
    EXPECT_EQ(p.Open(path, kOpenReadOnly), kFileInUse);
    ASSERT_EQ(owner.Ask('C'), kOk);
    ASSERT_EQ(p.Open(path), kOk);
    EXPECT_EQ(owner.Ask('X'), kIncompatibleMode);
    EXPECT_EQ(owner.Ask('N'), kOk);
    // Within one process too.
    Handle q(e);
    EXPECT_EQ(q.Open(path, kOpenExclusive), kIncompatibleMode);
    ASSERT_EQ(p.Close(), kOk);
    ASSERT_EQ(owner.Ask('C'), kOk);
    ASSERT_EQ(q.Open(path, kOpenExclusive), kOk);
    EXPECT_EQ(p.Open(path), kFileInUse);
    EXPECT_EQ(owner.Ask('N'), kFileInUse);
}

// The file's hold, which the run takes to create returns: on a server it
// is one client's at a time, waited for up to the given time, and goes with
// a release, with the file's close or with the client; a local file has none
// (its callers lock a file beside it).
TEST_P(ProcessBothTest, AFileHoldIsOneClientsAtATime) {
    Child owner([this](Child& ch) {
        Engine e(Opts());
        Handle h(e);
        if (h.Open(path) != kOk) return 1;
        for (;;) {
            const char c = ch.Next();
            if (c == 'H') {
                ch.Reply(h.Hold(0));
            } else if (c == 'R') {
                ch.Reply(kOk);
                h.ReleaseHold();
            } else if (c == 'D') {  // answer, then let go a moment later
                ch.Reply(kOk);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                h.ReleaseHold();
            } else if (c == 'C') {
                ch.Reply(h.Close());
            } else if (c == 'O') {
                ch.Reply(h.Open(path));
            } else {
                return 0;
            }
        }
    });
    Engine e(Opts());
    Handle p(e);
    ASSERT_EQ(p.Open(path), kOk);
    if (Where() == Backend::kSqlite) {
        EXPECT_EQ(p.Hold(0), kInvalidOperation);
        EXPECT_EQ(owner.Ask('H'), kInvalidOperation);
        return;
    }
    ASSERT_EQ(owner.Ask('H'), kOk);
    EXPECT_EQ(p.Hold(0), kRecordInUse);
    EXPECT_EQ(p.Hold(100), kRecordInUse);
    ASSERT_EQ(owner.Ask('D'), kOk);
    EXPECT_EQ(p.Hold(5000), kOk);  // waited for the release
    EXPECT_EQ(p.Hold(0), kOk);     // held already
    EXPECT_EQ(owner.Ask('H'), kRecordInUse);
    p.ReleaseHold();
    // Closing the file lets the hold go.
    ASSERT_EQ(owner.Ask('H'), kOk);
    ASSERT_EQ(owner.Ask('C'), kOk);
    EXPECT_EQ(p.Hold(0), kOk);
    p.ReleaseHold();
    // So does the end of the client.
    ASSERT_EQ(owner.Ask('O'), kOk);
    ASSERT_EQ(owner.Ask('H'), kOk);
    owner.Kill();
    EXPECT_EQ(p.Hold(5000), kOk);
}

// A creation putting its new file in place holds the open lock exclusively;
// when the machine is busy that can last well beyond the few retries an open
// makes for a closing process. An open then waits for it, while an exclusive
// open by a user still refuses at once (above).
// A server that drops the engine's connection (stopped, restarted, the
// session ended by its administrator): a record lock, a locked read and a
// write say so with 20, whatever the statement that meets the loss first,
// never with 84, which would tell of a record another client holds.
class DroppedServerTest : public ProcessTest {
  protected:
    Backend Where() const override { return Backend::kServer; }
};

TEST_F(DroppedServerTest, ALockOrAWriteAfterTheLossGives20) {
    struct Case {
        const char* what;
        std::function<int16_t(Handle&, std::string&)> op;
    };
    const Case cases[] = {
        {"locked read",
         [](Handle& h, std::string& r) {
             return h.Get(kOpGetEqual + kSingleNoWaitLock, "AAAA", 0, &r);
         }},
        {"update",
         [](Handle& h, std::string& r) {
             r[10] = 'x';
             return h.Update(r);
         }},
        {"update in a transaction",
         [](Handle& h, std::string& r) {
             if (const int16_t st = h.Call(kOpBeginTransaction, nullptr, nullptr, 0); st != kOk) {
                 return st;
             }
             r[10] = 'x';
             return h.Update(r);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string app = "xbtr-dropped-" + std::to_string(::getpid());
        EngineOptions o;
        o.archive_servers.push_back(
            {dir.path(), ServerConninfo() + " application_name=" + app, ""});
        Engine e(o);
        Handle h(e);
        ASSERT_EQ(h.Open(path), kOk);
        std::string r;
        ASSERT_EQ(h.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
        {
            std::unique_ptr<PgConnection> admin;
            std::string why;
            ASSERT_EQ(PgConnection::Connect(ServerConninfo(), 1000, &admin, &why), kOk) << why;
            PgResult killed;
            ASSERT_EQ(admin->Simple("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                    " WHERE application_name = '" +
                                        app + "'",
                                    &killed),
                      kOk);
            ASSERT_EQ(killed.Rows(), 1);
        }
        // The server ends the session a moment after it is told to.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(c.op(h, r), kRecordManagerInactive);
    }
}

TEST_F(ProcessTest, OpenWaitsForACreationPuttingItsFileInPlace) {
    Child creator([this](Child& ch) {
        LockFile guard;
        if (guard.Open(path, true) != kOk) return 1;
        guard.SetBriefHold(true);
        ch.Next();
        ch.Reply(kOk);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        guard.Close();
        return 0;
    });
    ASSERT_EQ(creator.Ask('g'), kOk);
    Engine e;
    Handle p(e);
    EXPECT_EQ(p.Open(path), kOk);
    EXPECT_EQ(creator.Wait(), 0);
    std::string r;
    EXPECT_EQ(p.Get(kOpGetEqual, "AAAA", 0, &r), kOk);
}

std::string IdRecord(uint32_t id, std::mt19937& rng) {
    std::string r = Le32(id);
    r += "group" + std::to_string(id % 7);
    r.resize(16, ' ');
    r.append(std::uniform_int_distribution<int>(0, 200)(rng), static_cast<char>('a' + id % 26));
    return r;
}

// Key 0: unique 4-byte integer id. Key 1: 8-byte text with duplicates.
std::vector<uint8_t> IdSpec() {
    return CreateBuffer(
        16,
        {{{1, 4, kKeyExtendedType, kTypeInteger}}, {{5, 8, kKeyDuplicates | kKeyModifiable, 0}}},
        kFileVariable);
}

class ProcessCrashTest : public ::testing::TestWithParam<Backend> {};

INSTANTIATE_TEST_SUITE_P(Backends, ProcessCrashTest,
                         ::testing::Values(Backend::kSqlite, Backend::kServer),
                         [](const auto& info) { return BackendName(info.param); });

TEST_P(ProcessCrashTest, KilledWritersLoseNothingAcknowledged) {
    XFR760_SKIP_WITHOUT_SERVER(GetParam());
    TempDir dir;
    const std::string path = dir.File("CRASH.BTR");
    const EngineOptions options = OptionsFor(GetParam(), dir.path());
    Engine parent(options);
    ASSERT_EQ(Handle::Create(parent, path, IdSpec()), kOk);
    std::set<uint32_t> acknowledged;
    std::mt19937 rng(4242);
    for (int round = 0; round < 12; ++round) {
        const uint32_t base = static_cast<uint32_t>(round) * 100000;
        Child writer([&](Child& ch) {
            Engine e(options);
            Handle h(e);
            if (h.Open(path) != kOk) return 1;
            std::mt19937 local(base + 1);
            std::string r;
            for (uint32_t i = 0;; ++i) {
                const uint32_t id = base + i;
                if (h.Insert(IdRecord(id, local)) == kOk) ch.Write(&id, sizeof id);
                // Also rewrite and remove older records, to be killed in those too.
                if (i % 5 == 4 && h.Get(kOpGetFirst, "", 1, &r) == kOk) {
                    r[12] = 'u';
                    h.Update(r, 1);
                }
            }
        });
        // Kill it at a random moment once it is writing.
        const std::string first = writer.Read(4);
        ASSERT_EQ(first.size(), 4u) << "writer did not start";
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(rng)));
        writer.Kill();
        const std::string ids = first + writer.Drain();
        for (std::size_t i = 0; i + 4 <= ids.size(); i += 4)
            acknowledged.insert(FromLe32(ids.substr(i, 4)));

        std::string report;
        if (GetParam() == Backend::kSqlite) {
            ASSERT_EQ(VerifyFile(path, &report), kOk) << "round " << round << ": " << report;
        }
        Handle h(parent);
        ASSERT_EQ(h.Open(path), kOk) << round;
        for (uint32_t id : acknowledged) {
            std::string r;
            ASSERT_EQ(h.Get(kOpGetEqual, Le32(id), 0, &r), kOk) << "lost id " << id;
        }
        ASSERT_EQ(h.Close(), kOk);
    }
    EXPECT_GT(acknowledged.size(), 12u);
}

TEST(ProcessConcurrencyTest, TwoInsertersLoseAndDoubleNothing) {
    TempDir dir;
    const std::string path = dir.File("BOTH.BTR");
    Engine parent;
    ASSERT_EQ(Handle::Create(parent, path, IdSpec()), kOk);
    constexpr uint32_t kOwn = 250, kContested = 250;
    auto inserter = [&](uint32_t who) {
        return [&, who](Child& ch) {
            Engine e;
            Handle h(e);
            if (h.Open(path) != kOk) return 1;
            std::mt19937 local(who);
            for (uint32_t i = 0; i < kOwn + kContested; ++i) {
                // Alternate own ids with ids both processes try to insert.
                const uint32_t id = (i % 2) ? 1000000 * who + i : 500000 + i / 2;
                int16_t st;
                for (int tries = 0;
                     (st = h.Insert(IdRecord(id, local))) == kFileInUse && tries < 10; ++tries) {
                }
                if (st == kOk) {
                    ch.Write(&id, sizeof id);
                } else if (st != kDuplicateKey) {
                    return 2;
                }
            }
            return 0;
        };
    };
    Child a(inserter(1));
    Child b(inserter(2));
    const std::string ids_a = a.Drain(), ids_b = b.Drain();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    std::multiset<uint32_t> acked;
    for (const std::string* ids : {&ids_a, &ids_b}) {
        for (std::size_t i = 0; i + 4 <= ids->size(); i += 4)
            acked.insert(FromLe32(ids->substr(i, 4)));
    }
    std::string report;
    ASSERT_EQ(VerifyFile(path, &report), kOk) << report;
    Handle h(parent);
    ASSERT_EQ(h.Open(path), kOk);
    std::multiset<uint32_t> stored;
    std::string r;
    for (int16_t st = h.Get(kOpGetFirst, "", 0, &r); st == kOk; st = h.Get(kOpGetNext, "", 0, &r)) {
        stored.insert(FromLe32(r.substr(0, 4)));
    }
    EXPECT_EQ(stored, acked);
    for (uint32_t id : stored) EXPECT_EQ(stored.count(id), 1u) << id;
    // Every contested id was inserted once, by one of the two.
    std::size_t contested = 0;
    for (uint32_t id : stored) contested += id >= 500000 && id < 1000000;
    EXPECT_EQ(contested, (kOwn + kContested) / 2);
}

// The caches of a file (the Get Equal miss cache, the entries a Get Next run
// reads ahead) on both backends: a server's file keeps them from the server's
// notices of the other clients' commits.
class ProcessCacheTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { XFR760_SKIP_WITHOUT_SERVER(GetParam()); }
    EngineOptions Opts() const { return OptionsFor(GetParam(), dir.path()); }
    // What a search does first (the returns archive's stamp); on a server it
    // is a round trip, after which every commit made before it has been heard.
    static void Sync(Handle& h) {
        uint64_t stamp = 0;
        ASSERT_EQ(h.Stamp(&stamp), kOk);
    }
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Backends, ProcessCacheTest,
                         ::testing::Values(Backend::kSqlite, Backend::kServer),
                         [](const auto& info) { return BackendName(info.param); });

TEST_P(ProcessCacheTest, MissAnswersStayExactWhileAnotherProcessWrites) {
    const std::string path = dir.File("PROBE.BTR");
    Engine e(Opts());
    ASSERT_EQ(Handle::Create(e, path, IdSpec()), kOk);
    Handle h(e);
    ASSERT_EQ(h.Open(path), kOk);
    std::mt19937 rng(1);
    for (uint32_t id = 0; id < 300; id += 2) ASSERT_EQ(h.Insert(IdRecord(id, rng)), kOk);
    auto probe = [&](uint32_t id, bool key_only) {
        std::string r;
        return h.Get(kOpGetEqual + (key_only ? kOpGetKeyBias : 0), Le32(id), 0, &r);
    };
    // Enough misses for the cache to be built and used.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t id = 1; id < 300; id += 2) ASSERT_EQ(probe(id, round % 2), kKeyNotFound);
    }
    struct Step {
        const char* what;
        char action;  // 'i' insert 101, 'd' delete 101, 'u' update 101's id... (key 0 is fixed)
        int16_t expect;
    };
    for (const Step& s :
         {Step{"inserted elsewhere", 'i', kOk}, Step{"deleted elsewhere", 'd', kKeyNotFound},
          Step{"inserted again", 'i', kOk}}) {
        Child writer([&](Child&) {
            Engine other(Opts());
            Handle w(other);
            if (w.Open(path) != kOk) return 1;
            std::mt19937 local(2);
            if (s.action == 'i') return w.Insert(IdRecord(101, local)) == kOk ? 0 : 3;
            std::string r;
            if (w.Get(kOpGetEqual, Le32(101), 0, &r) != kOk) return 4;
            return w.Delete() == kOk ? 0 : 5;
        });
        ASSERT_EQ(writer.Wait(), 0) << s.what;
        Sync(h);
        EXPECT_EQ(probe(101, false), s.expect) << s.what;
        EXPECT_EQ(probe(101, true), s.expect) << s.what;
        // Our own writes keep the cache exact too.
        ASSERT_EQ(probe(103, false), kKeyNotFound);
        ASSERT_EQ(h.Insert(IdRecord(103, rng)), kOk);
        EXPECT_EQ(probe(103, true), kOk);
        ASSERT_EQ(h.Get(kOpGetEqual, Le32(103), 0, nullptr), kOk);
        ASSERT_EQ(h.Delete(), kOk);
        EXPECT_EQ(probe(103, true), kKeyNotFound);
    }
}

// Inside a transaction that holds another file, a server keeps the other
// clients' notices back until it ends: the cache of a file is not trusted
// until the transaction takes that file's write lock, and taking it finds out
// (by the file's stamp) what was committed there meanwhile.
TEST_P(ProcessCacheTest, MissAnswersStayExactInsideATransaction) {
    const std::string path = dir.File("PROBE.BTR");
    const std::string other_path = dir.File("OTHER.BTR");
    Engine e(Opts());
    ASSERT_EQ(Handle::Create(e, path, IdSpec()), kOk);
    ASSERT_EQ(Handle::Create(e, other_path, IdSpec()), kOk);
    Handle h(e), other(e), txn(e);
    ASSERT_EQ(h.Open(path), kOk);
    ASSERT_EQ(other.Open(other_path), kOk);
    std::mt19937 rng(5);
    for (uint32_t id = 0; id < 300; id += 2) ASSERT_EQ(h.Insert(IdRecord(id, rng)), kOk);
    auto probe = [&](uint32_t id) {
        return h.Get(kOpGetEqual + kOpGetKeyBias, Le32(id), 0, nullptr);
    };
    for (int round = 0; round < 3; ++round) {
        for (uint32_t id = 1; id < 300; id += 2) ASSERT_EQ(probe(id), kKeyNotFound);
    }
    auto insert_elsewhere = [&](uint32_t id) {
        Child writer([&](Child&) {
            Engine them(Opts());
            Handle w(them);
            std::mt19937 local(id);
            return w.Open(path) == kOk && w.Insert(IdRecord(id, local)) == kOk ? 0 : 1;
        });
        return writer.Wait();
    };
    ASSERT_EQ(txn.Call(kOpBeginTransaction, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(other.Insert(IdRecord(1, rng)), kOk);  // the transaction holds OTHER
    ASSERT_EQ(insert_elsewhere(105), 0);
    EXPECT_EQ(probe(105), kOk);
    ASSERT_EQ(insert_elsewhere(107), 0);
    ASSERT_EQ(h.Insert(IdRecord(109, rng)), kOk);  // now it holds PROBE too
    EXPECT_EQ(probe(107), kOk);
    EXPECT_EQ(probe(109), kOk);
    EXPECT_EQ(probe(111), kKeyNotFound);
    ASSERT_EQ(txn.Call(kOpEndTransaction, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(insert_elsewhere(113), 0);
    Sync(h);
    EXPECT_EQ(probe(113), kOk);
    EXPECT_EQ(probe(115), kKeyNotFound);
}

}  // namespace
}  // namespace xfr::btrieve::test

namespace xfr::btrieve::test {
namespace {

TEST_P(ProcessCacheTest, GetNextRunSeesAnotherProcessWritesAhead) {
    const std::string path = dir.File("AHEAD.BTR");
    Engine e(Opts());
    ASSERT_EQ(Handle::Create(e, path, IdSpec()), kOk);
    Handle h(e);
    ASSERT_EQ(h.Open(path), kOk);
    std::mt19937 rng(3);
    for (uint32_t id = 0; id < 1000; id += 10) ASSERT_EQ(h.Insert(IdRecord(id, rng)), kOk);
    std::string r;
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(h.Get(kOpGetNext, "", 0, &r), kOk);  // a run: reads ahead
    ASSERT_EQ(FromLe32(r.substr(0, 4)), 50u);
    Child writer([&](Child&) {
        Engine other(Opts());
        Handle w(other);
        std::mt19937 local(4);
        std::string rec;
        if (w.Open(path) != kOk || w.Insert(IdRecord(55, local)) != kOk) return 1;
        if (w.Get(kOpGetEqual, Le32(60), 0, &rec) != kOk || w.Delete() != kOk) return 2;
        rec = IdRecord(70, local);
        if (w.Get(kOpGetEqual, Le32(70), 0, &rec) != kOk) return 3;
        rec[12] = '!';
        return w.Update(rec) == kOk ? 0 : 4;
    });
    ASSERT_EQ(writer.Wait(), 0);
    ProcessCacheTest::Sync(h);
    std::vector<uint32_t> ids;
    std::string tail;
    for (int i = 0; i < 3 && h.Get(kOpGetNext, "", 0, &r) == kOk; ++i) {
        ids.push_back(FromLe32(r.substr(0, 4)));
        tail += r[12];
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{55, 70, 80}));
    EXPECT_EQ(tail[1], '!');
    // Backwards too.
    ASSERT_EQ(h.Get(kOpGetPrevious, "", 0, &r), kOk);
    EXPECT_EQ(FromLe32(r.substr(0, 4)), 70u);
}

// Get Equal hits and records by position are answered again from memory
// while nothing changed: another process's update and delete are seen at
// the next read, and an update of a record that another process changed
// since it was read still fails with 80 (on a server the answer may come
// before the other's notice: taking the write lock finds the commit out).
TEST_P(ProcessCacheTest, RecordAnswersStayExactWhileAnotherProcessWrites) {
    const std::string path = dir.File("RECORDS.BTR");
    Engine e(Opts());
    ASSERT_EQ(Handle::Create(e, path, IdSpec()), kOk);
    Handle h(e);
    ASSERT_EQ(h.Open(path), kOk);
    std::mt19937 rng(6);
    for (uint32_t id = 0; id < 20; ++id) ASSERT_EQ(h.Insert(IdRecord(id, rng)), kOk);
    // Another process marks byte 12 (no key's) of record `id`, or deletes it ('-').
    auto elsewhere = [&](uint32_t id, char mark) {
        Child writer([&](Child&) {
            Engine them(Opts());
            Handle w(them);
            std::string r;
            if (w.Open(path) != kOk || w.Get(kOpGetEqual, Le32(id), 0, &r) != kOk) return 1;
            if (mark == '-') return w.Delete() == kOk ? 0 : 2;
            r[12] = mark;
            return w.Update(r) == kOk ? 0 : 3;
        });
        return writer.Wait();
    };
    auto read = [&](uint32_t id, std::string* r) { return h.Get(kOpGetEqual, Le32(id), 0, r); };
    std::string r;
    uint32_t pos = 0;
    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(read(4, &r), kOk);
    ASSERT_EQ(h.Position(&pos), kOk);
    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(h.Direct(pos, 0, &r), kOk);

    ASSERT_EQ(elsewhere(4, '!'), 0);
    Sync(h);
    ASSERT_EQ(read(4, &r), kOk);
    EXPECT_EQ(r[12], '!');
    ASSERT_EQ(h.Direct(pos, 0, &r), kOk);
    EXPECT_EQ(r[12], '!');

    // A locked read right after another's change: once the lock is held the
    // record is the one stored, with no wait for its notice.
    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(read(8, &r), kOk);
    ASSERT_EQ(elsewhere(8, '&'), 0);
    ASSERT_EQ(h.Get(kOpGetEqual + kSingleNoWaitLock, Le32(8), 0, &r), kOk);
    EXPECT_EQ(r[12], '&');
    r[12] = '+';
    EXPECT_EQ(h.Update(r), kOk);
    ASSERT_EQ(read(8, &r), kOk);
    EXPECT_EQ(r[12], '+');

    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(read(6, &r), kOk);
    ASSERT_EQ(elsewhere(6, '?'), 0);
    r[12] = '#';
    EXPECT_EQ(h.Update(r), kConflict);
    ASSERT_EQ(read(6, &r), kOk);
    EXPECT_EQ(r[12], '?');
    // The same inside a transaction that already holds another file: a
    // server keeps the other's notice back until it ends.
    const std::string other_path = dir.File("OTHER.BTR");
    ASSERT_EQ(Handle::Create(e, other_path, IdSpec()), kOk);
    Handle other(e), txn(e);
    ASSERT_EQ(other.Open(other_path), kOk);
    ASSERT_EQ(read(6, &r), kOk);
    ASSERT_EQ(txn.Call(kOpBeginTransaction, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(other.Insert(IdRecord(1, rng)), kOk);
    ASSERT_EQ(elsewhere(6, '%'), 0);
    r[12] = '#';
    EXPECT_EQ(h.Update(r), kConflict);
    ASSERT_EQ(txn.Call(kOpAbortTransaction, nullptr, nullptr, 0), kOk);

    ASSERT_EQ(elsewhere(4, '-'), 0);
    Sync(h);
    EXPECT_EQ(read(4, &r), kKeyNotFound);
    EXPECT_EQ(h.Direct(pos, 0, &r), kInvalidRecordAddress);
}

// The process's own writes go through the cache: an update is read back, a
// key value moved away finds the next record of that value, a delete is
// gone, and what an aborted transaction wrote is forgotten.
TEST_P(ProcessCacheTest, RecordAnswersFollowOwnWritesAndAborts) {
    const std::string path = dir.File("OWN.BTR");
    Engine e(Opts());
    ASSERT_EQ(Handle::Create(e, path, IdSpec()), kOk);
    Handle h(e), txn(e);
    ASSERT_EQ(h.Open(path), kOk);
    std::mt19937 rng(7);
    for (uint32_t id = 0; id < 14; ++id) ASSERT_EQ(h.Insert(IdRecord(id, rng)), kOk);
    auto read = [&](uint32_t id, std::string* r) { return h.Get(kOpGetEqual, Le32(id), 0, r); };
    auto id_of = [](const std::string& r) { return FromLe32(r.substr(0, 4)); };
    std::string r;

    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(read(3, &r), kOk);
    r[12] = 'u';
    ASSERT_EQ(h.Update(r), kOk);
    ASSERT_EQ(read(3, &r), kOk);
    EXPECT_EQ(r[12], 'u');

    // Key 1 (duplicates): "group3" is 3's, then 10's.
    const std::string group3 = "group3  ";
    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(h.Get(kOpGetEqual, group3, 1, &r), kOk);
    ASSERT_EQ(id_of(r), 3u);
    r.replace(4, 8, "groupZ  ");
    ASSERT_EQ(h.Update(r, 1), kOk);
    ASSERT_EQ(h.Get(kOpGetEqual, group3, 1, &r), kOk);
    EXPECT_EQ(id_of(r), 10u);
    ASSERT_EQ(h.Get(kOpGetEqual, "groupZ  ", 1, &r), kOk);
    EXPECT_EQ(id_of(r), 3u);

    uint32_t pos = 0;
    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(read(8, &r), kOk);
    ASSERT_EQ(h.Position(&pos), kOk);
    ASSERT_EQ(h.Delete(), kOk);
    EXPECT_EQ(read(8, &r), kKeyNotFound);
    EXPECT_EQ(h.Direct(pos, 0, &r), kInvalidRecordAddress);

    for (int twice = 0; twice < 2; ++twice) ASSERT_EQ(read(5, &r), kOk);
    const std::string before = r;
    ASSERT_EQ(txn.Call(kOpBeginTransaction, nullptr, nullptr, 0), kOk);
    r[12] = 'T';
    ASSERT_EQ(h.Update(r), kOk);
    ASSERT_EQ(read(5, &r), kOk);
    EXPECT_EQ(r[12], 'T');
    ASSERT_EQ(h.Insert(IdRecord(40, rng)), kOk);
    ASSERT_EQ(read(40, &r), kOk);
    ASSERT_EQ(txn.Call(kOpAbortTransaction, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(read(5, &r), kOk);
    EXPECT_EQ(r, before);
    EXPECT_EQ(read(40, &r), kKeyNotFound);
}

}  // namespace
}  // namespace xfr::btrieve::test

namespace xfr::btrieve::test {
namespace {

// As the access layer opens a missing archive: Create unless it exists, then Open.
TEST(ProcessConcurrencyTest, TwoProcessesCreatingTheSameFileShareOneFile) {
    TempDir dir;
    for (int round = 0; round < 4; ++round) {
        const std::string path = dir.File("NEW" + std::to_string(round) + ".BTR");
        auto opener = [&](uint32_t who) {
            return [&, who](Child&) {
                Engine e;
                const int16_t c = Handle::Create(e, path, IdSpec(), -1);
                if (c != kOk && c != kFileExists) return 10;
                Handle h(e);
                if (h.Open(path) != kOk) return 11;
                std::mt19937 local(who);
                return h.Insert(IdRecord(who, local)) == kOk ? 0 : 12;
            };
        };
        Child a(opener(1));
        Child b(opener(2));
        EXPECT_EQ(a.Wait(), 0) << round;
        EXPECT_EQ(b.Wait(), 0) << round;
        Engine e;
        Handle h(e);
        ASSERT_EQ(h.Open(path), kOk);
        std::string r;
        EXPECT_EQ(h.Get(kOpGetEqual, Le32(1), 0, &r), kOk) << round;
        EXPECT_EQ(h.Get(kOpGetEqual, Le32(2), 0, &r), kOk) << round;
    }
}

}  // namespace
}  // namespace xfr::btrieve::test
