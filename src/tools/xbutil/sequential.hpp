#pragma once
// The unformatted sequential file of the maintenance tool: for every record
// its length in decimal, a comma, the record bytes, CR LF; one Ctrl-Z byte
// after the last record. Record bytes are copied as they are, so a record
// may hold CR, LF, NUL or Ctrl-Z.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace xfr::tools {

// Longest record accepted on reading: a guard against a damaged length
// field asking for gigabytes.
inline constexpr std::size_t kMaxSequentialRecord = 16u << 20;

// Writes one record; false on a write error.
bool WriteSequentialRecord(std::FILE* out, std::string_view record);
// Writes the closing Ctrl-Z; false on a write error.
bool WriteSequentialEnd(std::FILE* out);

class SequentialReader {
  public:
    enum class Result { kRecord, kEnd, kError };

    explicit SequentialReader(std::FILE* in) : in_(in) {}

    // Reads the next record into `record`. kEnd at the Ctrl-Z (anything after
    // it is ignored) or at the end of the file right after a record; kError
    // with error() set on a malformed file.
    Result Next(std::string& record);

    const std::string& error() const { return error_; }
    // "record N (byte offset X)" for the record last read.
    std::string LastRecord() const;
    // Records read so far.
    uint64_t count() const { return count_; }

  private:
    Result Fail(const std::string& what);

    std::FILE* in_;
    uint64_t offset_ = 0;  // bytes consumed
    uint64_t start_ = 0;   // where the record being read begins
    uint64_t count_ = 0;
    std::string error_;
};

}  // namespace xfr::tools
