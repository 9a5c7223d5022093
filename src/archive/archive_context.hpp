#pragma once
// The state of the archive layer for one run: the current archive and buffer
// number, the work areas with their record objects, the position blocks of
// the open files, the field register, the suppression switch of engine error
// messages and the form descriptor of the current document. The run owns one
// ArchiveContext and hands it to every routine of the layer; tests build fresh
// ones.
// Module: Lib_AREA.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/record_object.hpp"
#include "platform/system.hpp"

namespace xfr::btrieve {
class Engine;
}
namespace xfr::platform {
class Installation;
}
namespace xfr::services {
class MessageTable;
}

namespace xfr::archive {

// Where the archives live: the run's drive, folders and identities. Folders
// are Windows folders without drive letter (as the run keeps them); the
// company folder and the shared-database folder are full Windows paths.
struct ArchiveSettings {
    const platform::Installation* installation = nullptr;
    std::string archive_drive;           // "X:"
    std::string root;                    // installation root on the archive drive
    std::string year_folder;             // \ROOT\2020\760-2020
    std::string archive_folder;          // year folder \ARCHIVI
    std::string tables_folder;           // year folder \TABELLE
    std::string cfg_folder;              // archive folder \CFG
    std::string company_folder_pattern;  // archive folder \xxx
    std::string company_code = "001";    // three digits
    std::string company_archive_folder;  // X:\...\ARCHIVI\001
    std::string shared_db_folder;        // ArchiveDrive & CompletePath of program 16; "" = unknown
    int user_number = 0;
    int process_id = 0;
    // The archive folder of another program of the suite for its code; an
    // empty text when the code is unknown. May be left empty.
    std::function<std::string(std::string_view code, std::string_view file_name)>
        foreign_archive_path;
};

// The form descriptor of the current document, as the archive layer reads it.
struct ClsFrm {
    // 1 new document, 2 existing document, 4 prepared like 2 but never
    // written, 999 after a failed insert (never written).
    int BufState = 1;
    // The archives of the document in order, the first being its main
    // archive; a 0 ends the list.
    std::vector<int> ColTabDb;
    bool WriteLockPrg = false;
};

// What the forced-data merge of AreaChanged needs from the run: whether the
// run records forced data for the current section, the fields the reference
// document lists for an archive (the TAB element of the archive, one pair of
// field number and text per IP child, in document order; nullopt when the
// reference document was not parsed without error) and the record of an
// archive as it was read before the transfer (nullptr when none is kept).
struct ForcedMerge {
    bool recording_forced = false;  // RecordingForced
    bool area_forced = false;       // AreaForced
    std::function<std::optional<std::vector<std::pair<int, std::string>>>(int archive)>
        reference_fields;
    std::function<const std::string*(int archive)> pre_transfer_record;
};

// The archives that have a work area, in the order they are created.
extern const std::array<int, 87> kWorkAreaArchives;

class ArchiveContext {
  public:
    ArchiveContext(btrieve::Engine& engine, Catalogue& catalogue, services::MessageTable& messages,
                   ArchiveSettings settings);
    ~ArchiveContext();
    ArchiveContext(const ArchiveContext&) = delete;
    ArchiveContext& operator=(const ArchiveContext&) = delete;

    btrieve::Engine& engine;
    Catalogue& catalogue;
    services::MessageTable& messages;
    ArchiveSettings settings;

    // Selection state.
    int current_archive = 1;
    int main_archive = 1;
    // Engine errors are not shown while this is on (quiet mode, return locks).
    bool suppress_errors = false;
    // Writes (inserts, updates, deletes) that failed, and the status of the
    // last one: the run tells from them that a record was not written.
    long failed_writes = 0;
    int16_t last_failed_write = 0;
    // A transaction is open (BeginTransaction to EndTransaction or
    // AbortTransaction): a write that found a file busy beyond the record
    // manager's wait is not tried again, the transaction is to be undone.
    bool in_transaction = false;
    // What the inserts' free-space check found out: whether the switch file
    // that turns it off exists, within the open transaction (one input
    // record's writes; forgotten when a transaction begins, not used outside
    // one), and the host folder of each archive path, while the folder is
    // there. The free space itself is asked at every insert. Finding the
    // switch reads its folder (letter case does not count): a lookup that did
    // not find it notes the folder's identity and modification time, and the
    // next lookups take that answer while the folder still has them (a file
    // made or renamed in it moves its time), one stat instead of the walk.
    struct FreeSpaceMemo {
        std::optional<bool> switched_off;
        std::map<std::string, std::filesystem::path, std::less<>> folders;
        struct Folder {
            std::filesystem::path path;
            platform::FolderStamp stamp;
        };
        std::optional<Folder> switch_absent_in;
    } free_space_memo;
    // The field entry last read with LoadFieldRegister.
    FieldEntry field_register;
    ClsFrm form;
    ForcedMerge forced;
    // Rebuilds the derived key fields of the current archive's record; the
    // record writers call it before each insert and update. Required for
    // writing: the writers refuse, loudly, to store a record without it.
    // Whoever makes the context installs it (the run:
    // transfer::InstallKeyFieldDeriver).
    std::function<void(ArchiveContext&)> derive_key_fields;
    // Watches the record writes and the archive files made (the run's
    // preview installs it for its life; nobody else does): each insert,
    // update and delete that succeeded, with the file's position of the
    // record and the image written (empty for a delete), and each archive
    // file the access layer created. Empty: nobody watches.
    struct WriteWatch {
        enum class Kind { kInsert, kUpdate, kDelete };
        std::function<void(Kind kind, int archive, int file, const std::string& position,
                           const std::string& image)>
            record;
        std::function<void(const std::filesystem::path& host)> created;
    } watch;

    // Work areas.
    void CreateWorkAreas();
    void ReleaseWorkAreas();
    bool HasWorkArea(int archive) const { return areas_.count(archive) != 0; }
    // The record object of an archive switched to `buffer` (0: the current
    // buffer number); nullptr when the archive has no work area. Archive 0
    // and index above 0: the object at that index (from 1) of the collection.
    ClsRs* SelectArea(int buffer, int archive, int index = 0);
    // The record object of an archive on the current buffer; a reference to
    // an unbound object when the archive has no work area.
    ClsRs& Area(int archive);
    int BufferNumber() const { return buffer_number_; }
    void SetBufferNumber(int buffer);
    void SetAreaSwitches(bool upper_case, bool no_zero);
    int AreaCount() const { return static_cast<int>(order_.size()); }

    // Position blocks and open state of the files.
    char* PositionBlock(int file);
    bool IsOpen(int file) const;
    void SetOpen(int file, bool open);

    // Archive numbers of the work areas whose position blocks are open.
    std::vector<int> OpenFiles() const;

    // Checks a value of a list field against the catalogue (the record
    // objects' combo check).
    std::string CheckComboValue(int archive, int field, int length, const std::string& value);

    // True the first time an engine error of `file` (0 for client calls),
    // `operation` and `status` is to be shown in this context: an archive
    // that cannot be used shows its error once, not once per call. The
    // free-space warnings count as errors of the disk (minus its letter, 0,
    // the message number).
    bool FirstArchiveError(int file, int operation, int status) {
        return errors_shown_.emplace(file, operation, status).second;
    }

  private:
    struct WorkArea {
        std::vector<char> bytes;
        ClsRs rs;
    };
    void GrowBlocks(int file);

    std::map<int, std::unique_ptr<WorkArea>> areas_;
    std::vector<int> order_;
    int buffer_number_ = 1;
    ClsRs* cached_ = nullptr;
    int cached_archive_ = 0;
    int cached_buffer_ = 0;
    ClsRs unbound_;
    std::vector<std::array<char, 128>> blocks_;
    std::vector<bool> open_;
    std::set<std::tuple<int, int, int>> errors_shown_;
};

// Sets the current archive for the life of the guard and puts the previous
// one back when it ends.
class CurrentArchiveGuard {
  public:
    CurrentArchiveGuard(ArchiveContext& ctx, int archive) : ctx_(ctx), saved_(ctx.current_archive) {
        ctx.current_archive = archive;
    }
    explicit CurrentArchiveGuard(ArchiveContext& ctx) : ctx_(ctx), saved_(ctx.current_archive) {}
    ~CurrentArchiveGuard() { ctx_.current_archive = saved_; }
    CurrentArchiveGuard(const CurrentArchiveGuard&) = delete;
    CurrentArchiveGuard& operator=(const CurrentArchiveGuard&) = delete;

  private:
    ArchiveContext& ctx_;
    int saved_;
};

// Switches the error messages of the access layer off for the life of the
// guard and restores the previous setting.
class SuppressErrorsGuard {
  public:
    explicit SuppressErrorsGuard(ArchiveContext& ctx) : ctx_(ctx), saved_(ctx.suppress_errors) {
        ctx.suppress_errors = true;
    }
    ~SuppressErrorsGuard() { ctx_.suppress_errors = saved_; }
    SuppressErrorsGuard(const SuppressErrorsGuard&) = delete;
    SuppressErrorsGuard& operator=(const SuppressErrorsGuard&) = delete;

  private:
    ArchiveContext& ctx_;
    bool saved_;
};

// True when debug messages are on: the key "programma" of section "Ambiente"
// of "qrscapture.ini" is set, or the installation's "Options.ini" has
// "AbilitaMessaggiDebug" neither empty nor "0" in section "OPTIONS".
bool DebugMessagesEnabled(const ArchiveSettings& settings);

}  // namespace xfr::archive
