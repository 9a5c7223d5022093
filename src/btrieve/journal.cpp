#include "btrieve/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "btrieve/btrcall.hpp"
#include "btrieve/collate.hpp"
#include "btrieve/fileops.hpp"
#include "btrieve/lockfile.hpp"
#include "btrieve/store.hpp"

namespace xfr::btrieve {
namespace {

constexpr char kMagic[] = "XBTRTXJ1";
constexpr char kHeaderEnd[] = "HDR!";
constexpr char kEnd[] = "END!";

bool WriteAll(int fd, const std::string& bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutBytes(std::string& out, const std::string& s) {
    Put(out, s.size(), 4);
    out += s;
}

// A reader over the journal's bytes; any read past the end marks it short.
class Reader {
  public:
    explicit Reader(const std::string& s) : s_(s) {}
    uint64_t Get(int bytes) {
        if (at_ + bytes > s_.size()) {
            short_ = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint64_t>(static_cast<uint8_t>(s_[at_ + i])) << (8 * i);
        }
        at_ += bytes;
        return v;
    }
    std::string Bytes() {
        const uint64_t n = Get(4);
        return Raw(n);
    }
    std::string Raw(uint64_t n) {
        if (short_ || n > s_.size() - at_) {
            short_ = true;
            return {};
        }
        std::string out = s_.substr(at_, n);
        at_ += n;
        return out;
    }
    bool Literal(const char* text) { return Raw(std::strlen(text)) == text && !short_; }
    bool ok() const { return !short_; }
    std::size_t at() const { return at_; }

  private:
    const std::string& s_;
    std::size_t at_ = 0;
    bool short_ = false;
};

struct Parsed {
    std::vector<std::string> files;
    bool header = false;
    bool complete = false;
    std::vector<FileImages> images;
};

Parsed Parse(const std::string& bytes) {
    Parsed p;
    Reader r(bytes);
    if (!r.Literal(kMagic)) return p;
    const uint64_t n = r.Get(4);
    for (uint64_t i = 0; i < n && r.ok(); ++i) p.files.push_back(r.Bytes());
    if (!r.Literal(kHeaderEnd)) {
        p.files.clear();
        return p;
    }
    p.header = true;
    for (;;) {
        const std::size_t mark = r.at();
        if (bytes.compare(mark, 4, kEnd) == 0) {
            r.Raw(4);
            const uint64_t total = r.Get(8);
            p.complete = r.ok() && total == mark && r.at() == bytes.size();
            return p;
        }
        const uint64_t index = r.Get(4);
        const uint64_t count = r.Get(8);
        if (!r.ok() || index >= p.files.size()) return p;
        FileImages fi;
        fi.path = p.files[index];
        for (uint64_t i = 0; i < count && r.ok(); ++i) {
            RecordImage img;
            img.pos = static_cast<int64_t>(r.Get(8));
            img.exists = r.Get(1) != 0;
            img.data = r.Bytes();
            const uint64_t keys = r.Get(4);
            for (uint64_t k = 0; k < keys && r.ok(); ++k) {
                KeyImage ki;
                ki.present = r.Get(1) != 0;
                ki.seq = static_cast<int64_t>(r.Get(8));
                ki.k = r.Bytes();
                img.keys.push_back(std::move(ki));
            }
            fi.records.push_back(std::move(img));
        }
        if (!r.ok()) return p;
        p.images.push_back(std::move(fi));
    }
}

bool ReadWhole(int fd, std::string* out) {
    out->clear();
    char buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace

// Takes the idle journal beside the first file for a new transaction: locked
// first (a plain file only), then moved to the journal's name (never over
// another), and still the file at that name. -1 when there is none to take;
// the caller then makes a new one.
static UniqueFd TakeIdle(const std::string& idle, const std::string& path) {
    UniqueFd fd(::open(idle.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !LockOwnerByte(fd.get()) ||
        ::renameat2(AT_FDCWD, idle.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 ||
        !SameInode(fd.get(), path)) {
        return {};
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        ::unlink(path.c_str());
        return {};
    }
    return fd;
}

// The idle journal this process put back at the end of its last commit over
// the same first file, still open and locked: moved to the journal's name when
// it still stands at the idle name, and still the file there after the move
// (the idle name can be emptied and taken again meanwhile). -1 otherwise; the
// descriptor is then given up.
static UniqueFd TakeKept(UniqueFd kept, const std::string& idle, const std::string& path) {
    if (!kept) return {};
    struct stat by_fd {
    }, by_path{};
    if (fstat(kept.get(), &by_fd) != 0 || stat(idle.c_str(), &by_path) != 0 ||
        by_fd.st_ino != by_path.st_ino || by_fd.st_dev != by_path.st_dev ||
        ::renameat2(AT_FDCWD, idle.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        return {};
    }
    if (!SameInode(kept.get(), path)) return {};
    // Written to since it was emptied (it lay under a name anyone may use).
    if (by_fd.st_size != 0 && ::ftruncate(kept.get(), 0) != 0) {
        ::unlink(path.c_str());
        return {};
    }
    return kept;
}

int16_t Journal::Create(const std::vector<std::string>& files, int wait_ms, UniqueFd* kept) {
    Release();
    const std::string path = JournalPathFor(files.front());
    if (kept && *kept) {
        UniqueFd fd = TakeKept(std::move(*kept), IdleJournalPathFor(files.front()), path);
        if (fd) {
            fd_ = std::move(fd);
            path_ = path;
            return WriteHeader(files);
        }
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd = TakeIdle(IdleJournalPathFor(files.front()), path);
        if (!fd) fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno != EEXIST) return kTransactionControlIo;
            // Left by a process that died: resolve it, then try again.
            const int16_t st = ResolveJournal(path, wait_ms);
            if (st != kOk) return st;
            continue;
        }
        if (!LockOwnerByte(fd.get())) {
            fd.Reset();
            ::unlink(path.c_str());
            return kTransactionControlIo;
        }
        if (!SameInode(fd.get(), path)) {
            // Taken for an abandoned journal and removed before the lock.
            continue;
        }
        fd_ = std::move(fd);
        path_ = path;
        return WriteHeader(files);
    }
    return kFileInUse;
}

int16_t Journal::WriteHeader(const std::vector<std::string>& files) {
    buffer_.assign(kMagic);
    Put(buffer_, files.size(), 4);
    for (const std::string& f : files) PutBytes(buffer_, f);
    buffer_ += kHeaderEnd;
    if (!WriteAll(fd_.get(), buffer_, 0)) {
        Remove(nullptr);
        return kTransactionControlIo;
    }
    return kOk;
}

int16_t Journal::Complete(const std::vector<FileImages>& images, bool sync) {
    if (!fd_) return kTransactionControlIo;
    std::string body;
    for (std::size_t i = 0; i < images.size(); ++i) {
        Put(body, i, 4);
        Put(body, images[i].records.size(), 8);
        for (const RecordImage& img : images[i].records) {
            Put(body, static_cast<uint64_t>(img.pos), 8);
            Put(body, img.exists ? 1 : 0, 1);
            PutBytes(body, img.data);
            Put(body, img.keys.size(), 4);
            for (const KeyImage& k : img.keys) {
                Put(body, k.present ? 1 : 0, 1);
                Put(body, static_cast<uint64_t>(k.seq), 8);
                PutBytes(body, k.k);
            }
        }
    }
    const uint64_t total = buffer_.size() + body.size();
    body += kEnd;
    Put(body, total, 8);
    if (!WriteAll(fd_.get(), body, static_cast<off_t>(buffer_.size()))) {
        return kTransactionControlIo;
    }
    if (sync) {
        if (fdatasync(fd_.get()) != 0) return kTransactionControlIo;
        SyncDirectory(path_);
    }
    return kOk;
}

void Journal::Remove(UniqueFd* keep) {
    if (!fd_) return;
    // Emptied, the journal undoes nothing: this is the commit point. The
    // empty file is kept under the idle name for the next transaction, which
    // saves making and deleting a file per commit; when another idle journal
    // is there already (or the move fails), it is removed. `keep`: the
    // descriptor stays open with its lock for this process's next commit.
    const std::size_t n = path_.size() - std::strlen(kJournalSuffix);
    const std::string idle = IdleJournalPathFor(path_.substr(0, n));
    if (::ftruncate(fd_.get(), 0) != 0 ||
        ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, idle.c_str(), RENAME_NOREPLACE) != 0) {
        ::unlink(path_.c_str());
    } else if (keep) {
        *keep = std::move(fd_);
    }
    Release();
}

void Journal::Release() {
    fd_.Reset();  // releases the byte lock
    buffer_.clear();
}

int16_t ApplyImages(const std::string& path, const std::vector<RecordImage>& records) {
    std::unique_ptr<Store> store;
    int16_t st = Store::Open(path, false, &store);
    if (st != kOk) return st;
    const FileSpec& spec = store->spec();
    sqlite3* db = store->db();
    LockFile::TouchAndClear(path, {}, true);
    st = store->Begin(true);
    if (st != kOk) return st;
    Statement insert;
    if (insert.Prepare(db, "INSERT INTO btr_records(pos, data) VALUES (?1, ?2)") != SQLITE_OK) {
        store->Rollback();
        return kIoError;
    }
    // Two passes: first everything that stands at the journal's positions now
    // goes, then the images come back. A record the transaction deleted and
    // wrote again under the same key at another position (rows cleared and
    // written anew) would otherwise still hold that key when the old record
    // is put back.
    auto run = [&]() -> int16_t {
        for (const RecordImage& img : records) {
            // Remove what stands at the position now: the record and its entries.
            std::string now;
            bool found = false;
            {
                StmtUse s(store->rec_get);
                s.Int(1, img.pos);
                const int rc = s.Step();
                if (rc == SQLITE_ROW) {
                    now = s.ColBlob(0);
                    found = true;
                } else if (rc != SQLITE_DONE) {
                    return Store::Status(rc);
                }
            }
            if (found) {
                std::string raw, norm;
                for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                    const KeySpec& key = spec.keys[k];
                    const bool fits = spec.Variable() ? now.size() >= spec.record_length
                                                      : now.size() == spec.record_length;
                    if (!fits) break;
                    ExtractKey(key, reinterpret_cast<const uint8_t*>(now.data()), &raw);
                    if (IsNullKey(key, reinterpret_cast<const uint8_t*>(raw.data()))) continue;
                    NormaliseKey(key, spec, reinterpret_cast<const uint8_t*>(raw.data()), &norm);
                    StmtUse s(store->key(k).remove);
                    s.Blob(1, norm);
                    s.Int(2, img.pos);
                    const int rc = s.Step();
                    if (rc != SQLITE_DONE) return Store::Status(rc);
                }
                StmtUse del(store->rec_delete);
                del.Int(1, img.pos);
                const int rc = del.Step();
                if (rc != SQLITE_DONE) return Store::Status(rc);
            }
        }
        for (const RecordImage& img : records) {
            if (!img.exists) continue;
            {
                sqlite3_bind_int64(insert.get(), 1, img.pos);
                sqlite3_bind_blob(insert.get(), 2, img.data.empty() ? "" : img.data.data(),
                                  static_cast<int>(img.data.size()), SQLITE_STATIC);
                const int rc = sqlite3_step(insert.get());
                sqlite3_reset(insert.get());
                if (rc != SQLITE_DONE) return Store::Status(rc);
            }
            for (std::size_t k = 0; k < img.keys.size() && k < spec.keys.size(); ++k) {
                if (!img.keys[k].present) continue;
                StmtUse s(store->key(k).insert);
                s.Blob(1, img.keys[k].k);
                s.Int(2, img.keys[k].seq);
                s.Int(3, img.pos);
                const int rc = s.Step();
                if (rc != SQLITE_DONE) return Store::Status(rc);
            }
        }
        return kOk;
    };
    st = run();
    insert = Statement();
    if (st == kOk) {
        st = store->Commit();
    } else {
        store->Rollback();
    }
    LockFile::TouchAndClear(path, {}, true);
    return st;
}

int16_t ResolveJournal(const std::string& path, int wait_ms) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? kOk : kTransactionControlIo;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!LockOwnerByte(fd.get())) {
        // Its owner committed and moved it to the idle name, where it keeps
        // it locked for its next commit: nothing to undo.
        if (!SameInode(fd.get(), path)) return kOk;
        if (std::chrono::steady_clock::now() >= deadline) return kFileInUse;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Removed by its owner (committed) or by another recovery meanwhile.
    if (!SameInode(fd.get(), path)) return kOk;
    std::string bytes;
    if (!ReadWhole(fd.get(), &bytes)) return kTransactionControlIo;
    const Parsed p = Parse(bytes);
    if (p.complete) {
        for (const FileImages& fi : p.images) {
            const int16_t st = ApplyImages(fi.path, fi.records);
            if (st != kOk && st != kFileNotFound) return st;
        }
    }
    ::unlink(path.c_str());
    fd.Reset();  // the byte lock goes once the journal is gone
    for (const std::string& f : p.files) LockFile::TouchAndClear(f, path, false);
    return kOk;
}

}  // namespace xfr::btrieve
