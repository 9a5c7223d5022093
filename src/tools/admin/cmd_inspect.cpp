// xfr760-admin inspect --prefix P ARGS... --archive A [--return NNNN] [--json]:
// the records of one archive of an installation, decoded field by field
// through the catalogue, with their bytes in hex. The support tool that shows
// what a transfer wrote.
//
// The installation is found the way xfr760 finds it from the same ten
// arguments: the installation root of the archive drive in the registry, the
// run's folders, the user-management store and the program record of
// "7602020" (whose archive drive holds the catalogue tables), the company's
// archive folder and the file the catalogue names for the archive. Nothing
// is written: the tool does not sign in, opens the user store only to read
// program records, and opens the archive read-only, never creating it.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/record_object.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/server_copy.hpp"
#include "btrieve/server_settings.hpp"
#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "platform/json_text.hpp"
#include "platform/message_box.hpp"
#include "platform/registry.hpp"
#include "run/run_sign_in.hpp"
#include "run/run_state.hpp"
#include "run/startup.hpp"
#include "services/installation_root.hpp"
#include "services/message_file.hpp"
#include "services/user_component.hpp"
#include "services/user_link.hpp"
#include "services/user_store.hpp"
#include "tools/admin/commands.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: xfr760-admin inspect --prefix P ARGS... --archive A [--return NNNN] [--json]\n"
    "\n"
    "Shows the records of archive A of the company that an xfr760 run with the\n"
    "arguments ARGS (its ten arguments, as the suite passes them) works on, in\n"
    "the installation with prefix P: each field decoded through the catalogue\n"
    "(number, position, offset, length, type, value) and the record's bytes in hex.\n"
    "  --return NNNN  only the records of return NNNN (key 1 starts with it)\n"
    "  --json         one JSON object for scripts instead of the listing\n"
    "Nothing is written; a missing archive is not created.\n"
    "Exit status: 0 done, 1 no installation, archive or file, 2 wrong usage.\n"
    "See also: man xfr760-admin\n";

constexpr std::size_t kMaxRecord = 65535;

// Reports the problem with the usage text through the shared usage error, whose status the caller
// returns; the usage text promises 2 for wrong usage.
int Usage(const std::string& problem) {
    return UsageError("xfr760-admin inspect", problem, kUsage);
}

// Every failure after parsing goes through here: one line on standard error and status 1, the
// status the usage text gives for no installation, archive or file.
int Fail(const std::string& problem) {
    std::fprintf(stderr, "xfr760-admin inspect: %s\n", problem.c_str());
    return 1;
}

// Accepts only one to max_digits ASCII digits, so with 4 digits the value stays at most 9999 and
// cannot overflow; "007" gives 7, while "", "+7" or "12345" give no value.
std::optional<int> Digits(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The parsed command. run_args keeps every word that is not one of the four options, in order, for
// the run's own splitter.
struct Options {
    fs::path prefix;
    std::vector<std::string> run_args;
    int archive = 0;
    std::string return_number;  // four digits; empty: every record
    bool json = false;
};

// Parses the command; gives the usage problem, or an empty text.
std::string ParseOptions(const std::vector<std::string>& args, Options& o) {
    bool have_prefix = false, have_archive = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the word after the option and moves i past it, so the value is never read again as
        // an option or run argument; gives null when the option is the last word.
        auto value = [&]() -> const std::string* {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        if (a == "--prefix") {
            const std::string* v = value();
            if (!v || v->empty()) return "--prefix needs a folder";
            o.prefix = *v;
            have_prefix = true;
        } else if (a == "--archive") {
            const std::string* v = value();
            // The archive number must be one to four digits and not zero: "0" and "12345" are both
            // refused.
            auto n = v ? Digits(*v, 4) : std::nullopt;
            if (!n || *n < 1) return "--archive needs an archive number (1 to 9999)";
            o.archive = *n;
            have_archive = true;
        } else if (a == "--return") {
            const std::string* v = value();
            auto n = v ? Digits(*v, 4) : std::nullopt;
            if (!n || *n < 1) return "--return needs a return number (1 to 9999)";
            // Left-pads with zeros to four digits so it can be compared with the first four key
            // bytes: "--return 42" keeps "0042". Digits already limits the size to 4, so the
            // subtraction cannot wrap.
            o.return_number = std::string(4 - v->size(), '0') + *v;
        } else if (a == "--json") {
            o.json = true;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return "unknown option \"" + a + "\"";
        } else {
            o.run_args.push_back(a);
        }
    }
    if (!have_prefix) return "--prefix is missing";
    if (!have_archive) return "--archive is missing";
    // Between two and ten run arguments: fewer cannot name both the program and archive drives,
    // and the run splits into at most ten.
    if (o.run_args.size() < 2 || o.run_args.size() > 10) {
        return "ARGS are the ten arguments of the run (at least the program and archive drives)";
    }
    return {};
}

// The user-management store, read only: program records for the link, no
// sign-in, no running entries, no clearing of other processes' entries.
class ReadOnlyUserStore : public services::UserComponent {
  public:
    // Keeps its own copy of the installation so that it can open the store when the link calls
    // Initialize.
    explicit ReadOnlyUserStore(platform::Installation installation)
        : installation_(std::move(installation)) {}

    // Opens the store with the link's access code and path; on failure the store stays null, the
    // reason is left in error_, and every program lookup then gives no value.
    bool Initialize(const std::string& access_code, const std::string& database_path) override {
        store_ = services::OpenCheckedStore(installation_, access_code, database_path, error_);
        return store_ != nullptr;
    }
    // The only real read: a program record by key, converted for the link. A missing record copies
    // the store's error so LastError can report it.
    std::optional<services::ProgramObject> GetUnknownProgram(const std::string& key) override {
        if (!store_) return std::nullopt;
        auto p = store_->ProgramByKey(key);
        if (!p) {
            error_ = store_->LastError();
            return std::nullopt;
        }
        return services::ToProgramObject(*p);
    }
    std::string LastError() override { return error_; }

    // What would sign in or change the store is refused.
    std::optional<services::ProgramCollection> GetAllPrograms() override { return std::nullopt; }
    // Each call that would sign in, start, end or lock a program, or release lock files, goes
    // through Refuse, so it fails and leaves a reason in LastError; the other members answer with
    // empty or false values.
    std::string NewUserTemp(int32_t&) override { return Refuse(std::string()); }
    bool Login(const std::string&, const std::string&) override { return Refuse(false); }
    std::optional<services::UserObject> CurrentUser() override { return std::nullopt; }
    std::optional<services::UserObject> GetUserByNumber(int) override { return std::nullopt; }
    std::string GetAlias(int) override { return {}; }
    std::optional<services::ProgramCollection> GetUserPrograms(int) override {
        return std::nullopt;
    }
    int GetUserBrightness(const std::string&) override { return -10000; }
    bool GetUserResizeGrid(const std::string&) override { return false; }
    bool ReleaseLockFiles(const std::string&) override { return Refuse(false); }
    bool LockFileExists(const std::string&) override { return false; }
    std::string GetLockUserName(const std::string&) override { return {}; }
    bool StartProgram(bool& call_error, int, const std::string&,
                      const services::UserObject&) override {
        // The refusal is a plain failure, not a call error, so the out-flag is cleared before
        // returning.
        call_error = false;
        return Refuse(false);
    }
    bool EndProgram(const std::string&, const services::UserObject&) override {
        return Refuse(false);
    }
    bool LockProgram(const std::string&, int32_t, const std::string&) override {
        return Refuse(false);
    }
    void UnlockProgram(const std::string&) override {}
    bool IsEnabledCatalogue(const services::UserObject&, const std::string&,
                            const std::string&) override {
        return false;
    }

  private:
    // Stores the read-only message as the last error, then hands back the given failure value, so
    // each refusing member is one line.
    template <typename T>
    T Refuse(T value) {
        error_ = "archivio utenti in sola lettura";
        return value;
    }

    platform::Installation installation_;
    // Null until Initialize succeeds; every read checks it first.
    std::unique_ptr<services::UserStore> store_;
    // The last reason for failure, whether the store's own or a refusal; LastError returns it.
    std::string error_;
};

// ---- decoding ----------------------------------------------------------------

const char* KindName(int base) {
    // Names the base type codes. 8 and 28 are both doubles. Codes not listed show as "unknown",
    // although Decode reads them as memos.
    switch (base) {
        case 1:
        case 2:
        case 4:
        case 10:
            return "text";
        case 6:
            return "integer";
        case 7:
            return "single";
        case 8:
        case 28:
            return "double";
        case 9:
            return "long";
        case 11:
            return "date";
        case 12:
            return "memo";
        default:
            return "unknown";
    }
}

// std::to_chars with no format gives the shortest text that reads back to the same value, so
// floats and doubles print without added digits; 64 bytes hold any such text, and on error "?" is
// shown.
template <typename T>
std::string ShortestNumber(T value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

// One field of a record as the record object reads it. Numbers come as their
// shortest exact decimal text (`number` set); texts, dates and memos as their
// Windows-1252 bytes.
struct DecodedField {
    // The catalogue entry as read, for the number, position, length and type columns.
    archive::FieldEntry entry;
    // The base type code of the entry's type; it picks both the decoder and the kind name.
    int base = 0;
    // Set for types 101 to 199, shown as "list" after the kind.
    bool list = false;
    // Set when value is decimal text that can go into JSON without quotes.
    bool number = false;
    std::string value;
    // The field's own bytes cut from the record, always exactly the field's length.
    std::string raw;
};

// Reads one field of the record twice: the raw bytes straight from the record for the hex column,
// and the value through the record object, which works on its padded buffer.
DecodedField Decode(const archive::ClsRs& rs, const archive::FieldEntry& e,
                    std::string_view record) {
    DecodedField d;
    d.entry = e;
    d.base = archive::BaseTypeCode(e.type);
    d.list = e.type > 100 && e.type < 200;
    // Catalogue positions count half-bytes, so the byte offset is position / 2: position 20 is
    // offset 10. Negative positions and lengths are clamped to 0.
    const std::size_t offset = static_cast<std::size_t>(std::max(0, e.position / 2));
    const std::size_t length = static_cast<std::size_t>(std::max(0, e.length));
    // A field that starts past the record's end gives no bytes; one that runs past it is cut at
    // the end. Padding then fills it out: a 100-byte record with a field at offset 96 of length 8
    // gives four record bytes and four NULs.
    d.raw = offset < record.size() ? std::string(record.substr(offset, length)) : std::string();
    d.raw.resize(length, '\0');  // bytes beyond the record read as NULs
    switch (d.base) {
        case 1:
        case 2:
        case 4:
        case 10:
            // Text kinds come back as the record object's string, still in Windows-1252; trimming
            // waits until terminal output.
            d.value = rs.CampoString(e.position, e.length);
            break;
        case 6:
            d.number = true;
            // Whole numbers go out as plain decimal text and are always valid JSON numbers.
            d.value = std::to_string(rs.CampoInteger(e.position));
            break;
        case 9:
            d.number = true;
            d.value = std::to_string(rs.CampoLong(e.position));
            break;
        case 7:
            d.number = true;
            // Single and double values take the catalogue's decimals, and their text comes from
            // ShortestNumber.
            d.value = ShortestNumber(rs.CampoSingle(e.position, e.decimals));
            break;
        case 8:
        case 28:
            d.number = true;
            d.value = ShortestNumber(rs.CampoDouble(e.position, e.decimals, true));
            break;
        case 11:
            d.value = rs.CampoDate(e.position, e.length);
            break;
        default:
            // Memos and every base not matched above are read as memos.
            d.value = rs.CampoMemo(e.position, e.length);
            break;
    }
    // NaN and infinities are no JSON numbers: they go out as texts.
    if (d.number && d.value.find_first_of("ni") != std::string::npos) d.number = false;
    return d;
}

// ---- output -----------------------------------------------------------------

std::string Hex(std::string_view bytes) {
    // Lower-case hex, two digits per byte, high nibble first: byte 0xAB gives "ab".
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A JSON string of Windows-1252 bytes, converted to UTF-8.
std::string JsonString(std::string_view cp1252) { return platform::JsonQuotedCp1252(cp1252); }

// A text for the terminal: UTF-8 between double quotes, control bytes as
// \xNN, quotes and backslashes escaped.
std::string QuotedText(std::string_view cp1252) {
    // Printable bytes are gathered in plain and converted to UTF-8 together. Before an escape is
    // added, flush converts what was gathered, so the output keeps the byte order: bytes 'A', 0x01
    // give "A\x01" with the quotes.
    std::string out = "\"";
    std::string plain;
    auto flush = [&] {
        out += platform::Cp1252ToUtf8(plain);
        plain.clear();
    };
    for (char ch : cp1252) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            flush();
            out += buf;
        } else if (ch == '"' || ch == '\\') {
            // Quotes and backslashes are escaped before conversion; they are ASCII, so the
            // conversion leaves them as they are.
            plain += '\\';
            plain += ch;
        } else {
            plain += ch;
        }
    }
    flush();
    return out + "\"";
}

// Removes trailing characters from the given set. When every character is in the set,
// find_last_not_of gives npos and the whole text is erased: "AB  " gives "AB", and "   " gives "".
std::string TrimRight(std::string text, std::string_view what) {
    const std::size_t end = text.find_last_not_of(what);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Numbers show bare. Texts show quoted, with trailing blanks dropped, so a field padded to its
// length does not fill the line.
std::string TerminalValue(const DecodedField& d) {
    if (d.number) return d.value;
    if (d.base == 12) {
        // Memos are bytes: blanks and NULs at the end say nothing.
        return QuotedText(TrimRight(d.value, std::string_view(" \0", 2)));
    }
    return QuotedText(TrimRight(d.value, " "));
}

// Sixteen bytes per line: the decimal offset, the hex bytes with an extra space after the eighth,
// and the printable ASCII bytes, with '.' for the rest. On the last, short line the missing bytes
// become three blanks each, so the text column stays aligned.
void HexDump(std::ostream& out, std::string_view bytes) {
    char line[128];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        std::string hex, text;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i < n) {
                const unsigned char c = static_cast<unsigned char>(bytes[at + i]);
                char b[4];
                std::snprintf(b, sizeof b, "%02x ", c);
                hex += b;
                text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                hex += "   ";
            }
            if (i == 7) hex += ' ';
        }
        // The longest line is about 80 characters, so the 128-byte buffer holds it.
        std::snprintf(line, sizeof line, "  %6zu  %s |%s|\n", at, hex.c_str(), text.c_str());
        out << line;
    }
}

// What the header and the walk need about one archive, all taken from the catalogue and the
// archive context before the file is opened.
struct Listing {
    int archive = 0;
    int file = 0;
    std::string name;  // the layout's name in the catalogue
    std::string windows_path;
    fs::path host_path;
    // The layout's record length from the catalogue. It can differ from the length of a stored
    // record; the walk pads to the larger of the two.
    int record_length = 0;
    int field_count = 0;
    // Four digits, or empty to walk every record.
    std::string return_number;
};

// index counts the records shown, from 1. position is the engine's physical position, 0 when it
// could not be read.
void PrintRecordText(std::ostream& out, std::size_t index, uint32_t position, std::string_view key,
                     std::string_view record, const std::vector<DecodedField>& fields) {
    out << "record " << index << ": position " << position << ", " << record.size()
        << " bytes, key 1 " << QuotedText(key) << '\n';
    char line[160];
    std::snprintf(line, sizeof line, "  %5s %6s %6s %5s  %-18s %s\n", "field", "iPrg", "offset",
                  "len", "type", "value");
    out << line;
    for (const DecodedField& d : fields) {
        // The type column shows the catalogue type with its kind, and "list" for list types.
        std::string type = std::to_string(d.entry.type) + " " + KindName(d.base);
        if (d.list) type += " list";
        std::snprintf(line, sizeof line, "  %5d %6d %6d %5d  %-18s ", d.entry.number,
                      d.entry.position, d.entry.position / 2, d.entry.length, type.c_str());
        out << line << TerminalValue(d) << '\n';
    }
    out << "  bytes:\n";
    HexDump(out, record);
    out << '\n';
}

void PrintRecordJson(std::ostream& out, bool first, uint32_t position, std::string_view key,
                     std::string_view record, const std::vector<DecodedField>& fields) {
    // Records are separated by ",\n" except the first, so together with the opening and closing
    // text printed by CmdInspect the records form a valid JSON array.
    out << (first ? "\n" : ",\n") << "{\"position\": " << position
        << ", \"length\": " << record.size() << ", \"key\": " << JsonString(key)
        << ", \"key_hex\": \"" << Hex(key) << "\", \"fields\": [";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const DecodedField& d = fields[i];
        out << (i ? ", " : "") << "{\"number\": " << d.entry.number
            << ", \"position\": " << d.entry.position << ", \"offset\": " << d.entry.position / 2
            << ", \"length\": " << d.entry.length << ", \"type\": " << d.entry.type
            << ", \"kind\": \"" << KindName(d.base)
            << "\", \"list\": " << (d.list ? "true" : "false")
            << ", \"value\": " << (d.number ? d.value : JsonString(d.value)) << ", \"hex\": \""
            << Hex(d.raw) << "\"}";
    }
    out << "], \"hex\": \"" << Hex(record) << "\"}";
}

// Walks key 1 of the open file: every record, or those whose key starts with
// the return number. Gives the engine status that ended the walk (9 at the
// end) and the number of records shown.
int16_t WalkRecords(btrieve::Engine& engine, char* block, archive::Catalogue& catalogue,
                    const Listing& l, bool json, std::size_t& shown) {
    // One buffer sized for the largest record is reused for each get. The key buffer is filled by
    // the engine with the key of each record it returns.
    std::string data(kMaxRecord, '\0');
    std::string key(255, '\0');
    uint16_t op = btrieve::kOpGetFirst;
    // With a return number, the key buffer starts with its four digits followed by NULs, and a
    // greater-or-equal get places the walk on the first key not below it.
    if (!l.return_number.empty()) {
        std::memcpy(key.data(), l.return_number.data(), l.return_number.size());
        op = btrieve::kOpGetGreaterOrEqual;
    }
    // The record object decodes each record in a buffer of the layout's
    // length (or the record's, when longer).
    std::vector<char> buffer;
    archive::ClsRs rs;
    // The key is shown at key 1's length, at least 1 and at most the 255-byte buffer. With no
    // descriptor only one byte is shown; a descriptor of length 12 shows 12 bytes.
    const archive::KeyDescriptor* key1 = catalogue.FindKey(l.file, 1);
    const std::size_t key_length = std::clamp<std::size_t>(
        key1 ? static_cast<std::size_t>(std::max<int16_t>(0, key1->length)) : 0, 1, key.size());
    shown = 0;
    for (;;) {
        // The length is reset on every pass because the engine replaces it with the length of the
        // record it returned.
        uint32_t length = static_cast<uint32_t>(data.size());
        const int16_t s = engine.Call(op, block, data.data(), &length, key.data(),
                                      static_cast<uint8_t>(key.size()), 0);
        // Any non-zero status, including end of file, ends the walk, and the caller decides
        // whether that status is an error.
        if (s != 0) return s;
        // Only the first get positions on the key; each later pass moves forward along the same
        // key.
        op = btrieve::kOpGetNext;
        const std::string_view record(data.data(), std::min<std::size_t>(length, data.size()));
        const std::string_view record_key(key.data(), key_length);
        // Keys are in order, so the first key that no longer starts with the return number means
        // no later one does. That is reported as the end of the file, which counts as a normal
        // end.
        if (!l.return_number.empty() && record_key.substr(0, 4) != l.return_number) {
            return btrieve::kEndOfFile;
        }
        uint32_t position = 0;
        {
            std::string pos(4, '\0');
            uint32_t pos_length = 4;
            // Reading the position does not move along the key, so the following get-next still
            // continues from this record. On failure the position stays 0.
            if (engine.Call(btrieve::kOpGetPosition, block, pos.data(), &pos_length, nullptr, 0,
                            0) == 0) {
                // The four bytes are little-endian: 10 27 00 00 gives 10000.
                position = static_cast<uint32_t>(static_cast<unsigned char>(pos[0])) |
                           static_cast<uint32_t>(static_cast<unsigned char>(pos[1])) << 8 |
                           static_cast<uint32_t>(static_cast<unsigned char>(pos[2])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(pos[3])) << 24;
            }
        }
        // The record object reads fields at catalogue offsets, so a stored record shorter than the
        // layout is padded with NULs. An 80-byte record under a 120-byte layout gives 120 bytes,
        // the last 40 of them zero.
        const std::size_t buffer_length =
            std::max<std::size_t>(record.size(), static_cast<std::size_t>(l.record_length));
        buffer.assign(buffer_length, '\0');
        std::memcpy(buffer.data(), record.data(), record.size());
        // Points the record object at this pass's buffer. It is decoded before the next pass
        // reassigns the buffer.
        rs.Init(buffer.data(), static_cast<int>(buffer_length), l.archive, l.field_count, 0, 1);
        std::vector<DecodedField> fields;
        fields.reserve(static_cast<std::size_t>(l.field_count));
        // Fields are numbered from 1 to the layout's field count and kept in that order. Numbers
        // whose entry has no length are not listed.
        for (int n = 1; n <= l.field_count; ++n) {
            const archive::FieldEntry e = catalogue.GetFieldEntry(l.archive, n);
            if (e.length <= 0) continue;
            fields.push_back(Decode(rs, e, record));
        }
        ++shown;
        if (json) {
            // shown is already incremented here, so the first record is the one with shown equal
            // to 1.
            PrintRecordJson(std::cout, shown == 1, position, record_key, record, fields);
        } else {
            PrintRecordText(std::cout, shown, position, record_key, record, fields);
        }
    }
}

}  // namespace

// Runs the whole inspection: parse, find the installation and store as a run would, load the
// catalogues, open the archive read-only, list it, close it. Output goes to standard output and
// problems to standard error.
int CmdInspect(const std::vector<std::string>& raw) {
    // Help and unknown options are handled first, given the known options and those that take a
    // value. If that returns a status, the command ends with it.
    if (auto done = HelpOrUnknownOption(raw, "xfr760-admin inspect", kUsage,
                                        {"--prefix", "--archive", "--return", "--json"},
                                        {"--prefix", "--archive", "--return"})) {
        return *done;
    }
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    Options o;
    // Any parse problem ends the command through the usage path, before anything on disk is
    // touched.
    if (std::string problem = ParseOptions(args, o); !problem.empty()) return Usage(problem);

    std::error_code ec;
    // A prefix that is not a folder, or that cannot be checked, ends with status 1.
    if (!fs::is_directory(o.prefix, ec)) return Fail("no installation at " + o.prefix.string());
    platform::Installation installation(fs::absolute(o.prefix, ec));
    // Messages go to standard error only: the installation's log is not ours.
    platform::ConsoleMessageSink sink{fs::path()};
    run::RunState state(installation, sink);

    // The arguments as the run splits them (UTF-8 here, the suite's code page
    // there).
    std::string command_line;
    for (std::size_t i = 0; i < o.run_args.size(); ++i) {
        if (i > 0) command_line += ' ';
        command_line += o.run_args[i];
    }
    // The run's own splitter divides the joined text again into at most ten arguments, after
    // conversion to the suite's code page, so drives and numbers are read exactly as a run reads
    // them.
    state.args = run::SplitCommandLine(platform::Utf8ToCp1252(command_line), 10);
    state.options = run::MakeRunOptions(state.args);
    // Set from the command line here. Signing in to the program may move it, and it is set again
    // below, after the tables have been loaded.
    state.archive_drive = state.options.ArchiveDrive;

    platform::Registry registry(installation.RegistryFile());
    const std::string root =
        services::ReadInstallRoot(registry, state.options.ArchiveDrive, state.messages);
    // With no root recorded for the archive drive, no folders can be built, so the command ends.
    if (root.empty()) {
        return Fail("no installation root for drive " + state.options.ArchiveDrive + " in " +
                    installation.RegistryFile().string());
    }
    state.paths = run::MakeRunPaths(root);

    // The user-management store, for the program records only.
    run::RunSession session;
    // Archive drives kept on a server are read there, as the run reads them.
    const std::vector<btrieve::ArchiveServer> servers = btrieve::ArchiveServersOf(installation);
    // The engine must know the servers before anything is opened, so that paths on server drives
    // are opened there.
    session.engine->SetArchiveServers(servers);
    services::UserLinkEnvironment env = run::MakeUserLinkEnvironment(
        state,
        installation.CurrentFolder().value_or(state.options.ProgramDrive + state.paths.YearFolder));
    // Leaving these null keeps the link from making work folders or timing its calls.
    env.work_file_name = nullptr;  // no work folders made, no NOSPACE check
    env.timing_enabled = nullptr;
    // Every component the link creates is read-only, so nothing in the link can sign in or change
    // the store.
    env.create_component = [&installation](std::string&, int&) {
        return std::make_unique<ReadOnlyUserStore>(installation);
    };
    session.link = std::make_unique<services::UserLink>(std::move(env));
    // With a user number the link finds the store path itself. Without one, the store is taken
    // from the archive drive and the root folder.
    const std::string store = state.options.UserNumber != 0
                                  ? session.link->UserDatabasePath()
                                  : state.options.ArchiveDrive + "\\" + state.paths.Root;
    if (store.empty()) return Fail("the user-management store cannot be found");
    if (!session.link->InitUserManagement(store)) {
        return Fail("the user-management store " + platform::Cp1252ToUtf8(store) +
                    " cannot be read");
    }
    // The program record of program (4, 1), the key named in the message, carries the drives that
    // the next step applies.
    if (!session.link->ProgramRecord(4, 1)) {
        return Fail("the user-management store has no record of program " +
                    services::ProgramKey(4, 1));
    }
    // The program's archive drive, as after the run's sign-in.
    session.link->ApplyProgramDrives();

    // The catalogues, from where the run loads them.
    session.catalogue = std::make_unique<archive::Catalogue>(
        *session.engine, state.messages, services::MessageLoader(*session.engine, state.messages));
    // The field vectors come from the program drive's year folder, and the tables from the
    // program's archive drive. Both must map to host folders.
    const auto vectors = installation.HostPath(state.options.ProgramDrive + state.paths.YearFolder);
    const auto tables = installation.HostPath(state.archive_drive + state.paths.TablesFolder);
    if (!vectors || !tables) return Fail("the catalogue folders are not on mapped drives");
    // Both the "760" and "TCO" sets must load; if either fails the command ends with status 1.
    for (const char* name : {"760", "TCO"}) {
        if (!session.catalogue->LoadFieldVector(name, *vectors)) {
            return Fail("the catalogue vectors cannot be loaded from " + vectors->string());
        }
    }
    for (const char* name : {"760", "TCO"}) {
        if (!session.catalogue->LoadCatalogue(name, *tables)) {
            return Fail("the catalogue cannot be loaded from " + tables->string());
        }
    }

    // The archive drive of the command line again, as the run has it when it
    // transfers.
    state.archive_drive = state.options.ArchiveDrive;
    archive::Catalogue& catalogue = *session.catalogue;
    // The archive must be in the catalogue, stored in a file with a positive number, and that file
    // must be known to the catalogue; otherwise there is nothing to open.
    if (!catalogue.HasTable(o.archive) || catalogue.TableFile(o.archive) <= 0 ||
        !catalogue.HasFile(catalogue.TableFile(o.archive))) {
        return Fail("archive " + std::to_string(o.archive) +
                    " is not an archive of the catalogue stored in a file");
    }
    archive::ArchiveContext ctx(*session.engine, catalogue, state.messages,
                                run::MakeArchiveSettings(state, session));
    // Errors from the context are suppressed, so the checks below report them as this tool's own
    // failures.
    ctx.suppress_errors = true;

    Listing l;
    l.archive = o.archive;
    l.file = catalogue.TableFile(o.archive);
    l.name =
        TrimRight(catalogue.GetTableDescriptor(o.archive).description, std::string_view(" \0", 2));
    l.windows_path = archive::ArchivePath(ctx, l.file);
    l.host_path = archive::ArchiveHostPath(ctx, l.file);
    l.record_length = catalogue.TableRecordLength(o.archive);
    l.field_count = catalogue.FieldCount(o.archive);
    l.return_number = o.return_number;
    const std::string where =
        platform::Cp1252ToUtf8(l.windows_path) +
        (l.host_path.empty() ? std::string() : " (" + l.host_path.string() + ")");
    // A file on a server drive cannot be checked on the local disk, so the existence test applies
    // only to files that no server holds.
    const bool on_server = std::any_of(servers.begin(), servers.end(), [&](const auto& s) {
        return !btrieve::ServerName(s, l.host_path.string()).empty();
    });
    if (l.host_path.empty() || (!on_server && !fs::is_regular_file(l.host_path, ec))) {
        return Fail("archive " + std::to_string(o.archive) + " has no file at " + where);
    }

    // Read only: an open never creates the file.
    char block[btrieve::kPositionBlockSize] = {};
    {
        std::string path = l.host_path.string();
        // The engine takes the path NUL-terminated, and its length as one byte, capped at 255.
        path += '\0';
        uint32_t length = 0;
        const int16_t s = session.engine->Call(
            btrieve::kOpOpen, block, nullptr, &length, path.data(),
            static_cast<uint8_t>(std::min<std::size_t>(path.size(), 255)), btrieve::kOpenReadOnly);
        // The engine's file-not-found status gets the same message as a missing local file, so
        // both cases read alike.
        if (s == btrieve::kFileNotFound) {
            return Fail("archive " + std::to_string(o.archive) + " has no file at " + where);
        }
        if (s != 0) {
            return Fail("archive " + std::to_string(o.archive) + " cannot be opened at " + where +
                        " (status " + std::to_string(s) + ")");
        }
    }

    // The header is printed before the walk and the tail after it, so records stream out one at a
    // time in between.
    if (o.json) {
        std::cout << "{\"archive\": " << l.archive << ", \"name\": " << JsonString(l.name)
                  << ", \"file\": " << l.file << ", \"path\": " << JsonString(l.windows_path)
                  << ", \"host_path\": " << platform::JsonQuoted(l.host_path.string())
                  << ", \"record_length\": " << l.record_length << ", \"return\": "
                  << (l.return_number.empty() ? std::string("null") : JsonString(l.return_number))
                  << ", \"records\": [";
    } else {
        std::cout << "archive " << l.archive;
        if (!l.name.empty()) std::cout << " (" << platform::Cp1252ToUtf8(l.name) << ")";
        std::cout << ", file " << l.file << ": " << where << '\n'
                  << "layout: " << l.record_length << " bytes, " << l.field_count << " fields";
        if (!l.return_number.empty()) std::cout << "; records of return " << l.return_number;
        std::cout << "\n\n";
    }
    std::size_t shown = 0;
    // end holds the status that stopped the walk; shown holds how many records were printed before
    // it.
    const int16_t end = WalkRecords(*session.engine, block, catalogue, l, o.json, shown);
    {
        uint32_t length = 0;
        // The file is closed whatever status ended the walk; the close status is not checked.
        session.engine->Call(btrieve::kOpClose, block, nullptr, &length, nullptr, 0, 0);
    }
    if (o.json) {
        // Closes the records array and the object, so even a walk that stopped early leaves valid
        // JSON.
        std::cout << "\n], \"count\": " << shown << "}\n";
    } else {
        std::cout << shown << (shown == 1 ? " record" : " records") << '\n';
    }
    // Output is flushed before any failure message, so what was listed comes before the message.
    std::cout.flush();
    // End of file and key not found both count as normal ends. Key not found is what a
    // greater-or-equal get gives when no key reaches the return number. Any other status exits 1
    // after the listing.
    if (end != btrieve::kEndOfFile && end != btrieve::kKeyNotFound) {
        return Fail("reading archive " + std::to_string(o.archive) + " stopped with status " +
                    std::to_string(end));
    }
    return 0;
}

}  // namespace xfr::tools
