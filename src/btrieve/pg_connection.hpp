// One connection of the record manager to a PostgreSQL server holding archive
// files (pg_store.hpp). An engine keeps one per server and every file it opens
// there shares it, so that the client's transaction over several files is one
// transaction of the server, and the record locks (advisory locks of the
// session) go with the connection when the process dies.
//
// Statements are prepared once per connection, under the name the caller gives;
// parameters and results travel in binary (bytea as is, integers big-endian).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct pg_conn;
struct pg_result;

namespace xfr::btrieve {

// Whether a libpq connection string (key=value pairs or a URI) names a
// password. Such a string is refused: the password would sit in the clear in
// the installation's settings.
bool ConninfoNamesPassword(const std::string& conninfo);

// A parameter of a statement, in binary.
struct PgParam {
    unsigned oid;
    std::string value;
    static PgParam Bytes(const std::string& v) { return {17, v}; }
    static PgParam Int8(int64_t v);
    static PgParam Int4(int32_t v);
};

// The answer of one statement.
class PgResult {
  public:
    PgResult() = default;
    ~PgResult();
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    void Reset(pg_result* r);
    int Rows() const;
    std::string Bytes(int row, int col) const;
    int64_t Int8(int row, int col) const;
    bool Bool(int row, int col) const;
    bool Null(int row, int col) const;
    // Rows written by an INSERT, UPDATE or DELETE.
    int64_t Affected() const;
    std::string Tag() const;

  private:
    pg_result* r_ = nullptr;
};

// Rows in the binary COPY format (PostgreSQL's "PGCOPY"): each row a field
// count, then each field as its length and bytes in network order.
class CopyRows {
  public:
    void Row(int16_t fields);
    void Int8(int64_t v);
    void Bytes(const std::string& v);
    const std::string& data() const { return data_; }
    std::size_t rows() const { return rows_; }

  private:
    std::string data_;
    std::size_t rows_ = 0;
};

class PgConnection {
  public:
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects with `conninfo` (a libpq connection string or "service=NAME";
    // passwords come from the password file or the environment as libpq does)
    // and makes the catalogue of files when the database has none.
    // kOk, or kRecordManagerInactive with libpq's message in *message.
    static int16_t Connect(const std::string& conninfo, int busy_ms,
                           std::unique_ptr<PgConnection>* out, std::string* message);

    // A statement prepared on this connection under `name` at its first use,
    // in the round trip that runs it.
    // Statements put off by Defer go to the server first, in the same round
    // trip (pipeline mode).
    int16_t Run(const std::string& name, const std::string& sql, const std::vector<PgParam>& params,
                PgResult* out = nullptr);
    // Plain SQL text (one or more statements, no parameters), after the
    // statements put off by Defer and before the record unlocks put off.
    // *out: the answer of the last statement of `sql`.
    int16_t Simple(const std::string& sql, PgResult* out = nullptr);
    // COPY ... FROM STDIN of `rows`, the rows as the binary COPY format has
    // them after its header (CopyRows builds them), in one round trip after
    // the statements put off.
    int16_t CopyIn(const std::string& copy_sql, const std::string& rows);
    // Ends the server's transaction (COMMIT, or ROLLBACK): kOk, or the failure
    // of the commit (a COMMIT answered "ROLLBACK" is kIoError). Savepoints put
    // off are dropped.
    int16_t EndTransaction(bool commit);
    // Releases the record lock (file id, position) of this connection that a
    // write took: at once outside a transaction, else with the next statement
    // (the transaction's next write, or its end, follows). Until then the
    // record stays locked.
    void UnlockRecord(int32_t id, int32_t pos);
    // Releases that lock with the end (COMMIT or ROLLBACK) of the server's
    // transaction now open, in its round trip.
    void UnlockAtEnd(int32_t id, int32_t pos);
    // Puts off one statement without parameters (a SAVEPOINT or RELEASE) until
    // the next statement, to travel in its round trip. Its failure is the
    // failure of that statement.
    void Defer(std::string sql) { deferred_.push_back(std::move(sql)); }
    // Puts off a look at the record lock (file id, position): whether another
    // connection holds it, asked without taking it, with the next statement
    // after the savepoints put off. Held: that statement fails with
    // kRecordInUse (the statements after it are not run).
    void LookAtLock(int32_t id, int32_t pos);
    // The entry of file `id` into the server transaction, put off like the
    // savepoints to travel with the next statement (the transaction's first
    // statement of the file, a read or a write): BEGIN (or, inside the open
    // transaction, a savepoint), the look put off, the file's stamp moved
    // (which takes its write lock; `wait`: for up to the lock timeout), the
    // savepoint released. Its answer is taken as Stamped takes it. When any
    // of it fails, the transaction goes back to where it was (ROLLBACK, or
    // to the savepoint), that statement gives the failure's status, and
    // EntryFailed tells it once.
    void DeferEntry(int32_t id, bool wait);
    // Whether file `id`'s entry is put off, not yet sent.
    bool EntryPending(int32_t id) const { return entry_.id == id; }
    // Takes back file `id`'s entry, never sent (false: statements were put
    // off after it, and it goes with them).
    bool DropEntry(int32_t id);
    // Whether file `id`'s entry failed (told once).
    bool EntryFailed(int32_t id) { return failed_entries_.erase(id) > 0; }
    // Moves file `id`'s stamp, which takes its write lock (the catalogue row's),
    // and tells the other clients at commit; answers the new stamp.
    static std::string StampSql(int32_t id);
    // The stamp of file `id` that this connection's transaction moved (the
    // answer of its UPDATE; -1 unknown): when it is not one past the stamp
    // last known, another client changed the file unheard (its notice waits
    // behind our transaction), and the file's change counter moves so that no
    // cache outlives it.
    void Stamped(int32_t id, int64_t stamp);
    // The look put off ("" when none), no longer put off.
    std::string TakeLook() {
        std::string s;
        s.swap(look_);
        return s;
    }
    // Takes back the last statement put off when it is `sql` (never sent).
    bool Undefer(const std::string& sql) {
        if (deferred_.empty() || deferred_.back() != sql) return false;
        deferred_.pop_back();
        return true;
    }

    // Changes of the files, told by the server: every write transaction sends
    // NOTIFY xbtr, '<file id>:<stamp>' as it moves a file's stamp, delivered
    // when it commits; this connection listens from the start.
    struct FileChanges {
        uint64_t counter = 0;    // moves at every change known: ours and others'
        int64_t stamp = -1;      // the file's stamp as last known (-1: unknown)
        uint64_t locked_in = 0;  // the transaction (serial) that holds its write lock
    };
    FileChanges& Changes(int32_t id) { return changes_[id]; }
    // Counts the changes told by the notices read with the last answer and,
    // at most once a millisecond, by those that arrived since (read without
    // waiting). false: the connection is lost.
    bool TakeNotices();
    // The server transaction now open, numbered (0 when none is open).
    uint64_t Serial() const { return InTransaction() ? serial_ : 0; }

    bool InTransaction() const;
    bool Lost() const;
    // The last error of the server (or of the connection), for messages.
    const std::string& LastError() const { return last_error_; }
    // Forgets the connection without closing it (forked child: closing would
    // end the parent's session).
    void Abandon();

    // Files holding the client's transaction on this connection: the server
    // transaction commits when the last of them commits.
    int holders = 0;
    // Statements sent to the server (each one round trip), for measurements.
    uint64_t round_trips = 0;
    const std::string& conninfo() const { return conninfo_; }

  private:
    PgConnection() = default;
    int16_t Check(pg_result* r, PgResult* out);
    // Sends the statements put off (savepoints, unlocks) on their own, when
    // there are any.
    int16_t SendPutOff();
    int16_t Pipelined(const std::string& name, const std::string* prepare,
                      const std::vector<PgParam>& params, PgResult* out);
    void CountNotices();
    // Numbers the transactions: serial_ moves when one ends.
    void Track();

    pg_conn* conn_ = nullptr;
    std::string conninfo_;
    std::unordered_set<std::string> prepared_;
    std::string last_error_;
    std::vector<std::string> deferred_;
    std::string look_;  // LookAtLock's statement, not yet sent
    // The entry put off: its statements in deferred_ ([first, end), the
    // stamp's at `bump`), whether it opens the transaction.
    struct Entry {
        int32_t id = -1;
        bool begins = false;
        std::size_t first = 0, bump = 0, end = 0;
    };
    Entry entry_;
    std::unordered_set<int32_t> failed_entries_;
    std::vector<std::string> unlocks_;      // record unlocks put off
    std::vector<std::string> end_unlocks_;  // those put off until the transaction ends
    // The statements that go before the next one: savepoints, the look, then
    // unlocks (whose count is *unlocks).
    std::vector<std::string> TakeDeferred(std::size_t* unlocks, Entry* entry);
    std::unordered_map<int32_t, FileChanges> changes_;
    uint64_t serial_ = 1;
    bool in_transaction_ = false;
    int backend_pid_ = 0;
    std::chrono::steady_clock::time_point last_read_{};
};

}  // namespace xfr::btrieve
