// The SQLite side of one record-manager file: the entries and records the
// engine reads and writes (the Storage interface), each through one of the
// statements the Store prepared when it opened the file.
#include "btrieve/btrcall.hpp"
#include "btrieve/store.hpp"

namespace xfr::btrieve {
namespace {

bool FetchRow(StmtUse& s, Found* out, int16_t* st) {
    const int rc = s.Step();
    if (rc == SQLITE_ROW) {
        out->k = s.ColBlob(0);
        out->seq = s.ColInt(1);
        out->pos = s.ColInt(2);
        out->data = s.ColBlob(3);
        *st = kOk;
        return true;
    }
    *st = rc == SQLITE_DONE ? kOk : Store::Status(rc);
    return false;
}

int16_t Done(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : Store::Status(rc); }

}  // namespace

int16_t Store::SeekEntry(std::size_t key, Seek how, const std::string& k, Found* out, bool* hit) {
    KeyStatements& ks = keys_[key];
    sqlite3_stmt* stmt = how == Seek::kEqual            ? ks.eq
                         : how == Seek::kGreater        ? ks.gt
                         : how == Seek::kGreaterOrEqual ? ks.ge
                         : how == Seek::kLess           ? ks.lt
                         : how == Seek::kFirst          ? ks.first
                                                        : ks.last;
    StmtUse s(stmt);
    if (how != Seek::kFirst && how != Seek::kLast) s.Blob(1, k);
    int16_t st = kOk;
    *hit = FetchRow(s, out, &st);
    return st;
}

int16_t Store::Following(std::size_t key, bool next, const std::string& k, int64_t seq,
                         int64_t limit, std::vector<Found>* out) {
    StmtUse s(next ? keys_[key].next : keys_[key].prev);
    s.Blob(1, k);
    s.Int(2, seq);
    s.Int(3, limit);
    int16_t st = kOk;
    Found row;
    while (FetchRow(s, &row, &st)) out->push_back(std::move(row));
    return st;
}

int16_t Store::ScanEntries(std::size_t key, bool forward, const std::string& k, int64_t seq,
                           const std::function<bool(Found&)>& row) {
    StmtUse s(forward ? keys_[key].scan_fwd : keys_[key].scan_bwd);
    s.Blob(1, k);
    s.Int(2, seq);
    int16_t st = kOk;
    Found f;
    while (FetchRow(s, &f, &st)) {
        if (!row(f)) break;
    }
    return st;
}

int16_t Store::SeqOf(std::size_t key, const std::string& k, int64_t pos, int64_t* seq,
                     bool* found) {
    StmtUse q(keys_[key].seq_of);
    q.Blob(1, k);
    q.Int(2, pos);
    const int rc = q.Step();
    *found = rc == SQLITE_ROW;
    if (*found) *seq = q.ColInt(0);
    return Done(rc);
}

int16_t Store::EntryWithKey(std::size_t key, const std::string& k, int64_t* pos) {
    StmtUse s(keys_[key].exists);
    s.Blob(1, k);
    const int rc = s.Step();
    *pos = rc == SQLITE_ROW ? s.ColInt(0) : 0;
    return Done(rc);
}

int16_t Store::InsertEntry(std::size_t key, const std::string& k, int64_t seq, int64_t pos) {
    StmtUse s(keys_[key].insert);
    s.Blob(1, k);
    s.Int(2, seq);
    s.Int(3, pos);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return kOk;
    return (rc & 0xFF) == SQLITE_CONSTRAINT ? kDuplicateKey : Status(rc);
}

int16_t Store::RemoveEntry(std::size_t key, const std::string& k, int64_t pos) {
    StmtUse s(keys_[key].remove);
    s.Blob(1, k);
    s.Int(2, pos);
    return Status(s.Step());
}

int16_t Store::NextSeq(int64_t* seq) {
    StmtUse s(next_seq);
    const int rc = s.Step();
    if (rc != SQLITE_ROW) return Status(rc);
    *seq = s.ColInt(0);
    return kOk;
}

int16_t Store::AllKeys(std::size_t key, const std::function<void(std::string&&)>& each) {
    StmtUse s(keys_[key].all_keys);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) each(s.ColBlob(0));
    return rc == SQLITE_DONE ? kOk : (Status(rc) == kOk ? kIoError : Status(rc));
}

int16_t Store::CountDistinct(std::size_t key, uint32_t* count) {
    const std::string sql = "SELECT count(DISTINCT k) FROM btr_key" + std::to_string(key);
    Statement s;
    if (s.Prepare(db_, sql) == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_ROW) {
        *count = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0));
        return kOk;
    }
    return kIoError;
}

int16_t Store::ReadRecord(int64_t pos, std::string* data, bool* found) {
    StmtUse s(rec_get);
    s.Int(1, pos);
    const int rc = s.Step();
    *found = rc == SQLITE_ROW;
    if (*found) *data = s.ColBlob(0);
    return Done(rc);
}

int16_t Store::InsertRecord(const std::string& data, int64_t* pos) {
    StmtUse ins(rec_insert);
    ins.Blob(1, data);
    const int rc = ins.Step();
    if (rc != SQLITE_DONE) return Status(rc);
    *pos = sqlite3_last_insert_rowid(db_);
    return kOk;
}

int16_t Store::UpdateRecord(int64_t pos, const std::string& data) {
    StmtUse up(rec_update);
    up.Int(1, pos);
    up.Blob(2, data);
    const int rc = up.Step();
    return rc == SQLITE_DONE ? kOk : Status(rc);
}

int16_t Store::DeleteRecord(int64_t pos) {
    StmtUse del(rec_delete);
    del.Int(1, pos);
    const int rc = del.Step();
    return rc == SQLITE_DONE ? kOk : Status(rc);
}

int16_t Store::StepRecord(StepTo to, int64_t from, int64_t* pos, std::string* data, bool* hit) {
    sqlite3_stmt* stmt = to == StepTo::kFirst  ? rec_first
                         : to == StepTo::kLast ? rec_last
                         : to == StepTo::kNext ? rec_next
                                               : rec_prev;
    StmtUse s(stmt);
    if (to == StepTo::kNext || to == StepTo::kPrevious) s.Int(1, from);
    const int rc = s.Step();
    *hit = rc == SQLITE_ROW;
    if (*hit) {
        *pos = s.ColInt(0);
        *data = s.ColBlob(1);
    }
    return Done(rc);
}

int16_t Store::ScanRecords(bool forward, int64_t from, const std::function<bool(Found&)>& row) {
    StmtUse s(forward ? rec_scan_fwd : rec_scan_bwd);
    s.Int(1, from);
    int rc;
    Found f;
    while ((rc = s.Step()) == SQLITE_ROW) {
        f.pos = s.ColInt(0);
        f.data = s.ColBlob(1);
        if (!row(f)) return kOk;
    }
    return Done(rc);
}

int16_t Store::CountRecords(uint32_t* count) {
    StmtUse s(rec_count);
    if (s.Step() != SQLITE_ROW) return kIoError;
    *count = static_cast<uint32_t>(s.ColInt(0));
    return kOk;
}

}  // namespace xfr::btrieve

namespace xfr::btrieve {

int16_t Store::InsertRecordAt(int64_t pos, const std::string& data) {
    Statement s;
    int rc = s.Prepare(db_, "INSERT INTO btr_records(pos, data) VALUES (?1, ?2)");
    if (rc != SQLITE_OK) return Status(rc);
    StmtUse use(s.get());
    use.Int(1, pos);
    use.Blob(2, data);
    rc = use.Step();
    if (rc == SQLITE_DONE) return kOk;
    return (rc & 0xFF) == SQLITE_CONSTRAINT ? kDuplicateKey : Status(rc);
}

int16_t Store::SeqCounter(int64_t* seq) {
    Statement s;
    int rc = s.Prepare(db_, "SELECT value FROM btr_meta WHERE name = 'seq'");
    if (rc != SQLITE_OK) return Status(rc);
    rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kIoError : Status(rc);
    *seq = sqlite3_column_int64(s.get(), 0);
    return kOk;
}

int16_t Store::SetCounters(int64_t seq) {
    // Positions follow the highest one by themselves (the rowid).
    Statement s;
    int rc = s.Prepare(db_, "UPDATE btr_meta SET value = ?1 WHERE name = 'seq'");
    if (rc != SQLITE_OK) return Status(rc);
    sqlite3_bind_int64(s.get(), 1, seq);
    rc = sqlite3_step(s.get());
    return rc == SQLITE_DONE ? kOk : Status(rc);
}

}  // namespace xfr::btrieve
