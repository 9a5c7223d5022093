/*
 * Defines the 22 sequential input files and the separate order in which they are checked, then
 * works through their records. CheckSequentialFile tests a file before any record is read: it
 * takes the first name that matches, then LengthFits checks the length and EveryRecordEndsInCrLf
 * checks each line end. SequentialReader hands out the fixed-length records one at a time.
 * ReadRecordHead takes the common head of a record using the Column and NumberAt helpers.
 * IdentityKey packs one ProbeSequence entry and that head into the equality key used to look up
 * the return.
 */
#include "run/input_files.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/codepage.hpp"
#include "platform/number_images.hpp"
#include "platform/system.hpp"

namespace xfr::run {
namespace {

// Some report codes are shared ("Q ", "C1", "C2", "EC"), so a report code alone does not identify
// a file.
constexpr std::array<InputFile, 22> kFiles{{
    {"760-ANA", 801, "A ", 0},          {"RF-QUA", 802, "F ", kSubjectFromRecord},
    {"IC-SOC", 803, "Q ", 0},           {"IC2-SOC", 804, "Q2", 0},
    {"ACP-SOC", 814, "C1", 0},          {"ACF-SOC", 815, "C2", 0},
    {"EC-SOC", 812, "EC", 0},           {"RN-OPE", 827, "OP", kSubjectFromRecord},
    {"RD-ENTI", 818, "D ", 1},          {"RE-ENTI", 807, "E ", 1},
    {"RG-ENTI", 806, "G ", 1},          {"IE-ENTI", 808, "Q ", 1},
    {"ACP-ENTI", 816, "C1", 1},         {"ACF-ENTI", 817, "C2", 1},
    {"EC-ENTI", 813, "EC", 1},          {"IR-PUBBL", 830, "IR", 1},
    {"RF-ALTA", 831, "F2", 0},          {"RF-EROG", 833, "F3", 0},
    {"RN-ACC", 823, "N ", kSubjectAny}, {"IS-QUA", 832, "IS", kSubjectAny},
    {"RX-QUA", 834, "RX", kSubjectAny}, {"IS-EXP", 835, "EX", kSubjectAny},
}};

constexpr std::array<std::string_view, 22> kCheckOrder{
    "760-ANA", "RF-QUA",  "IC-SOC",  "IC2-SOC", "EC-SOC",  "ACP-SOC",  "ACF-SOC",  "RN-OPE",
    "RG-ENTI", "RE-ENTI", "RD-ENTI", "IE-ENTI", "EC-ENTI", "ACP-ENTI", "ACF-ENTI", "IR-PUBBL",
    "RF-ALTA", "RF-EROG", "RN-ACC",  "IS-QUA",  "RX-QUA",  "IS-EXP"};

// LengthFits accepts this byte as one extra byte after the last whole record.
constexpr char kEndOfFile = 26;

// NUL counts as blank, so a period field made only of NULs also triggers the default period.
bool Blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// Columns are 1-based, and the result is always exactly `length` characters: Column("ABC", 2, 4)
// gives "BC  ", and a column past the end gives only blanks.
std::string Column(std::string_view record, int column, int length) {
    std::size_t at = static_cast<std::size_t>(column - 1);
    if (at >= record.size()) return std::string(static_cast<std::size_t>(length), ' ');
    std::string s(record.substr(at, static_cast<std::size_t>(length)));
    s.resize(static_cast<std::size_t>(length), ' ');
    return s;
}

// ddmmyyyy as yyyymmdd.
std::string YearFirst(const std::string& date) {
    // Padding the date to 8 first keeps the substr calls in range: "31122019" gives "20191231".
    std::string d = date;
    d.resize(8, ' ');
    return d.substr(4, 4) + d.substr(2, 2) + d.substr(0, 2);
}

void PutInteger(std::string& key, int16_t value) { key += platform::MKI(value); }

}  // namespace

std::span<const InputFile> InputFiles() { return kFiles; }

const InputFile* FindInputFile(std::string_view name) {
    for (const InputFile& f : kFiles) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::span<const std::string_view> CheckOrder() { return kCheckOrder; }

// A zero or negative record length gives false before any modulo. With a record length of 102, 204
// bytes fit, 205 bytes fit only when the last byte is 26, and 0 bytes fit.
bool LengthFits(std::uintmax_t length, long record_length, int last_byte) {
    if (record_length <= 0) return false;
    const std::uintmax_t rest = length % static_cast<std::uintmax_t>(record_length);
    return rest == 0 || (rest == 1 && last_byte == kEndOfFile);
}

// The check needs at least two bytes for the CR LF. clear() resets stream flags left by earlier
// reads before seeking. A trailing partial record, such as the end-of-file mark, is not examined.
bool EveryRecordEndsInCrLf(std::istream& in, std::uintmax_t length, long record_length) {
    if (record_length < 2) return false;
    const auto size = static_cast<std::size_t>(record_length);
    const std::uintmax_t records = length / size;
    std::string record(size, '\0');
    in.clear();
    in.seekg(0);
    for (std::uintmax_t i = 0; i < records; ++i) {
        if (!in.read(record.data(), static_cast<std::streamsize>(size))) return false;
        if (record[size - 2] != '\r' || record[size - 1] != '\n') return false;
    }
    return true;
}

void CheckSequentialFile(const std::filesystem::path& host_folder, const FolderSearch& search,
                         std::string_view name, long record_length, int& status,
                         services::MessageTable& messages) {
    const std::vector<std::string> found = search(name);
    if (found.empty()) return;
    // A dot in the first match means an extension: status 2 is set and no length check is made.
    if (found.front().find('.') != std::string::npos) {
        status = kFileWithExtension;
        return;
    }
    const std::filesystem::path file = host_folder / found.front();
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        // errno is saved straight away, before other calls can change it. EACCES is used in its
        // place when it is zero.
        const int error = errno;
        status = kFileUnreadable;
        messages.MsgBox("Impossibile leggere il file di input " +
                            platform::Utf8ToCp1252(file.string()) + ": " +
                            platform::ErrnoText(error != 0 ? error : EACCES),
                        platform::kMbOk | platform::kMbIconWarning);
        return;
    }
    std::error_code ec;
    const std::uintmax_t length = std::filesystem::file_size(file, ec);
    // Here -1 means no last byte was read, for an empty file or a failed size, so LengthFits can
    // then only accept an exact multiple.
    int last = -1;
    if (!ec && length > 0 && in) {
        in.seekg(static_cast<std::streamoff>(length - 1));
        char c = 0;
        if (in.get(c)) last = static_cast<unsigned char>(c);
    }
    // Records that do not end in CR LF (a file with LF line ends, say) are
    // refused like a wrong length even when the length happens to fit: read
    // by fixed length they would be shifted.
    if (ec || !LengthFits(length, record_length, last) ||
        !EveryRecordEndsInCrLf(in, length, record_length)) {
        status = kFileLengthWrong;
        messages.ShowMessage(kMsgFileLength, std::string(name));
    }
}

SequentialReader::SequentialReader(const std::filesystem::path& file, long record_length)
    : in_(file, std::ios::binary), record_length_(record_length) {}

// Each read takes the record length plus 2. The NUL-to-blank swap runs before the resize that
// drops the CR LF.
bool SequentialReader::Next(std::string& record) {
    if (!in_.is_open() || record_length_ < 0) return false;
    record.assign(static_cast<std::size_t>(record_length_) + 2, '\0');
    in_.read(record.data(), static_cast<std::streamsize>(record.size()));
    if (in_.gcount() != static_cast<std::streamsize>(record.size())) {
        record.clear();
        return false;
    }
    std::replace(record.begin(), record.end(), '\0', ' ');
    record.resize(static_cast<std::size_t>(record_length_));
    ++count_;
    return true;
}

// Reading stops at the first non-digit: "  -7" gives -7 and "+" gives 0. Accumulation also stops
// as soon as the value passes 32767.
int NumberAt(std::string_view record, int column, int length) {
    const std::string text = Column(record, column, length);
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 32767) break;
    }
    return static_cast<int>(negative ? -value : value);
}

RecordHead ReadRecordHead(std::string_view record) {
    RecordHead h;
    // With columns 4-14 as "  1234567890A", the code becomes "1234567890A" padded to 16
    // characters. An all-blank code becomes 16 blanks.
    std::string code = platform::UpperCp1252(Column(record, 4, 11));
    code.erase(0, code.find_first_not_of(' ') == std::string::npos ? code.size()
                                                                   : code.find_first_not_of(' '));
    code.resize(16, ' ');
    h.fiscal_code = code;
    h.code_suffix = platform::UpperCp1252(Column(record, 15, 1));
    h.period_start = Column(record, 16, 8);
    h.period_end = Column(record, 24, 8);
    // If either date is blank, both are replaced, so a record never keeps only one of its own
    // dates.
    if (Blank(h.period_start) || Blank(h.period_end)) {
        h.period_start = "0101" + std::string("2019");
        h.period_end = "3112" + std::string("2019");
    }
    h.simulation = platform::UpperCp1252(Column(record, 32, 1));
    h.declaration_type = NumberAt(record, 33);
    h.subject = NumberAt(record, 34);
    h.identity = h.fiscal_code + h.code_suffix;
    return h;
}

// The 16 code characters are trimmed only at their ends, so blanks inside the code still count
// toward the 11 or 16.
bool IsValidFiscalCode(std::string_view identity) {
    if (identity.size() != 17) return false;
    std::string_view code = identity.substr(0, 16);
    const std::size_t first = code.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    const std::size_t last = code.find_last_not_of(' ');
    const std::size_t length = last - first + 1;
    const bool digit = code[first] >= '0' && code[first] <= '9';
    return length == (digit ? 11u : 16u);
}

std::array<std::array<int16_t, 4>, 6> ProbeSequence(int type) {
    const auto t = static_cast<int16_t>(type);
    // The sixth probe is all zeros, whatever the type.
    return {{{2, t, t, 0}, {0, t, 0, 0}, {1, 0, t, 0}, {2, t, t, t}, {0, t, 0, t}, {0, 0, 0, 0}}};
}

// With 2-byte integers, the key is 51 bytes: 8 bytes of probe, 2 bytes of zero, the blank, 16
// bytes of dates, the mark, 2 bytes of zero, 4 bytes for the sequence written twice, and the
// 17-character identity.
std::string IdentityKey(const std::array<int16_t, 4>& s, const RecordHead& head, int sequence) {
    std::string key;
    for (int16_t v : s) PutInteger(key, v);
    PutInteger(key, 0);
    key += ' ';
    key += YearFirst(head.period_start);
    key += YearFirst(head.period_end);
    // An empty mark or a NUL mark is written as a blank.
    key += head.simulation.empty() || head.simulation[0] == '\0' ? ' ' : head.simulation[0];
    PutInteger(key, 0);
    PutInteger(key, static_cast<int16_t>(sequence));
    PutInteger(key, static_cast<int16_t>(sequence));
    std::string identity = head.identity;
    identity.resize(17, ' ');
    key += identity;
    return key;
}

}  // namespace xfr::run
