// Owners of the handles the record manager holds for a while: a file
// descriptor (closed with its owner) and an SQLite prepared statement
// (finalised with its owner). Statements prepared once per file and used
// through StmtUse stay with their Store.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace xfr::btrieve {

// A file descriptor, closed when its owner goes. -1 holds none. Closing the
// last descriptor of an open file also drops its open-file-description locks.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes what it holds and holds `fd` instead.
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A prepared statement finalised when its owner goes. Prepare failures leave
// it empty (get() is null) and give SQLite's result code.
class Statement {
  public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(s_); }
    Statement(Statement&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            sqlite3_finalize(s_);
            s_ = std::exchange(other.s_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares `sql` on `db` in place of what it held; SQLITE_OK or the error.
    int Prepare(sqlite3* db, const std::string& sql, unsigned flags = 0) {
        sqlite3_finalize(s_);
        s_ = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, flags, &s_, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(s_);
            s_ = nullptr;
        }
        return rc;
    }

    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }
    // Gives the statement up without finalising it (a forked child must not
    // touch its parent's connection).
    sqlite3_stmt* Release() { return std::exchange(s_, nullptr); }

  private:
    sqlite3_stmt* s_ = nullptr;
};

}  // namespace xfr::btrieve
