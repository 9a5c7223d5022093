#include "btrieve/lockfile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "btrieve/btrcall.hpp"
#include "btrieve/fileops.hpp"

namespace xfr::btrieve {
namespace {

constexpr off_t kMapSize = 4096;

// Layout of the shared page: the change counter, the marker's id, the length
// of the journal path, the brief-hold flag and the journal path itself.
constexpr std::size_t kPendingWord = 1;  // in uint64_t units
constexpr std::size_t kJournalLengthWord = 2;
constexpr std::size_t kBriefHoldWord = 3;
// How long an open waits for a brief hold of the open lock to end.
constexpr auto kBriefHoldWait = std::chrono::seconds(2);
constexpr std::size_t kJournalOffset = 512;
constexpr std::size_t kJournalMax = kMapSize - kJournalOffset;

uint64_t Load(const uint64_t* base, std::size_t word) {
    return __atomic_load_n(base + word, __ATOMIC_ACQUIRE);
}

std::string JournalIn(const uint64_t* base) {
    const uint64_t n = Load(base, kJournalLengthWord);
    if (n == 0 || n > kJournalMax) return {};
    return std::string(reinterpret_cast<const char*>(base) + kJournalOffset, n);
}

// Read through the descriptor: the opener has not mapped the file yet.
bool BriefHoldMarked(int fd) {
    uint64_t flag = 0;
    return pread(fd, &flag, sizeof flag, kBriefHoldWord * sizeof flag) ==
               static_cast<ssize_t>(sizeof flag) &&
           flag != 0;
}

}  // namespace

LockFile::~LockFile() { Close(); }

int16_t LockFile::Open(const std::string& db_path, bool exclusive) {
    Close();
    const std::string path = PathFor(db_path);
    // The lock file can be removed by the last process that closes it; a
    // descriptor of a removed file is worthless, so check after locking that
    // the path still names the file we locked.
    const auto brief_deadline = std::chrono::steady_clock::now() + kBriefHoldWait;
    int stale = 0;
    for (int attempt = 0; stale < 20; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!fd) return kAccessDenied;
        if (LockByte(fd.get(), exclusive ? F_WRLCK : F_RDLCK, 0) != 0) {
            // A closing process holds the byte for a moment while it removes
            // the file, a creation while it puts the new file in place; both
            // flag it, and a busy machine can stop them in the middle: wait
            // for them. Anything else is a conflict after a few looks.
            const bool brief = !exclusive && BriefHoldMarked(fd.get());
            fd.Reset();
            if (attempt < 5 || (brief && std::chrono::steady_clock::now() < brief_deadline)) {
                usleep(1000);
                continue;
            }
            return exclusive ? kIncompatibleMode : kFileInUse;
        }
        // The size is needed below, so the descriptor is looked at once.
        struct stat by_fd {
        }, by_path{};
        if (fstat(fd.get(), &by_fd) != 0 || stat(path.c_str(), &by_path) != 0 ||
            by_fd.st_ino != by_path.st_ino || by_fd.st_dev != by_path.st_dev) {
            ++stale;
            continue;
        }
        if (by_fd.st_size < kMapSize && ftruncate(fd.get(), kMapSize) != 0) return kAccessDenied;
        void* map = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (map == MAP_FAILED) return kAccessDenied;
        fd_ = std::move(fd);
        counter_ = static_cast<uint64_t*>(map);
        path_ = path;
        return kOk;
    }
    return kFileInUse;
}

void LockFile::Close() {
    if (!fd_) return;
    // Remove the file when we are the last to have it open: only then can we
    // turn our open lock into an exclusive one. Others that opened the old
    // file meanwhile notice the removal and open the new one. A file holding
    // a transaction marker stays: the next opener must find it.
    // The brief-hold flag is cleared unless the file goes (a creation's
    // guard sets it and leaves it to this).
    bool removed = false;
    if (Pending() == 0 && LockByte(fd_.get(), F_WRLCK, 0) == 0) {
        SetBriefHold(true);
        if (SameInode(fd_.get(), path_)) removed = ::unlink(path_.c_str()) == 0;
    }
    if (!removed) SetBriefHold(false);
    munmap(counter_, kMapSize);
    fd_.Reset();  // releases every lock of this open file description
    counter_ = nullptr;
}

void LockFile::Abandon() {
    fd_.Release();
    counter_ = nullptr;
}

bool LockFile::TryLockRecord(int64_t position) {
    if (!fd_) return true;
    return LockByte(fd_.get(), F_WRLCK, static_cast<off_t>(position)) == 0;
}

void LockFile::UnlockRecord(int64_t position) {
    if (!fd_) return;
    LockByte(fd_.get(), F_UNLCK, static_cast<off_t>(position));
}

bool LockFile::LockedByOther(int64_t position) const {
    if (!fd_) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(position);
    fl.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd_.get(), F_OFD_GETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    // A failed look is taken for a lock: the write is refused, never made
    // over another's lock.
    return rc != 0 || fl.l_type != F_UNLCK;
}

uint64_t LockFile::Counter() const {
    if (!counter_) return 0;
    return __atomic_load_n(counter_, __ATOMIC_ACQUIRE);
}

uint64_t LockFile::BeginWrite() {
    if (!counter_) return 0;
    return __atomic_fetch_add(counter_, 1, __ATOMIC_ACQ_REL);
}

uint64_t LockFile::EndWrite() {
    if (!counter_) return 0;
    return __atomic_fetch_add(counter_, 1, __ATOMIC_ACQ_REL);
}

uint64_t LockFile::Pending() const {
    if (!counter_) return 0;
    return Load(counter_, kPendingWord);
}

std::string LockFile::PendingJournal() const {
    if (!counter_) return {};
    return JournalIn(counter_);
}

void LockFile::SetPending(uint64_t id, const std::string& journal) {
    if (!counter_ || journal.size() > kJournalMax) return;
    std::memcpy(reinterpret_cast<char*>(counter_) + kJournalOffset, journal.data(), journal.size());
    __atomic_store_n(counter_ + kJournalLengthWord, journal.size(), __ATOMIC_RELEASE);
    __atomic_store_n(counter_ + kPendingWord, id, __ATOMIC_RELEASE);
}

void LockFile::SetBriefHold(bool on) {
    if (!counter_) return;
    __atomic_store_n(counter_ + kBriefHoldWord, on ? 1 : 0, __ATOMIC_RELEASE);
}

void LockFile::ClearPending(uint64_t id) {
    if (!counter_) return;
    uint64_t expected = id;
    __atomic_compare_exchange_n(counter_ + kPendingWord, &expected, 0, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
}

std::string LockFile::PendingAt(const std::string& db_path) {
    const UniqueFd fd(::open(PathFor(db_path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    std::string journal;
    if (fstat(fd.get(), &st) == 0 && st.st_size >= kMapSize) {
        void* map = mmap(nullptr, kMapSize, PROT_READ, MAP_SHARED, fd.get(), 0);
        if (map != MAP_FAILED) {
            const auto* base = static_cast<const uint64_t*>(map);
            if (Load(base, kPendingWord) != 0) journal = JournalIn(base);
            munmap(map, kMapSize);
        }
    }
    return journal;
}

void LockFile::TouchAndClear(const std::string& db_path, const std::string& journal,
                             bool bump_only) {
    UniqueFd fd(::open(PathFor(db_path).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || st.st_size < kMapSize) return;
    void* map = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    fd.Reset();  // the mapping stays; no byte lock was taken on this descriptor
    if (map == MAP_FAILED) return;
    auto* base = static_cast<uint64_t*>(map);
    // A bump alone stands for a write under way (two for a whole one, see
    // Counter): a recovery that clears the marker has finished its writes.
    __atomic_fetch_add(base, bump_only ? 1 : 2, __ATOMIC_ACQ_REL);
    if (!bump_only) {
        uint64_t id = Load(base, kPendingWord);
        if (id != 0 && JournalIn(base) == journal) {
            __atomic_compare_exchange_n(base + kPendingWord, &id, 0, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE);
        }
    }
    munmap(map, kMapSize);
}

}  // namespace xfr::btrieve
