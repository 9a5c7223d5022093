// What creations interrupted by a dead process leave beside a file is cleaned
// by the next Create or Open of that file (never what a live creation is
// writing), and read-only work leaves no -wal or -shm beside a closed file.
#include <fcntl.h>

#include <filesystem>

#include "btr_helpers.hpp"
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

}  // namespace
}  // namespace xfr::btrieve::test
