#include "btrieve/pg_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "btrieve/btrcall.hpp"

namespace xfr::btrieve {
namespace {

void Quiet(void*, const char*) {}

std::string BigEndian(uint64_t v, int n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    return s;
}

// The record manager's status for a server error.
int16_t StatusOf(const char* sqlstate) {
    if (!sqlstate) return kIoError;
    const std::string s = sqlstate;
    if (s == "23505") return kDuplicateKey;
    if (s == "55P03" || s == "40P01" || s == "40001" || s == "57014") return kFileInUse;
    if (s == "53100") return kDiskFull;
    // LookAtLock's refusal: the only division of the record manager's SQL.
    if (s == "22012") return kRecordInUse;
    if (s == "42501") return kAccessDenied;
    return kIoError;
}

// The catalogue of the files held on the server: one row per file, its
// installation path as its identity, its definition, the duplicate counter
// and the change stamp. Made under a lock, as two clients may be first.
constexpr const char* kCatalogue =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(1484911698);"
    "CREATE TABLE IF NOT EXISTS xbtr_files("
    " id serial PRIMARY KEY,"
    " path bytea NOT NULL UNIQUE,"
    " spec bytea NOT NULL,"
    " seq bigint NOT NULL DEFAULT 0,"
    " stamp bigint NOT NULL DEFAULT 0);"
    "COMMIT";

// libpq's arrays of a prepared statement's parameters, all sent as binary.
struct BoundParams {
    explicit BoundParams(const std::vector<PgParam>& params)
        : values(params.size()), lengths(params.size()), formats(params.size(), 1) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            values[i] = params[i].value.data();
            lengths[i] = static_cast<int>(params[i].value.size());
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

}  // namespace

PgParam PgParam::Int8(int64_t v) { return {20, BigEndian(static_cast<uint64_t>(v), 8)}; }
PgParam PgParam::Int4(int32_t v) { return {23, BigEndian(static_cast<uint32_t>(v), 4)}; }

PgResult::~PgResult() { Reset(nullptr); }

void PgResult::Reset(pg_result* r) {
    if (r_) PQclear(r_);
    r_ = r;
}

int PgResult::Rows() const { return r_ ? PQntuples(r_) : 0; }

std::string PgResult::Bytes(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col),
                       static_cast<std::size_t>(PQgetlength(r_, row, col)));
}

int64_t PgResult::Int8(int row, int col) const {
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r_, row, col));
    const int n = PQgetlength(r_, row, col);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
}

bool PgResult::Bool(int row, int col) const {
    return PQgetlength(r_, row, col) > 0 && PQgetvalue(r_, row, col)[0] != 0;
}

bool PgResult::Null(int row, int col) const { return PQgetisnull(r_, row, col) == 1; }

int64_t PgResult::Affected() const {
    const char* n = r_ ? PQcmdTuples(r_) : "";
    return *n ? std::strtoll(n, nullptr, 10) : 0;
}

std::string PgResult::Tag() const { return r_ ? PQcmdStatus(r_) : ""; }

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

void PgConnection::Abandon() { conn_ = nullptr; }

bool ConninfoNamesPassword(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return false;  // not parsed: libpq says why when it connects
    bool named = false;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
            named = true;
        }
    }
    PQconninfoFree(options);
    return named;
}

int16_t PgConnection::Connect(const std::string& conninfo, int busy_ms,
                              std::unique_ptr<PgConnection>* out, std::string* message) {
    // A password written into the installation's settings (or typed on a
    // command line, from where it would go there) is refused: it would be
    // kept in the clear. libpq takes it from ~/.pgpass or PGPASSWORD.
    if (ConninfoNamesPassword(conninfo)) {
        if (message) {
            *message =
                "the connection string names a password: remove it and keep it in ~/.pgpass "
                "(or PGPASSFILE, PGPASSWORD)";
        }
        return kRecordManagerInactive;
    }
    std::unique_ptr<PgConnection> c(new PgConnection());
    c->conninfo_ = conninfo;
    c->conn_ = PQconnectdb(conninfo.c_str());
    if (!c->conn_ || PQstatus(c->conn_) != CONNECTION_OK) {
        if (message) {
            *message = c->conn_ ? PQerrorMessage(c->conn_) : "out of memory";
            while (!message->empty() && (message->back() == '\n' || message->back() == ' ')) {
                message->pop_back();
            }
        }
        return kRecordManagerInactive;
    }
    PQsetNoticeProcessor(c->conn_, Quiet, nullptr);
    int16_t st = c->Simple("SET lock_timeout = " + std::to_string(busy_ms > 0 ? busy_ms : 1));
    if (st == kOk) st = c->Simple(kCatalogue);
    if (st == kOk) st = c->Simple("LISTEN xbtr");
    c->backend_pid_ = PQbackendPID(c->conn_);
    if (st != kOk) {
        if (message) *message = c->last_error_;
        return st == kIoError ? kRecordManagerInactive : st;
    }
    *out = std::move(c);
    return kOk;
}

bool PgConnection::Lost() const { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }

bool PgConnection::InTransaction() const {
    return conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE;
}

int16_t PgConnection::Check(pg_result* r, PgResult* out) {
    const ExecStatusType t = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    int16_t st = kOk;
    if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
        last_error_ = r ? PQresultErrorMessage(r) : (conn_ ? PQerrorMessage(conn_) : "");
        while (!last_error_.empty() && (last_error_.back() == '\n')) last_error_.pop_back();
        st = Lost() ? kRecordManagerInactive
                    : StatusOf(r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr);
    }
    if (out) {
        out->Reset(r);
    } else if (r) {
        PQclear(r);
    }
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) Track();
    return st;
}

namespace {

void PutBigEndian(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void CopyRows::Row(int16_t fields) {
    PutBigEndian(data_, static_cast<uint16_t>(fields), 2);
    ++rows_;
}

void CopyRows::Int8(int64_t v) {
    PutBigEndian(data_, 8, 4);
    PutBigEndian(data_, static_cast<uint64_t>(v), 8);
}

void CopyRows::Bytes(const std::string& v) {
    PutBigEndian(data_, static_cast<uint32_t>(v.size()), 4);
    data_ += v;
}

int16_t PgConnection::CopyIn(const std::string& copy_sql, const std::string& rows) {
    if (Lost()) return kRecordManagerInactive;
    // What was put off goes first, as it would with any statement.
    if (const int16_t st = SendPutOff(); st != kOk) return st;
    ++round_trips;
    pg_result* r = PQexec(conn_, copy_sql.c_str());
    if (r == nullptr || PQresultStatus(r) != PGRES_COPY_IN) return Check(r, nullptr);
    PQclear(r);
    // The header (signature, flags, no extension), the rows, the trailer.
    static constexpr char kHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
    static constexpr char kTrailer[] = "\377\377";
    bool sent = PQputCopyData(conn_, kHeader, sizeof kHeader - 1) == 1;
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; sent && at < rows.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, rows.size() - at);
        sent = PQputCopyData(conn_, rows.data() + at, static_cast<int>(n)) == 1;
    }
    if (sent) sent = PQputCopyData(conn_, kTrailer, 2) == 1;
    PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent");
    int16_t st = kOk;
    bool first = true;
    while (pg_result* res = PQgetResult(conn_)) {
        if (first) {
            st = Check(res, nullptr);
            first = false;
        } else {
            PQclear(res);
        }
    }
    if (first) st = Lost() ? kRecordManagerInactive : kIoError;
    return st;
}

int16_t PgConnection::Run(const std::string& name, const std::string& sql,
                          const std::vector<PgParam>& params, PgResult* out) {
    if (Lost()) return kRecordManagerInactive;
    const int n = static_cast<int>(params.size());
    // A statement not yet prepared is prepared in the round trip that runs it.
    const bool fresh = !prepared_.count(name);
    if (fresh || !deferred_.empty() || !look_.empty() || !unlocks_.empty()) {
        return Pipelined(name, fresh ? &sql : nullptr, params, out);
    }
    const BoundParams bound(params);
    ++round_trips;
    return Check(PQexecPrepared(conn_, name.c_str(), n, bound.values.data(), bound.lengths.data(),
                                bound.formats.data(), 1),
                 out);
}

// The statements put off, the preparation of `name` from `prepare` (when
// not null) and the statement, sent together and answered together: one
// round trip.
int16_t PgConnection::Pipelined(const std::string& name, const std::string* prepare,
                                const std::vector<PgParam>& params, PgResult* out) {
    std::size_t unlocks = 0;
    Entry entry;
    const std::vector<std::string> first = TakeDeferred(&unlocks, &entry);
    const std::size_t first_unlock = first.size() - unlocks;
    PgResult bumped;
    bool entered = entry.id >= 0;
    const int n = static_cast<int>(params.size());
    const BoundParams bound(params);
    ++round_trips;
    bool sent = PQenterPipelineMode(conn_) == 1;
    for (const std::string& sql : first) {
        sent = sent &&
               PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) == 1;
    }
    if (prepare) {
        std::vector<unsigned> types(params.size());
        for (int i = 0; i < n; ++i) types[i] = params[i].oid;
        sent = sent && PQsendPrepare(conn_, name.c_str(), prepare->c_str(), n, types.data()) == 1;
    }
    sent = sent && PQsendQueryPrepared(conn_, name.c_str(), n, bound.values.data(),
                                       bound.lengths.data(), bound.formats.data(), 1) == 1;
    sent = sent && PQpipelineSync(conn_) == 1;
    if (!sent) {
        last_error_ = PQerrorMessage(conn_);
        PQexitPipelineMode(conn_);
        return Lost() ? kRecordManagerInactive : kIoError;
    }
    // Each statement's answer (the preparation's too), then a null; the
    // sync's last.
    int16_t st = kOk;
    const std::size_t answers = first.size() + (prepare ? 1 : 0);
    for (std::size_t i = 0; i <= answers; ++i) {
        pg_result* r = PQgetResult(conn_);
        const bool last = i == answers;
        const bool done =
            r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
        if (prepare && i == first.size() && done) prepared_.insert(name);
        // An unlock not made (a statement before it failed) goes again.
        if (i < first.size() && i >= first_unlock && !done) unlocks_.push_back(first[i]);
        // The entry holds when every statement of it was made.
        if (entry.id >= 0 && i >= entry.first && i < entry.end && !done) entered = false;
        if (r && PQresultStatus(r) == PGRES_PIPELINE_ABORTED) {
            PQclear(r);
        } else {
            const int16_t s =
                Check(r, last ? out : (entry.id >= 0 && i == entry.bump ? &bumped : nullptr));
            if (st == kOk) st = s;
        }
        while (pg_result* extra = PQgetResult(conn_)) PQclear(extra);
    }
    for (int tries = 0; tries < 16; ++tries) {
        pg_result* r = PQgetResult(conn_);
        if (!r) {
            if (Lost()) break;
            continue;
        }
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
    }
    PQexitPipelineMode(conn_);
    if (Lost()) return kRecordManagerInactive;
    Track();
    if (entered) {
        Stamped(entry.id, bumped.Rows() > 0 ? bumped.Int8(0, 0) : -1);
    } else if (entry.id >= 0) {
        // The transaction goes back to where it was before the entry.
        failed_entries_.insert(entry.id);
        if (st == kOk) st = kIoError;
        if (entry.begins) {
            EndTransaction(false);
        } else {
            Simple("ROLLBACK TO SAVEPOINT xbtr_h; RELEASE SAVEPOINT xbtr_h");
        }
    }
    return st;
}

std::vector<std::string> PgConnection::TakeDeferred(std::size_t* unlocks, Entry* entry) {
    std::vector<std::string> out;
    // After a failed statement only a rollback helps: the savepoints of
    // the failed write serve nothing, an entry put off cannot be made.
    if (conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR) {
        deferred_.clear();
        look_.clear();
        if (entry_.id >= 0) failed_entries_.insert(entry_.id);
        entry_ = Entry{};
    }
    *entry = entry_;
    entry_ = Entry{};
    out.swap(deferred_);
    if (!look_.empty()) out.push_back(TakeLook());
    *unlocks = unlocks_.size();
    for (std::string& u : unlocks_) out.push_back(std::move(u));
    unlocks_.clear();
    return out;
}

int16_t PgConnection::Simple(const std::string& sql, PgResult* out) {
    if (Lost()) return kRecordManagerInactive;
    // An entry put off goes first, on its own (its answer is wanted); its
    // failure is the entry's (EntryFailed), not this statement's.
    if (entry_.id >= 0) {
        SendPutOff();
        if (Lost()) return kRecordManagerInactive;
    }
    std::string text;
    if (conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR) deferred_.clear();
    for (const std::string& d : deferred_) text += d + ";";
    deferred_.clear();
    text += sql;
    std::vector<std::string> unlocks;
    unlocks.swap(unlocks_);
    if (unlocks.empty()) {
        ++round_trips;
        return Check(PQexec(conn_, text.c_str()), out);
    }
    // The unlocks after `sql` (they succeed whatever state it leaves the
    // transaction in, unless it failed), its answer the last but theirs.
    for (const std::string& u : unlocks) text += ";" + u;
    ++round_trips;
    if (PQsendQuery(conn_, text.c_str()) != 1) {
        last_error_ = PQerrorMessage(conn_);
        unlocks_ = std::move(unlocks);
        return Lost() ? kRecordManagerInactive : kIoError;
    }
    std::vector<pg_result*> results;
    while (pg_result* r = PQgetResult(conn_)) results.push_back(r);
    int16_t st = kOk;
    pg_result* answer = nullptr;
    if (results.empty() || PQresultStatus(results.back()) != PGRES_TUPLES_OK ||
        results.size() <= unlocks.size()) {
        // Something failed: the statements after it were not run.
        unlocks_ = std::move(unlocks);
        answer = results.empty() ? nullptr : results.back();
        if (!results.empty()) results.pop_back();
    } else {
        answer = results[results.size() - 1 - unlocks.size()];
        results[results.size() - 1 - unlocks.size()] = nullptr;
    }
    for (pg_result* r : results) {
        if (r) PQclear(r);
    }
    st = Check(answer, out);
    return st;
}

int16_t PgConnection::EndTransaction(bool commit) {
    // Savepoints and their releases not yet sent serve nothing any more, nor
    // an entry never sent.
    deferred_.clear();
    entry_ = Entry{};
    for (std::string& u : end_unlocks_) unlocks_.push_back(std::move(u));
    end_unlocks_.clear();
    if (!InTransaction()) {
        SendPutOff();
        return kOk;
    }
    PgResult r;
    const uint64_t serial = serial_;
    const int16_t st = Simple(commit ? "COMMIT" : "ROLLBACK", &r);
    const bool committed = commit && st == kOk && r.Tag() == "COMMIT";
    // The stamps this transaction moved went back with it: the next client
    // to commit one of those files takes the same number, and taking the
    // file's lock must not mistake it for ours.
    if (!committed) {
        for (auto& [id, fc] : changes_) {
            if (fc.locked_in == serial) fc.stamp = -1;
        }
    }
    // Unlocks that a failed commit kept from running go now: the connection
    // may stay idle a long time.
    SendPutOff();
    if (!commit || st != kOk) return st;
    return committed ? kOk : kIoError;
}

int16_t PgConnection::SendPutOff() {
    if (entry_.id >= 0) return Run("xbtr_nop", "SELECT 1", {});
    if (deferred_.empty() && unlocks_.empty()) return kOk;
    return Simple("SELECT 1");
}

void PgConnection::DeferEntry(int32_t id, bool wait) {
    if (entry_.id >= 0) SendPutOff();  // one at a time
    const std::string where = " WHERE id = " + std::to_string(id);
    Entry e;
    e.id = id;
    e.begins = !InTransaction();
    e.first = deferred_.size();
    deferred_.push_back(e.begins ? "BEGIN" : "SAVEPOINT xbtr_h");
    // A write's look goes after the savepoint, so that a refusal is undone
    // with the file's lock.
    if (!look_.empty()) deferred_.push_back(TakeLook());
    if (!wait) deferred_.push_back("SELECT 1 FROM xbtr_files" + where + " FOR UPDATE NOWAIT");
    e.bump = deferred_.size();
    deferred_.push_back(StampSql(id));
    if (!e.begins) deferred_.push_back("RELEASE SAVEPOINT xbtr_h");
    e.end = deferred_.size();
    entry_ = e;
}

bool PgConnection::DropEntry(int32_t id) {
    if (entry_.id != id || entry_.end != deferred_.size()) return false;
    deferred_.resize(entry_.first);
    entry_ = Entry{};
    return true;
}

std::string PgConnection::StampSql(int32_t id) {
    const std::string n = std::to_string(id);
    return "UPDATE xbtr_files SET stamp = stamp + 1 WHERE id = " + n +
           " RETURNING stamp, pg_notify('xbtr', '" + n + ":' || stamp)";
}

void PgConnection::Stamped(int32_t id, int64_t stamp) {
    FileChanges& fc = Changes(id);
    if (stamp < 0 || fc.stamp != stamp - 1) ++fc.counter;
    fc.stamp = stamp;
    fc.locked_in = Serial();
}

namespace {

std::string UnlockSql(int32_t id, int32_t pos) {
    return "SELECT pg_advisory_unlock(" + std::to_string(id) + ", " + std::to_string(pos) + ")";
}

}  // namespace

// A division by zero when another connection holds the lock: the statement
// fails (and with it the rest of the round trip) without a function of ours
// on the server. Our own lock, or none, is taken and given back at once.
void PgConnection::LookAtLock(int32_t id, int32_t pos) {
    const std::string args = std::to_string(id) + ", " + std::to_string(pos);
    look_ = "SELECT 1 / (CASE WHEN pg_try_advisory_lock(" + args + ") THEN pg_advisory_unlock(" +
            args + ") ELSE false END)::int";
}

void PgConnection::UnlockRecord(int32_t id, int32_t pos) {
    const std::string sql = UnlockSql(id, pos);
    if (InTransaction()) {
        unlocks_.push_back(sql);
        return;
    }
    Simple(sql);
}

void PgConnection::UnlockAtEnd(int32_t id, int32_t pos) {
    if (!InTransaction()) {
        UnlockRecord(id, pos);
        return;
    }
    end_unlocks_.push_back(UnlockSql(id, pos));
}

void PgConnection::Track() {
    const bool open = InTransaction();
    if (in_transaction_ && !open) ++serial_;
    in_transaction_ = open;
}

bool PgConnection::TakeNotices() {
    if (Lost()) return false;
    // The notices the server sent before the answer of our last statement
    // were read with it: taking them costs no system call. What arrived since
    // is read from the socket at most once a millisecond (a probe answered
    // from a cache costs well under a microsecond; a read of the socket, a
    // few).
    const auto now = std::chrono::steady_clock::now();
    if (now - last_read_ >= std::chrono::milliseconds(1)) {
        last_read_ = now;
        if (PQconsumeInput(conn_) != 1) return false;
    }
    CountNotices();
    return true;
}

void PgConnection::CountNotices() {
    while (PGnotify* n = PQnotifies(conn_)) {
        // Our own transactions' changes are counted as they are made.
        if (n->be_pid != backend_pid_ && n->extra) {
            char* end = nullptr;
            const long id = std::strtol(n->extra, &end, 10);
            auto it = changes_.find(static_cast<int32_t>(id));
            if (it != changes_.end()) {
                ++it->second.counter;
                const int64_t stamp = end && *end == ':' ? std::strtoll(end + 1, nullptr, 10) : -1;
                if (stamp > it->second.stamp) it->second.stamp = stamp;
            }
        }
        PQfreemem(n);
    }
}

}  // namespace xfr::btrieve
