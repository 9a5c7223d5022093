#include "tools/xbutil/sequential.hpp"

namespace xfr::tools {

bool WriteSequentialRecord(std::FILE* out, std::string_view record) {
    std::string head = std::to_string(record.size()) + ",";
    return std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
           std::fwrite(record.data(), 1, record.size(), out) == record.size() &&
           std::fwrite("\r\n", 1, 2, out) == 2;
}

bool WriteSequentialEnd(std::FILE* out) { return std::fputc(0x1A, out) != EOF; }

SequentialReader::Result SequentialReader::Fail(const std::string& what) {
    error_ = "record " + std::to_string(count_ + 1) + " (byte offset " + std::to_string(start_) +
             "): " + what;
    return Result::kError;
}

std::string SequentialReader::LastRecord() const {
    return "record " + std::to_string(count_) + " (byte offset " + std::to_string(start_) + ")";
}

SequentialReader::Result SequentialReader::Next(std::string& record) {
    start_ = offset_;
    int c = std::fgetc(in_);
    if (c == EOF) {
        if (std::ferror(in_)) return Fail("read error");
        return Result::kEnd;
    }
    ++offset_;
    if (c == 0x1A) return Result::kEnd;
    std::size_t length = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
        if (++digits > 9) return Fail("record length has too many digits");
        length = length * 10 + static_cast<std::size_t>(c - '0');
        c = std::fgetc(in_);
        ++offset_;
    }
    if (digits == 0) return Fail("expected a record length in decimal digits");
    if (c != ',') return Fail("expected a comma after the record length");
    if (length == 0) return Fail("record length 0");
    if (length > kMaxSequentialRecord)
        return Fail("record length " + std::to_string(length) + " is too large");
    record.resize(length);
    std::size_t got = std::fread(record.data(), 1, length, in_);
    offset_ += got;
    if (got != length)
        return Fail("the file ends inside the record (" + std::to_string(got) + " of " +
                    std::to_string(length) + " bytes)");
    int cr = std::fgetc(in_);
    int lf = cr == EOF ? EOF : std::fgetc(in_);
    if (cr != '\r' || lf != '\n') return Fail("the record is not followed by CR LF");
    offset_ += 2;
    ++count_;
    return Result::kRecord;
}

}  // namespace xfr::tools
