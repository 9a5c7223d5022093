#pragma once
// The preview of a transfer: the run does all it does, record by record,
// with the same checks, searches, locks and rules, but every record's
// transaction is undone where a run would end it. What the record would have
// changed is taken from the archive layer's write watch: the image each write
// stored, and, once the transaction is undone, the record as it is stored
// again. The two are compared field by field with the catalogue's layout and
// kept per return, so that the change report (preview_report.cpp) can say,
// before anything is written, what a run would change in each return.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_context.hpp"
#include "run/record_transaction.hpp"

namespace xfr::transfer {
class ForcedData;
}

namespace xfr::run {

// One field whose stored value would change. Values are Windows-1252, shown
// as a person reads them (amounts with their decimals, dates as dd/mm/yyyy,
// check boxes as "X" or blank); `number` is true for amounts and counts.
struct PreviewField {
    int field = 0;
    int offset = 0, length = 0;  // in the stored record (bytes)
    std::string description;
    std::string before, after;
    bool number = false;
    // The value stored now is one the user set by hand after the last
    // transfer (it differs from what the forced-data file says the last
    // transfer wrote), and the run would overwrite it.
    bool forced = false;
    std::string section;  // the section (control report name) whose record changes it
};

// One record of an archive that a run would change, add or remove.
struct PreviewRecord {
    enum class Kind { kChanged, kAdded, kRemoved };
    int archive = 0;
    int file = 0;     // the catalogue's file that stores the archive
    std::string key;  // the record's key 1 as a person reads it
    Kind kind = Kind::kChanged;
    std::map<int, PreviewField> fields;  // by field number
    // The run's time stamps (date, time, user) would change too: fields a
    // run writes with the moment it is made, not listed among the fields.
    bool stamped = false;
};

// A return that a run would change or create.
struct PreviewReturn {
    std::string number;                  // four digits
    std::string identity;                // 17 characters
    std::string name;                    // the front page's name, blanks trimmed
    bool created = false;                // a run would create it, under `number`
    bool blocked = false;                // its data are blocked (return status record)
    std::vector<PreviewRecord> records;  // in the order first met
};

// A record of the input that a run would not transfer: its control report
// line's values.
struct PreviewRefusal {
    std::string file;
    int status = 0;
    std::string number;
    std::string identity;
    std::string section;  // the report's section name
    std::string message;  // the report's status text
};

// What a record is, for the preview: the return it reached.
struct PreviewRecordReturn {
    std::string section_code;  // the record's file's report code
    std::string number;
    std::string identity;
    bool created = false;
    bool blocked = false;
};

class RunPreview {
  public:
    // Installs the write watch on `ctx` for the preview's life.
    // `descriptions` gives a field's description from the catalogue's
    // field descriptions ("" when it has none).
    RunPreview(archive::ArchiveContext& ctx, std::function<std::string(int, int)> descriptions);
    ~RunPreview();
    RunPreview(const RunPreview&) = delete;
    RunPreview& operator=(const RunPreview&) = delete;

    // A new record: writes seen before it (of a transaction given up) are forgotten.
    void BeginRecord() {
        writes_.clear();
        failed_at_begin_ = ctx_.failed_writes;
    }

    // Inside the record's transaction, before the record reads its return:
    // writes again what the preview's earlier records of the return would
    // have written, so that the record works on the return as a run would
    // have left it (each record's own writes are undone at its end). Gives
    // false when a write failed.
    bool Replay(const std::string& return_number);
    // True when the preview's earlier records wrote something of the return.
    bool Knows(const std::string& return_number) const {
        return return_index_.count(return_number) != 0;
    }

    // The number a run would give the next new return: `stored_next` (the
    // number after the last one stored below 9999), or the one after the
    // last the preview gave, when higher. Nothing is reserved.
    long NextNumber(long stored_next) const;
    // The identity of a return the preview created under `number`.
    void NoteCreated(const std::string& number, const std::string& identity);
    // The number the preview gave a new return of `identity` ("" when none).
    std::string CreatedNumber(const std::string& identity) const;

    // Where a run ends the record's transaction: undoes it instead, and
    // keeps what it would have written for the return. Gives what a run's
    // end of the transaction would give, as far as the preview can know:
    // kWritten, unless a write failed (then kNotWritten; nothing is kept).
    Writes EndRecord(RecordTransaction& writes, const PreviewRecordReturn& ret,
                     const transfer::ForcedData* forced);

    // A line the run would write into the control report.
    void Line(std::string_view file, int status, std::string_view number,
              std::string_view section_code, std::string_view identity,
              std::string_view description = {});

    // Closes the archives and removes the archive files the preview created
    // (those no other program has open); gives the ones left.
    std::vector<std::filesystem::path> RemoveCreatedArchives();

    // The returns a run would change or create, compared field by field
    // (the records as stored against what the run would leave).
    std::vector<PreviewReturn> Returns() const;
    const std::vector<PreviewRefusal>& Refusals() const { return refusals_; }
    // Records a run would transfer (status 1 lines).
    long long Transferred() const { return transferred_; }

    // The text of a field as a person reads it, from a record image; `number`
    // says whether it is an amount or a count. Exposed for tests.
    static std::string ShownValue(const archive::FieldEntry& e, const std::string& image,
                                  bool& number);

  private:
    struct Write {
        int archive = 0;
        int file = 0;
        std::string position;
        bool deleted = false;
        bool inserted = false;
        std::string image;  // the last image written
    };
    // A record of the return that a run would have written: one stored now
    // (at `position`, with its image `before`), or a new one.
    struct Row {
        int archive = 0;
        int file = 0;
        bool existed = false;
        std::string position;  // stored: its position; new: where the replay put it
        std::string before;    // stored: as it is now
        std::string after;     // what the run would leave
        bool deleted = false;
        std::string section;  // the control report name of the last record that wrote it
    };
    struct ReturnState {
        PreviewReturn head;  // number, identity, name, marks
        std::vector<Row> rows;
        // The forced-data file's reference entries by archive, as loaded for
        // the return's first record that wrote the archive.
        std::map<int, std::map<int, std::string>> reference;
    };
    void Watch(archive::ArchiveContext::WriteWatch::Kind kind, int archive, int file,
               const std::string& position, const std::string& image);
    std::string KeyText(int file, const std::string& image) const;
    std::string Description(int archive, int field) const;
    // The stored record at `position` of `file`; false when there is none.
    bool ReadStored(int file, const std::string& position, std::string& image);
    std::vector<PreviewRecord> Compare(const ReturnState& state) const;

    archive::ArchiveContext& ctx_;
    std::function<std::string(int, int)> descriptions_;
    mutable std::map<std::pair<int, int>, std::string> description_cache_;
    std::vector<Write> writes_;
    std::vector<ReturnState> returns_;
    std::map<std::string, std::size_t> return_index_;  // by number
    std::vector<PreviewRefusal> refusals_;
    std::map<std::string, std::string> created_;  // identity -> number
    long last_created_ = 0;
    long failed_at_begin_ = 0;
    long long transferred_ = 0;
    std::vector<std::filesystem::path> created_files_;
    std::vector<std::filesystem::path> created_holds_;  // hold files beside them
};

}  // namespace xfr::run
