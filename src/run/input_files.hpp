#pragma once
// The sequential input files of a transfer: their table (processing order,
// record layout, report code, subject filter), the checks made before any of
// them is read, the reader of their fixed-length records, the common head of
// every record and the return identity it gives, and the identity key that
// finds the return in the returns archive.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/message_table.hpp"

namespace xfr::run {

// The subject filter "any": both companies and entities.
inline constexpr int kSubjectAny = 2;
// The subject filter is the number at column 34 of each record.
inline constexpr int kSubjectFromRecord = -1;

struct InputFile {
    std::string_view name;         // exact file name, no extension
    int archive = 0;               // record layout
    std::string_view report_code;  // two characters
    int subject_filter = 0;        // 0, 1, kSubjectAny or kSubjectFromRecord
};

// The 22 files in processing order.
std::span<const InputFile> InputFiles();
// The file of a name; nullptr for any other name.
const InputFile* FindInputFile(std::string_view name);
// The order in which the files are checked (it differs from the processing order).
std::span<const std::string_view> CheckOrder();

// FileCheckStatus.
enum FileCheck : int {
    kFilesUsable = 0,
    kFileLengthWrong = 1,
    kFileWithExtension = 2,
    kConversionNeeded = 3,
    // Not one of the statuses the report knows: a file that cannot be read
    // (no right to read it); its message names the cause, no report line.
    kFileUnreadable = 4,
};

// Message 95147: a file whose length is not a whole number of records.
inline constexpr int kMsgFileLength = 95147;
// Message 95213: the previous year's archives must be converted.
inline constexpr int kMsgConversion = 95213;

// The file names of a folder that match name & ".*" (a name without an
// extension matches too), in the order the folder lists them.
using FolderSearch = std::function<std::vector<std::string>(std::string_view name)>;

// Checks one input file. `host_folder` is the input folder on this host;
// `record_length` counts the line end. A missing file changes nothing; a
// first match with an extension sets status 2; a length that is neither a
// whole number of records nor that plus one end-of-file mark (byte 26), or a
// record that does not end in CR LF, sets status 1 and shows message 95147
// with the file name.
void CheckSequentialFile(const std::filesystem::path& host_folder, const FolderSearch& search,
                         std::string_view name, long record_length, int& status,
                         services::MessageTable& messages);

// True when a file of `length` bytes whose last byte is `last_byte` holds
// whole records of `record_length` bytes (an end-of-file mark may follow).
bool LengthFits(std::uintmax_t length, long record_length, int last_byte);

// True when each whole record of `record_length` bytes (line end included) in
// the first `length` bytes of `in` ends in CR LF; reads `in` from its start.
bool EveryRecordEndsInCrLf(std::istream& in, std::uintmax_t length, long record_length);

// Reads the records of one input file: each read takes the record length
// plus the line end; a read that does not fill a whole record ends the file
// (a trailing partial record and the end-of-file mark are ignored). NULs are
// turned into blanks and the line end is dropped.
class SequentialReader {
  public:
    SequentialReader(const std::filesystem::path& file, long record_length);
    bool IsOpen() const { return in_.is_open(); }
    bool Next(std::string& record);
    long long RecordsRead() const { return count_; }

  private:
    std::ifstream in_;
    long record_length_;  // without the line end
    long long count_ = 0;
};

// The common head of every input record (1-based columns).
struct RecordHead {
    std::string fiscal_code;   // columns 4-14, leading blanks removed, padded to 16
    std::string code_suffix;   // column 15
    std::string period_start;  // columns 16-23, ddmmyyyy
    std::string period_end;    // columns 24-31
    std::string simulation;    // column 32
    int declaration_type = 0;  // column 33
    int subject = 0;           // column 34 (the entity kind for "IR-PUBBL")
    std::string identity;      // fiscal code & suffix, 17 characters
};

// The head of a record as read (NULs already blanks). An empty period start or
// end is replaced by 1 January / 31 December 2019.
RecordHead ReadRecordHead(std::string_view record);

// The number at a column of a record: leading blanks skipped, an optional
// sign, the digits that follow; 0 when there are none.
int NumberAt(std::string_view record, int column, int length = 1);

// The fiscal-code check of an identity: 17 characters, and its first 16
// trimmed are 11 characters long when they start with a digit, else 16.
bool IsValidFiscalCode(std::string_view identity);

// The six (s1, s2, s3, s4) of a probe for declaration type t, in the order
// they are tried.
std::array<std::array<int16_t, 4>, 6> ProbeSequence(int type);

// The identity key (key 22 of the returns archive) as packed for an equality
// search: s1..s4, 0, a blank, start and end as yyyymmdd, the simulation mark
// (a blank when empty), 0, the sequence number twice, the identity. Integers
// are 2-byte little-endian.
std::string IdentityKey(const std::array<int16_t, 4>& s, const RecordHead& head, int sequence);

}  // namespace xfr::run
