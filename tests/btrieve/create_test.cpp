// What creations interrupted by a dead process leave beside a file is cleaned
// by the next Create or Open of that file (never what a live creation is
// writing), read-only work leaves no -wal or -shm beside a closed file, and a
// file keeps the SQLite page size it was made with.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "btr_helpers.hpp"
#include "btrieve/buffers.hpp"
#include "btrieve/store.hpp"
#include "child.hpp"

namespace xfr::btrieve::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Spec() { return CreateBuffer(16, {{{1, 4, 0, 0}}}); }

void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// A process that makes a temporary file as Create does (holding its byte 0)
// with its side files, and then dies or stays.
class Creator {
  public:
    Creator(const std::string& tmp)
        : child_([tmp](Child& ch) {
              const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
              struct flock fl {};
              fl.l_type = F_WRLCK;
              fl.l_len = 1;
              if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) return 1;
              for (const char* side : {"-wal", "-shm"}) {
                  const int s = ::open((tmp + side).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                  if (s >= 0) ::close(s);
              }
              ch.Reply(kOk);
              ch.Next();
              return 0;
          }) {
        EXPECT_EQ(child_.Read(2).size(), 2u);
    }
    void Die() { child_.Kill(); }

  private:
    Child child_;
};

TEST(CreateTest, LeftoversOfDeadCreationsGoAtTheNextCreateOrOpen) {
    for (const bool by_open : {false, true}) {
        TempDir dir;
        const std::string path = dir.File("R760029.BTR");
        Engine e;
        if (by_open) {
            ASSERT_EQ(Handle::Create(e, path, Spec()), kOk);
        }
        const std::string dead = path + ".tmp-999999-5";
        const std::string alive = path + ".tmp-999998-1";
        Creator killed(dead);
        killed.Die();
        Creator running(alive);
        const std::string orphan = path + ".tmp-999997-1-journal";  // its file is gone
        Touch(orphan);
        const std::string other = dir.File("R760005.BTR.tmp-999999-2");  // another file's
        Touch(other);

        if (by_open) {
            Handle h(e);
            ASSERT_EQ(h.Open(path, kOpenReadOnly), kOk);
            ASSERT_EQ(h.Close(), kOk);
        } else {
            ASSERT_EQ(Handle::Create(e, path, Spec(), -1), kOk);
        }
        for (const std::string& gone : {dead, dead + "-wal", dead + "-shm", orphan}) {
            EXPECT_FALSE(fs::exists(gone)) << gone << (by_open ? " (open)" : " (create)");
        }
        for (const std::string& kept : {alive, alive + "-wal", alive + "-shm", other}) {
            EXPECT_TRUE(fs::exists(kept)) << kept << (by_open ? " (open)" : " (create)");
        }
        running.Die();
    }
}

TEST(CreateTest, ReadOnlyWorkLeavesNoLogBesideAClosedFile) {
    TempDir dir;
    const std::string path = dir.File("DESCAMPI.BTR");
    {
        Engine e;
        ASSERT_EQ(Handle::Create(e, path, Spec()), kOk);
        Handle h(e);
        ASSERT_EQ(h.Open(path), kOk);
        ASSERT_EQ(h.Insert(std::string("AAAA") + std::string(12, '.')), kOk);
        ASSERT_EQ(h.Close(), kOk);
    }
    auto logs = [&] {
        std::string out;
        for (const char* side : {"-wal", "-shm", "-lock", "-txj"}) {
            if (fs::exists(path + side)) out += side;
        }
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
                out += " " + entry.path().filename().string();
            }
        }
        return out;
    };
    EXPECT_EQ(logs(), "") << "after create and insert";
    std::string report;
    ASSERT_EQ(VerifyFile(path, &report), kOk) << report;
    EXPECT_EQ(logs(), "") << "after verify";
    {
        Engine e;
        Handle h(e);
        ASSERT_EQ(h.Open(path, kOpenReadOnly), kOk);
        std::string stat(4096, '\0');
        ASSERT_EQ(h.Call(kOpStat, &stat, nullptr, 0), kOk);
        std::string r;
        ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
        ASSERT_EQ(h.Close(), kOk);
    }
    EXPECT_EQ(logs(), "") << "after a read-only open";
}

int64_t PageSizeOf(const std::string& path) {
    sqlite3* db = nullptr;
    int64_t size = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            size = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return size;
}

// Rewrites a closed file with another page size, as older builds made them
// (4 KiB): the same schema and rows.
void RewriteWithPageSize(const std::string& path, int page_size) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string sql =
        "PRAGMA journal_mode=DELETE;PRAGMA page_size=" + std::to_string(page_size) +
        ";VACUUM;PRAGMA journal_mode=WAL;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string Record(int key, std::size_t length, char fill) {
    std::string r = std::to_string(1000 + key);
    for (std::size_t i = r.size(); i < length; ++i) r.push_back(static_cast<char>(fill + i % 7));
    return r;
}

// New files get the small page; files made with 4 KiB pages keep theirs and
// take writes. On both, records from a fraction of a page to several pages
// (overflow pages) read back exact after insert and after an update of one
// byte in their middle, and the WAL stays within its bound over thousands of
// commits (the process would otherwise grow with it: its index is mapped).
TEST(CreateTest, FilesKeepTheirPageSizeAndTheLogStaysBounded) {
    for (const int older : {0, 4096}) {
        SCOPED_TRACE(older ? "a file of 4 KiB pages" : "a new file");
        TempDir dir;
        const std::string path = dir.File("R760001.BTR");
        const std::vector<uint8_t> spec = CreateBuffer(16, {{{1, 4, 0, 0}}}, kFileVariable);
        {
            Engine e;
            ASSERT_EQ(Handle::Create(e, path, spec), kOk);
        }
        if (older) RewriteWithPageSize(path, older);
        const int64_t page = older ? older : kNewFilePageSize;
        ASSERT_EQ(PageSizeOf(path), page);

        Engine e;
        Handle h(e);
        ASSERT_EQ(h.Open(path), kOk);
        const std::size_t lengths[] = {16, 700, 1500, 3600, 9000};
        std::vector<std::string> want;
        for (std::size_t i = 0; i < std::size(lengths); ++i) {
            want.push_back(Record(static_cast<int>(i), lengths[i], 'a'));
            ASSERT_EQ(h.Insert(want.back()), kOk) << lengths[i];
        }
        for (std::string& r : want) {
            std::string got;
            ASSERT_EQ(h.Get(kOpGetEqual, r.substr(0, 4), 0, &got, nullptr, 10000), kOk);
            ASSERT_EQ(got, r);
            r[r.size() / 2] = '#';
            ASSERT_EQ(h.Update(r), kOk) << r.size();
        }
        {
            Engine other;
            Handle o(other);
            ASSERT_EQ(o.Open(path, kOpenReadOnly), kOk);
            for (const std::string& r : want) {
                std::string got;
                ASSERT_EQ(o.Get(kOpGetEqual, r.substr(0, 4), 0, &got, nullptr, 10000), kOk);
                EXPECT_EQ(got, r) << r.size();
            }
        }

        // Thousands of commits, each its own SQLite transaction.
        struct stat st {};
        off_t largest = 0;
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(h.Insert(Record(100 + i, 2500, 'k')), kOk);
            if (::stat((path + "-wal").c_str(), &st) == 0) largest = std::max(largest, st.st_size);
        }
        EXPECT_GT(largest, 0);
        EXPECT_LE(largest, 2 * kWalCheckpointBytes);
        ASSERT_EQ(h.Close(), kOk);
        EXPECT_EQ(PageSizeOf(path), page);
        std::string report;
        EXPECT_EQ(VerifyFile(path, &report), kOk) << report;
    }
}

// Open checks that the file has the table of every key it declares, by the
// name its key number gives; a table more is no harm.
TEST(CreateTest, AFileWithoutTheTableOfAKeyIsRefusedAtOpen) {
    struct Case {
        const char* what;
        const char* sql;
        bool opens;
    };
    const Case cases[] = {
        {"as made", "", true},
        {"a table more", "CREATE TABLE btr_key7(k BLOB)", true},
        {"the second key's table gone", "DROP TABLE btr_key1", false},
        {"the second key's table named with a leading zero",
         "ALTER TABLE btr_key1 RENAME TO btr_key01", false},
        {"the records' table gone", "DROP TABLE btr_records", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("R760002.BTR");
        {
            Engine e;
            ASSERT_EQ(Handle::Create(e, path, CreateBuffer(16, {{{1, 4, 0, 0}}, {{5, 4, 0, 0}}})),
                      kOk);
        }
        if (*c.sql) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        Engine e;
        Handle h(e);
        if (c.opens) {
            EXPECT_EQ(h.Open(path), kOk);
        } else {
            EXPECT_NE(h.Open(path), kOk);
        }
    }
}

}  // namespace
}  // namespace xfr::btrieve::test
