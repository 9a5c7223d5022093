// xbutil: maintenance of record-manager files. The commands and file formats
// are those of the maintenance utility that Btrieve users know, so that
// archives saved on the old installations load here; see docs/xbutil.md.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"
#include "btrieve/server_copy.hpp"
#include "btrieve/server_settings.hpp"
#include "platform/installation.hpp"
#include "tools/cli.hpp"
#include "tools/xbutil/description.hpp"
#include "tools/xbutil/sequential.hpp"
#include "tools/xbutil/status.hpp"

namespace bt = xfr::btrieve;
namespace fs = std::filesystem;

namespace xfr::tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// Free space below which a check that fails is put down to the full disk:
// the check needs room for the log's shared-memory index.
constexpr unsigned long long kRoomForTheCheck = 64 * 1024;
// Largest description or ACS file read: they are a few hundred bytes.
constexpr std::uintmax_t kMaxTextFile = 1u << 20;
// Data buffer for the records of a variable-length file.
constexpr uint32_t kVariableBuffer = 1u << 20;

void Error(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "xbutil %s: %s\n", command.c_str(), message.c_str());
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > kMaxTextFile || !fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// One open record-manager file, closed when it goes out of scope.
class OpenFile {
  public:
    explicit OpenFile(bt::Engine& engine) : engine_(engine) {}
    ~OpenFile() {
        if (open_) {
            uint32_t len = 0;
            engine_.Call(bt::kOpClose, pos_, nullptr, &len, nullptr, 0, 0);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int16_t Open(const std::string& path, int8_t mode) {
        std::string key = path;
        key.push_back('\0');
        if (key.size() > 255) return bt::kInvalidFileName;
        uint32_t len = 0;
        int16_t status = engine_.Call(bt::kOpOpen, pos_, nullptr, &len, key.data(),
                                      static_cast<uint8_t>(key.size()), mode);
        open_ = status == bt::kOk;
        return status;
    }

    int16_t Call(uint16_t op, std::string& data, uint32_t& length, int8_t key_number) {
        return engine_.Call(op, pos_, data.data(), &length, key_, sizeof key_, key_number);
    }

    // The Stat answer: the file spec, the record count and the
    // unique values of every key.
    int16_t Stat(bt::FileSpec& spec, uint32_t& records, std::vector<uint32_t>& unique) {
        std::string data(
            bt::kFileSpecSize + bt::kMaxSegments * bt::kKeySpecSize + 256 * bt::kAcsSize, '\0');
        uint32_t len = static_cast<uint32_t>(data.size());
        int16_t status = Call(bt::kOpStat, data, len, 0);
        if (status != bt::kOk) return status;
        auto bytes = reinterpret_cast<const uint8_t*>(data.data());
        status = bt::ParseCreateBuffer(bytes, len, &spec);
        if (status != bt::kOk) return status;
        auto u32 = [&](std::size_t at) {
            return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                         static_cast<uint32_t>(bytes[at + 3]) << 24);
        };
        records = u32(6);
        unique.clear();
        std::size_t at = bt::kFileSpecSize;
        for (const auto& key : spec.keys) {
            unique.push_back(at + 10 <= len ? u32(at + 6) : 0);
            at += key.segments.size() * bt::kKeySpecSize;
        }
        return bt::kOk;
    }

  private:
    bt::Engine& engine_;
    bool open_ = false;
    char pos_[bt::kPositionBlockSize] = {};
    char key_[255] = {};
};

// Begin, End or Abort Transaction.
int16_t Transaction(bt::Engine& engine, uint16_t op) {
    char pos[bt::kPositionBlockSize] = {};
    uint32_t len = 0;
    return engine.Call(op, pos, nullptr, &len, nullptr, 0, 0);
}

// Inserts committed by batches of kBatch records, each batch one transaction
// (one commit instead of one per record). Errors are reported as
// "FILE: records N to M not committed: ...".
class Batches {
  public:
    Batches(bt::Engine& engine, std::string command, std::string file, std::string verb)
        : engine_(engine),
          command_(std::move(command)),
          file_(std::move(file)),
          verb_(std::move(verb)) {}
    ~Batches() {
        if (open_) Transaction(engine_, bt::kOpAbortTransaction);
    }
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;

    bool Start() {
        const int16_t st = Transaction(engine_, bt::kOpBeginTransaction);
        open_ = st == bt::kOk;
        if (!open_) {
            Error(command_, file_ + ": " + DescribeStatus(st) + "; " + std::to_string(committed_) +
                                " records " + verb_);
        }
        return open_;
    }
    // One more record inserted: a full batch is committed and the next begun.
    bool Inserted() {
        ++inserted_;
        return inserted_ % kBatch != 0 || (Finish() && Start());
    }
    // Commits the records of the open batch.
    bool Finish() {
        if (!open_) return true;
        open_ = false;
        const int16_t st = Transaction(engine_, bt::kOpEndTransaction);
        if (st != bt::kOk) {
            Error(command_, file_ + ": records " + std::to_string(committed_ + 1) + " to " +
                                std::to_string(inserted_) +
                                " not committed: " + DescribeStatus(st) + "; " +
                                std::to_string(committed_) + " records " + verb_ + " before them");
            return false;
        }
        committed_ = inserted_;
        return true;
    }

    static constexpr uint64_t kBatch = 1000;

  private:
    bt::Engine& engine_;
    std::string command_, file_, verb_;
    bool open_ = false;
    uint64_t inserted_ = 0;
    uint64_t committed_ = 0;
};

int16_t CreateFile(bt::Engine& engine, const std::string& path, const bt::FileSpec& spec,
                   bool replace) {
    std::vector<uint8_t> buffer = bt::BuildCreateBuffer(spec);
    std::string key = path;
    key.push_back('\0');
    if (key.size() > 255) return bt::kInvalidFileName;
    char pos[bt::kPositionBlockSize] = {};
    uint32_t len = static_cast<uint32_t>(buffer.size());
    return engine.Call(bt::kOpCreate, pos, buffer.data(), &len, key.data(),
                       static_cast<uint8_t>(key.size()), replace ? 0 : -1);
}

std::string FileError(const std::string& path, int16_t status) {
    std::string text = path + ": " + DescribeStatus(status);
    if (status == bt::kFileExists) text += "; it is not replaced";
    return text;
}

uint32_t BufferFor(const bt::FileSpec& spec) {
    return spec.Variable() ? kVariableBuffer : std::max<uint32_t>(spec.record_length, 1);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Why a record of `length` bytes does not fit the file's records, or "".
// The record manager keeps only the first bytes of a record longer than a
// fixed-length file's records; xbutil refuses it instead of losing the rest
// without a word.
std::string Misfit(const bt::FileSpec& spec, std::size_t length) {
    if (spec.Variable()) {
        if (length < spec.record_length)
            return "length " + std::to_string(length) + " is shorter than the fixed part (" +
                   std::to_string(spec.record_length) + " bytes) of the file's records";
    } else if (length != spec.record_length) {
        return "length " + std::to_string(length) + " differs from the file's record length " +
               std::to_string(spec.record_length);
    }
    return "";
}

std::string YesNo(bool b) { return b ? "Yes" : "No"; }

std::string FlagText(uint16_t flags) {
    struct Name {
        uint16_t bit;
        const char* text;
    };
    static const Name kNames[] = {{bt::kKeyDuplicates, "duplicates"},
                                  {bt::kKeyModifiable, "modifiable"},
                                  {bt::kKeyDescending, "descending"},
                                  {bt::kKeyAlternate, "alternate"},
                                  {bt::kKeyCaseInsensitive, "case-insensitive"},
                                  {bt::kKeyRepeatDuplicates, "repeating-duplicates"},
                                  {bt::kKeyNullAll, "null-all"},
                                  {bt::kKeyNullAny, "null-any"}};
    std::string out;
    for (const auto& n : kNames) {
        if (!(flags & n.bit)) continue;
        if (!out.empty()) out += ",";
        out += n.text;
    }
    return out.empty() ? "-" : out;
}

int CmdStat(bt::Engine& engine, const std::vector<std::string>& args) {
    const std::string cmd = "-stat";
    if (args.size() != 1) {
        Error(cmd, "usage: xbutil -stat FILE");
        return kExitUsage;
    }
    OpenFile file(engine);
    int16_t status = file.Open(args[0], bt::kOpenReadOnly);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[0], status));
        return kExitFailed;
    }
    bt::FileSpec spec;
    uint32_t records = 0;
    std::vector<uint32_t> unique;
    status = file.Stat(spec, records, unique);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[0], status));
        return kExitFailed;
    }
    std::size_t segments = 0;
    for (const auto& k : spec.keys) segments += k.segments.size();
    std::printf("File statistics for %s\n\n", args[0].c_str());
    std::printf("Record length            = %u\n", spec.record_length);
    std::printf("Page size                = %u\n", spec.page_size);
    std::printf("Variable records         = %s\n", YesNo(spec.Variable()).c_str());
    std::printf("Blank truncation         = %s\n",
                YesNo(spec.file_flags & bt::kFileBlankTruncation).c_str());
    std::printf("Record compression       = %s\n",
                YesNo(spec.file_flags & bt::kFileCompress).c_str());
    std::printf("Key only                 = %s\n",
                YesNo(spec.file_flags & bt::kFileKeyOnly).c_str());
    std::printf("Preallocated pages       = %u\n", spec.preallocation);
    std::printf("File flags               = %u\n", spec.file_flags);
    std::printf("Total number of records  = %u\n", records);
    std::printf("Total number of keys     = %zu\n", spec.keys.size());
    std::printf("Total number of segments = %zu\n", segments);
    if (!spec.keys.empty()) {
        std::printf("\n%-4s %-7s %-8s %-6s %-16s %-5s %-7s %-8s %s\n", "Key", "Segment", "Position",
                    "Length", "Type", "Null", "Unique", "ACS", "Flags");
        for (std::size_t k = 0; k < spec.keys.size(); ++k) {
            const auto& key = spec.keys[k];
            for (std::size_t s = 0; s < key.segments.size(); ++s) {
                const auto& seg = key.segments[s];
                char null_text[8] = "-";
                if (seg.flags & (bt::kKeyNullAll | bt::kKeyNullAny))
                    std::snprintf(null_text, sizeof null_text, "%02X", seg.null_value);
                std::string acs = "-";
                if ((seg.flags & bt::kKeyAlternate) && seg.acs_number < spec.acs.size())
                    acs = spec.acs[seg.acs_number].name;
                while (!acs.empty() && (acs.back() == ' ' || acs.back() == '\0')) acs.pop_back();
                std::printf("%-4u %-7zu %-8u %-6u %-16s %-5s %-7u %-8s %s\n", key.number, s + 1,
                            seg.position, seg.length, KeyTypeName(seg.type, seg.flags).c_str(),
                            null_text, k < unique.size() ? unique[k] : 0u, acs.c_str(),
                            FlagText(seg.flags).c_str());
            }
        }
    }
    return kExitOk;
}

int CmdSave(bt::Engine& engine, const std::vector<std::string>& args) {
    const std::string cmd = "-save";
    std::optional<int> key_number;
    if (args.size() == 4) {
        std::string opt = args[2];
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(args[3].c_str(), &end, 10);
        if ((opt != "N" && opt != "n") || args[3].empty() || *end != '\0' || errno != 0 || n < 0 ||
            n >= static_cast<long>(bt::kMaxKeys)) {
            Error(cmd, "usage: xbutil -save FILE OUTFILE [N KEYNUM]  (KEYNUM counted from 0)");
            return kExitUsage;
        }
        key_number = static_cast<int>(n);
    } else if (args.size() != 2) {
        Error(cmd, "usage: xbutil -save FILE OUTFILE [N KEYNUM]");
        return kExitUsage;
    }
    if (SameFile(args[0], args[1])) {
        Error(cmd, args[1] + ": is the file being saved");
        return kExitUsage;
    }
    OpenFile file(engine);
    int16_t status = file.Open(args[0], bt::kOpenReadOnly);
    bt::FileSpec spec;
    uint32_t records = 0;
    std::vector<uint32_t> unique;
    if (status == bt::kOk) status = file.Stat(spec, records, unique);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[0], status));
        return kExitFailed;
    }
    if (key_number && std::none_of(spec.keys.begin(), spec.keys.end(),
                                   [&](const bt::KeySpec& k) { return k.number == *key_number; })) {
        Error(cmd, args[0] + ": the file has no key " + std::to_string(*key_number) +
                       " (keys are counted from 0; -stat lists them)");
        return kExitFailed;
    }
    // The records go to a temporary file beside OUTFILE that takes its name
    // only when complete: a failed save leaves an older OUTFILE as it was.
    const std::string tmp = args[1] + ".xbutil-" + std::to_string(::getpid());
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        Error(cmd, tmp + ": " + std::strerror(errno));
        return kExitFailed;
    }
    auto fail = [&](const std::string& message) {
        std::fclose(out);
        std::remove(tmp.c_str());
        Error(cmd, message);
        return kExitFailed;
    };
    const uint32_t size = BufferFor(spec);
    std::string data(size, '\0');
    uint64_t saved = 0;
    uint16_t op = key_number ? bt::kOpGetFirst : bt::kOpStepFirst;
    const uint16_t next = key_number ? bt::kOpGetNext : bt::kOpStepNext;
    const int8_t key = static_cast<int8_t>(key_number.value_or(0));
    for (;;) {
        uint32_t len = size;
        status = file.Call(op, data, len, key);
        if (status == bt::kEndOfFile) break;
        if (status != bt::kOk)
            return fail(args[0] + ": reading record " + std::to_string(saved + 1) + ": " +
                        DescribeStatus(status));
        if (!WriteSequentialRecord(out, std::string_view(data.data(), len)))
            return fail(args[1] + ": write error: " + std::strerror(errno));
        ++saved;
        op = next;
    }
    if (!WriteSequentialEnd(out) || std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0)
        return fail(args[1] + ": write error: " + std::strerror(errno));
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), args[1].c_str()) != 0) {
        Error(cmd, args[1] + ": write error: " + std::strerror(errno));
        std::remove(tmp.c_str());
        return kExitFailed;
    }
    std::printf("%llu records saved from %s to %s\n", static_cast<unsigned long long>(saved),
                args[0].c_str(), args[1].c_str());
    return kExitOk;
}

int CmdLoad(bt::Engine& engine, const std::vector<std::string>& args) {
    const std::string cmd = "-load";
    if (args.size() != 2) {
        Error(cmd, "usage: xbutil -load INFILE FILE");
        return kExitUsage;
    }
    const std::string& in_path = args[0];
    std::FILE* in = std::fopen(in_path.c_str(), "rb");
    if (!in) {
        Error(cmd, in_path + ": " + std::strerror(errno));
        return kExitFailed;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    OpenFile file(engine);
    int16_t status = file.Open(args[1], bt::kOpenNormal);
    bt::FileSpec spec;
    uint32_t records = 0;
    std::vector<uint32_t> unique;
    if (status == bt::kOk) status = file.Stat(spec, records, unique);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[1], status));
        return kExitFailed;
    }
    // The whole input is checked before the first insert, so that a damaged
    // file, or one whose records do not fit, loads nothing rather than part
    // of itself.
    std::string record;
    {
        SequentialReader check(in);
        SequentialReader::Result r;
        while ((r = check.Next(record)) == SequentialReader::Result::kRecord) {
            if (std::string misfit = Misfit(spec, record.size()); !misfit.empty()) {
                Error(cmd,
                      in_path + ": " + check.LastRecord() + ": " + misfit + "; nothing loaded");
                return kExitFailed;
            }
        }
        if (r == SequentialReader::Result::kError) {
            Error(cmd, in_path + ": " + check.error() + "; nothing loaded");
            return kExitFailed;
        }
    }
    std::rewind(in);
    SequentialReader reader(in);
    // The records go in by batches, one transaction each. A record refused
    // ends the load after committing the records before it.
    Batches batches(engine, cmd, args[1], "loaded");
    if (!batches.Start()) return kExitFailed;
    uint64_t loaded = 0;
    for (;;) {
        SequentialReader::Result r = reader.Next(record);
        if (r == SequentialReader::Result::kEnd) break;
        if (r == SequentialReader::Result::kError) {
            if (!batches.Finish()) return kExitFailed;
            Error(cmd, in_path + ": " + reader.error() + "; " + std::to_string(loaded) +
                           " records loaded before it");
            return kExitFailed;
        }
        uint32_t len = static_cast<uint32_t>(record.size());
        status = file.Call(bt::kOpInsert, record, len, 0);
        if (status != bt::kOk) {
            if (!batches.Finish()) return kExitFailed;
            Error(cmd, args[1] + ": record " + std::to_string(loaded + 1) + " of " + in_path +
                           " not inserted: " + DescribeStatus(status) + "; " +
                           std::to_string(loaded) + " records loaded before it");
            return kExitFailed;
        }
        ++loaded;
        if (!batches.Inserted()) return kExitFailed;
    }
    if (!batches.Finish()) return kExitFailed;
    std::printf("%llu records loaded from %s into %s\n", static_cast<unsigned long long>(loaded),
                in_path.c_str(), args[1].c_str());
    return kExitOk;
}

int CmdCreate(bt::Engine& engine, const std::vector<std::string>& args) {
    const std::string cmd = "-create";
    if (args.size() != 2) {
        Error(cmd, "usage: xbutil -create FILE DESCFILE");
        return kExitUsage;
    }
    const std::string& desc_path = args[1];
    std::optional<std::string> text = ReadSmallFile(desc_path);
    if (!text) {
        Error(cmd, desc_path + ": cannot read the description file");
        return kExitFailed;
    }
    fs::path desc_dir = fs::path(desc_path).parent_path();
    AcsLoader load_acs = [&](const std::string& name) -> std::optional<std::string> {
        // An ACS file is looked for as named, then beside the description file.
        if (auto data = ReadSmallFile(name)) return data;
        if (fs::path(name).is_relative() && !desc_dir.empty())
            return ReadSmallFile((desc_dir / name).string());
        return std::nullopt;
    };
    DescriptionResult parsed = ParseDescription(*text, load_acs);
    if (!parsed.ok) {
        Error(cmd, desc_path + ": " + parsed.error);
        return kExitFailed;
    }
    int16_t status = CreateFile(engine, args[0], parsed.spec, parsed.replace);
    if (status != bt::kOk) {
        std::string message = FileError(args[0], status);
        if (status == bt::kFileExists)
            message += " (replace=y in the description file replaces it)";
        Error(cmd, message);
        return kExitFailed;
    }
    std::printf("%s created\n", args[0].c_str());
    return kExitOk;
}

int CmdCopy(bt::Engine& engine, const std::vector<std::string>& args) {
    const std::string cmd = "-copy";
    if (args.size() != 2) {
        Error(cmd, "usage: xbutil -copy INFILE OUTFILE");
        return kExitUsage;
    }
    if (SameFile(args[0], args[1])) {
        Error(cmd, "a file cannot be copied into itself");
        return kExitUsage;
    }
    OpenFile in(engine), out(engine);
    int16_t status = in.Open(args[0], bt::kOpenReadOnly);
    bt::FileSpec spec;
    uint32_t records = 0;
    std::vector<uint32_t> unique;
    if (status == bt::kOk) status = in.Stat(spec, records, unique);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[0], status));
        return kExitFailed;
    }
    status = out.Open(args[1], bt::kOpenNormal);
    bt::FileSpec out_spec;
    if (status == bt::kOk) status = out.Stat(out_spec, records, unique);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[1], status));
        return kExitFailed;
    }
    const uint32_t size = BufferFor(spec);
    std::string data(size, '\0');
    uint64_t copied = 0;
    // As -load: by batches, and a record that cannot be copied ends the copy
    // after committing the records before it.
    Batches batches(engine, cmd, args[1], "copied");
    if (!batches.Start()) return kExitFailed;
    for (uint16_t op = bt::kOpStepFirst;; op = bt::kOpStepNext) {
        uint32_t len = size;
        status = in.Call(op, data, len, 0);
        if (status == bt::kEndOfFile) break;
        if (status != bt::kOk) {
            if (!batches.Finish()) return kExitFailed;
            Error(cmd, args[0] + ": reading record " + std::to_string(copied + 1) + ": " +
                           DescribeStatus(status) + "; " + std::to_string(copied) +
                           " records copied before it");
            return kExitFailed;
        }
        if (std::string misfit = Misfit(out_spec, len); !misfit.empty()) {
            if (!batches.Finish()) return kExitFailed;
            Error(cmd, args[1] + ": record " + std::to_string(copied + 1) + " not inserted: " +
                           misfit + "; " + std::to_string(copied) + " records copied before it");
            return kExitFailed;
        }
        status = out.Call(bt::kOpInsert, data, len, 0);
        if (status != bt::kOk) {
            if (!batches.Finish()) return kExitFailed;
            Error(cmd, args[1] + ": record " + std::to_string(copied + 1) +
                           " not inserted: " + DescribeStatus(status) + "; " +
                           std::to_string(copied) + " records copied before it");
            return kExitFailed;
        }
        ++copied;
        if (!batches.Inserted()) return kExitFailed;
    }
    if (!batches.Finish()) return kExitFailed;
    std::printf("%llu records copied from %s to %s\n", static_cast<unsigned long long>(copied),
                args[0].c_str(), args[1].c_str());
    return kExitOk;
}

int CmdClone(bt::Engine& engine, const std::vector<std::string>& args) {
    const std::string cmd = "-clone";
    if (args.size() != 2) {
        Error(cmd, "usage: xbutil -clone NEWFILE EXISTINGFILE");
        return kExitUsage;
    }
    bt::FileSpec spec;
    {
        OpenFile source(engine);
        int16_t status = source.Open(args[1], bt::kOpenReadOnly);
        uint32_t records = 0;
        std::vector<uint32_t> unique;
        if (status == bt::kOk) status = source.Stat(spec, records, unique);
        if (status != bt::kOk) {
            Error(cmd, FileError(args[1], status));
            return kExitFailed;
        }
    }
    int16_t status = CreateFile(engine, args[0], spec, false);
    if (status != bt::kOk) {
        Error(cmd, FileError(args[0], status));
        return kExitFailed;
    }
    std::printf("%s created with the spec of %s\n", args[0].c_str(), args[1].c_str());
    return kExitOk;
}

// Why a check that did not complete could not read the file, when the cause
// is the system's and not the file's: no room on the disk for the check's
// work files (the shared-memory index of the log), or an error reading it.
// Empty when the file itself reads well and there is room.
std::string SystemCauseOfFailedCheck(const std::string& path, int16_t status) {
    if (status == bt::kDiskFull) return "no space left on the disk holding it";
    struct statvfs vfs {};
    const fs::path folder = fs::absolute(path).parent_path();
    if (::statvfs(folder.c_str(), &vfs) == 0 &&
        static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < kRoomForTheCheck) {
        return "no space left on the disk holding it";
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::string("cannot read it: ") + std::strerror(errno);
    char buffer[1 << 16];
    while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
    }
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error != 0) return std::string("cannot read it: ") + std::strerror(error);
    return {};
}

int CmdVerify(const std::vector<std::string>& args) {
    const std::string cmd = "-verify";
    if (args.size() != 1) {
        Error(cmd, "usage: xbutil -verify FILE");
        return kExitUsage;
    }
    // A file of an archive drive kept on a server is checked there.
    const std::vector<bt::ArchiveServer> servers =
        bt::ArchiveServersOf(platform::Installation::FromEnvironment());
    const bool remote = std::any_of(servers.begin(), servers.end(), [&](const auto& s) {
        return !bt::ServerName(s, args[0]).empty();
    });
    std::string report;
    int16_t status = bt::VerifyFileAt(servers, args[0], &report);
    if (status == bt::kFileNotFound || status == bt::kNotABtrieveFile) {
        Error(cmd, FileError(args[0], status));
        return kExitFailed;
    }
    // A check that could not run for a cause of the system's (a full disk,
    // a read error, a server out of reach) says so, rather than call the
    // file damaged.
    if (status != bt::kOk) {
        std::string cause;
        if (!remote) {
            cause = SystemCauseOfFailedCheck(args[0], status);
        } else if (status != bt::kIoError) {
            cause = report.substr(0, report.find('\n'));
        }
        if (!cause.empty()) {
            Error(cmd, args[0] + ": the file could not be checked: " + cause + " (" +
                           DescribeStatus(status) + "); nothing is known of its state");
            return kExitFailed;
        }
    }
    if (!report.empty()) {
        std::fputs(report.c_str(), stdout);
        if (report.back() != '\n') std::fputc('\n', stdout);
    }
    if (status != bt::kOk || !report.empty()) {
        Error(cmd, args[0] + ": the file is damaged (" + DescribeStatus(status) +
                       "); the problems found are listed above");
        return kExitFailed;
    }
    std::printf("%s: no problems found\n", args[0].c_str());
    return kExitOk;
}

constexpr const char* kUsage =
    "usage: xbutil -command ARGUMENTS   (commands in either letter case)\n"
    "  -stat FILE                        file spec, records, keys\n"
    "  -save FILE OUTFILE [N KEYNUM]     records to a sequential file, in\n"
    "                                    physical order or in key KEYNUM order\n"
    "  -load INFILE FILE                 append the records of a sequential file\n"
    "  -create FILE DESCFILE             create a file from a description file\n"
    "  -copy INFILE OUTFILE              append the records of one file to another\n"
    "  -clone NEWFILE EXISTINGFILE       empty file with the same spec\n"
    "  -verify FILE                      integrity of the file and its key indexes\n"
    "Every command takes --help (or -h). A FILE whose name starts with \"-\" follows \"--\".\n"
    "Exit status: 0 done, 1 failed (message on standard error), 2 wrong usage.\n"
    "See also: man xbutil\n";

}  // namespace

int Run(int argc, char** argv) {
    if (argc < 2) return UsageError("xbutil", "", kUsage);
    std::string command = argv[1];
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (command == "-help" || command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    static constexpr const char* kCommands[] = {"-stat", "-save",  "-load",  "-create",
                                                "-copy", "-clone", "-verify"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
        return UsageError("xbutil", std::string("unknown command ") + argv[1], kUsage);
    }
    const std::vector<std::string> raw(argv + 2, argv + argc);
    if (auto done = HelpOrUnknownOption(raw, "xbutil " + command, kUsage)) return *done;
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    if (command == "-verify") return CmdVerify(args);
    // Files of the installation's archive drives kept on a server are
    // reached there ($XFR760_PREFIX/archive-servers.ini).
    bt::EngineOptions options;
    options.archive_servers = bt::ArchiveServersOf(platform::Installation::FromEnvironment());
    bt::Engine engine(options);
    if (command == "-stat") return CmdStat(engine, args);
    if (command == "-save") return CmdSave(engine, args);
    if (command == "-load") return CmdLoad(engine, args);
    if (command == "-create") return CmdCreate(engine, args);
    if (command == "-copy") return CmdCopy(engine, args);
    return CmdClone(engine, args);
}

}  // namespace xfr::tools

int main(int argc, char** argv) { return xfr::tools::Run(argc, argv); }
