#pragma once
// The forced-data file of a return: an XML file that records every field value
// the transfer wrote into the return, so that the next transfer can tell the
// values the user has corrected by hand since then and keep them.
//
//   <ROOT>
//     <TAB040>                          one per archive (number as three digits)
//       <IP123 from="CTB">value</IP123> one per field, in the order written
//     </TAB040>
//   </ROOT>
//
// Per return the run keeps two documents: the working document, which takes
// the new entries and is saved, and the reference document, loaded from the
// same file and never changed, from which the work areas learn what the last
// transfer wrote. Values are Windows-1252 in the program and UTF-8 in the file.
// Module: COLORID_.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/message_table.hpp"
#include "transfer/forced_document.hpp"

namespace xfr::transfer {

// The source tag of the transfer from the accounting and payroll programs.
inline constexpr std::string_view kForcedSourceTransfer = "CTB";

// The warning shown when the file cannot be saved.
extern const char* const kForcedDataSaveWarning;

// The company folder of the files: the company code, except for sources other
// than "CTB" whose program record names a work folder ("FileLav").
std::string ForcedDataFolder(std::string_view source_tag, std::string_view company_code,
                             std::string_view program_work_folder = {});

// The Windows name of a return's file: drive & complete path of the return
// program (as the user management records it) & "\ARCHIVI\" & folder &
// "\COLORDATA" & return number & ".XML".
std::string ForcedDataFileName(std::string_view archive_drive, std::string_view complete_path,
                               std::string_view folder, std::string_view return_number);

// One recorded field value.
struct ForcedEntry {
    int field = 0;
    std::string value;  // Windows-1252
};

class ForcedData {
  public:
    explicit ForcedData(services::MessageTable& messages);

    // Stored upper-cased and trimmed.
    void SetSourceTag(std::string_view tag);
    const std::string& SourceTag() const { return source_tag_; }

    // The file of the current return (host path). The run sets it before it
    // loads the return's documents; an empty path can be neither read nor saved.
    // Another path forgets what the last file held.
    void SetFile(std::filesystem::path file);
    const std::filesystem::path& File() const { return file_; }

    // Replaces the working document (and, with `with_reference`, the reference
    // document; otherwise the reference is emptied) by the contents of the
    // file. A missing file, a file that does not parse, or one whose document
    // element is not ROOT leaves empty documents; LoadError() then tells why
    // (empty for a missing file). External entities and document types are
    // never resolved. Gives true when the working document was loaded.
    //
    // `unchanged` is the caller's word that nothing but this object has
    // written the file since its last load or save (the run holds the
    // return's lock, under which every other program leaves the file alone):
    // the file is then not read again, the bytes last read or saved are
    // parsed, and the reference is kept when they are those it was taken
    // from. The documents are the same as those a read would give.
    bool LoadForcedData(bool with_reference, bool unchanged = false);
    const std::string& LoadError() const { return load_error_; }

    // Saves the working document to the file. On failure shows the warning
    // (warning icon), followed by a line naming the file and the cause
    // (errno), and gives false; the run goes on. With `unchanged` (as for the
    // load) the file is known to hold the bytes last read or saved: a save
    // that changes nothing is not checked against the file, and a save that
    // does writes from the first byte that differs.
    bool SaveForcedData(bool unchanged = false);

    // Records `value` for field `field` of archive `archive` (both as the
    // three-digit texts of the element names): an existing entry of the field
    // is removed and the new one appended after all others.
    void SetForcedValue(std::string_view archive, std::string_view field, std::string_view value);

    // Records the value a field now holds (read by the caller from the
    // record object of `archive`). With `skip_empty`, a value that is empty by
    // the blank test is not recorded.
    void RecordWrittenValue(int archive, int field, std::string_view value, bool skip_empty);

    // The entries of an archive in the working or the reference document, in
    // document order.
    std::vector<ForcedEntry> WorkingEntries(int archive) const;
    std::vector<ForcedEntry> ReferenceEntries(int archive) const;
    // True when the reference document was loaded without error.
    bool ReferenceParsed() const { return reference_parsed_; }

    // What the work areas' forced-data merge reads: the fields the reference
    // document records for `archive`, as (field number, text) in document
    // order, the texts trimmed of blanks (fixed-width values are recorded
    // with their padding; the merge compares them with trimmed record
    // values); nullopt when the reference did not parse.
    std::optional<std::vector<std::pair<int, std::string>>> ReferenceFields(int archive) const;

    // The forced-data merge over any record access (the work areas run their
    // own over ReferenceFields): for every field the reference document
    // records for `archive`, when the field's value in the copy as read
    // before the transfer (`read_before`, Windows-1252) differs, trimmed of
    // blanks, from the text the last transfer recorded, the user changed it
    // since then, and `keep_user_value` writes that value into the record to
    // be written. Nothing is done when the reference did not parse. Gives the
    // number of fields kept.
    int MergeUserCorrections(
        int archive, const std::function<std::string(int field)>& read_before,
        const std::function<void(int field, const std::string& value)>& keep_user_value) const;

    // The working document as the file would hold it (UTF-8), for tools.
    std::string WorkingXml() const;

  private:
    bool ReadFile(std::string& bytes, std::string& error);
    bool ParseInto(const std::string& bytes, pugi::xml_document& doc, std::string& error) const;
    bool Holds(const std::string& bytes) const;

    services::MessageTable& messages_;
    std::string source_tag_;
    std::string source_tag_utf8_;       // as written in the file
    std::string source_tag_attribute_;  // and as the attribute's value is written
    std::filesystem::path file_;
    // The working document: `text_` for a file in the form this object
    // writes (and for none), `working_` for any other.
    ForcedDocument text_;
    bool in_text_ = true;
    pugi::xml_document working_;
    // The reference document: its entries by archive, their texts in one string.
    struct ReferenceEntry {
        int field = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    void CollectReference();
    std::map<int, std::vector<ReferenceEntry>> reference_;
    std::string reference_text_;  // UTF-8
    bool reference_parsed_ = false;
    // The reference is the entries of text_ as loaded (reference_ is unused).
    bool reference_in_text_ = false;
    std::string load_error_;
    std::string file_bytes_;  // the file as last read or saved
    // What the file held when it was last read or saved by this object.
    enum class FileState { kUnknown, kMissing, kHolds };
    FileState file_state_ = FileState::kUnknown;
    bool read_regular_ = false;  // the last read was of a plain file
    // The reference (and the cleaning test) was taken from file_bytes_.
    bool reference_of_bytes_ = false;
    bool bytes_need_cleaning_ = false;
};

}  // namespace xfr::transfer
