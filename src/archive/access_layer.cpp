// Module: Lib_NEWIND.
#include "archive/access_layer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/lockfile.hpp"
#include "platform/installation.hpp"
#include "platform/system.hpp"
#include "services/message_table.hpp"

namespace fs = std::filesystem;

namespace xfr::archive {

namespace {

// Only a to z change; other bytes, accented letters included, stay as they are.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// `prefix` must already be upper case; only the start of `s` is upper-cased, so "multi_a.btr"
// matches "MULTI_".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Upper(std::string(s.substr(0, prefix.size()))) == prefix;
}

// Only the first occurrence is replaced; when `find` is absent, `s` stays as it was.
void ReplaceFirst(std::string& s, std::string_view find, std::string_view with) {
    const std::size_t at = s.find(find);
    if (at != std::string::npos) s.replace(at, find.size(), with);
}

// Zero-padded to `width`: Digits(7, 3) is "007"; a wider value is not cut.
std::string Digits(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

// The table file of the archive now selected in the context.
int CurrentFile(ArchiveContext& ctx) { return ctx.catalogue.TableFile(ctx.current_archive); }

// The status of a write, counted when it failed.
int16_t Written(ArchiveContext& ctx, int16_t status) {
    // A nonzero status adds to the count and becomes the last failure; the status comes back
    // unchanged so callers can wrap their returns in this.
    if (status != 0) {
        ++ctx.failed_writes;
        ctx.last_failed_write = status;
    }
    return status;
}

// One engine call on a file's position block. `data` holds the data buffer
// (its size is the data length on entry); `key` the key buffer.
int16_t Call(ArchiveContext& ctx, int file, uint16_t op, std::string& data, std::string& key,
             int key_number, uint32_t* returned_length = nullptr) {
    char* block = ctx.PositionBlock(file);
    // Without a position block the engine is never called.
    if (!block) return btrieve::kFileNotOpen;
    // The length goes in as the buffer size and comes back as what the engine set, through
    // returned_length.
    uint32_t len = static_cast<uint32_t>(data.size());
    // The key length travels as one byte, so a longer key (a path for an open or a create) would
    // be cut; it is refused here instead.
    if (key.size() > 255) return btrieve::kInvalidFileName;  // never a cut path
    // Empty buffers go as null pointers; key_number narrows to int8_t, so the -1 and -2 of unlocks
    // and exclusive creates pass as they are.
    const int16_t s = ctx.engine.Call(
        op, block, data.empty() ? nullptr : data.data(), &len, key.empty() ? nullptr : key.data(),
        static_cast<uint8_t>(key.size()), static_cast<int8_t>(key_number));
    if (returned_length) *returned_length = len;
    return s;
}

// The key text padded with NULs or cut to the key length.
std::string FitKey(std::string_view key, int length) {
    std::string k(key);
    // "AB" with length 5 becomes "AB" and three NULs; a negative length gives an empty key.
    k.resize(static_cast<std::size_t>(std::max(0, length)), '\0');
    return k;
}

// The key buffer with every segment flagged 32 upper-cased (a to z only).
std::string UpperCaseSegments(ArchiveContext& ctx, int file, int key, std::string k) {
    // Segments lie end to end from the first byte of the key buffer, so the offset moves on by
    // every segment's length, flagged or not; a negative length counts as 0.
    std::size_t at = 0;
    for (const SegmentDescriptor& seg : ctx.catalogue.KeySegments(file, key)) {
        const std::size_t len = static_cast<std::size_t>(std::max<int16_t>(0, seg.length));
        if (seg.flags & 32) {
            for (std::size_t i = at; i < std::min(k.size(), at + len); ++i) {
                if (k[i] >= 'a' && k[i] <= 'z') k[i] = static_cast<char>(k[i] - 'a' + 'A');
            }
        }
        at += len;
    }
    return k;
}

// The data length of reads by key and position, inserts and updates.
int DataLength(ArchiveContext& ctx, bool for_write) {
    const int archive = ctx.current_archive;
    // Without a selected archive the current file's buffer length is used. Tables that take their
    // length from the file write the work area's data length and read the file's buffer length;
    // other archives use their record length.
    if (archive <= 0) return ctx.catalogue.GetFileDescriptor(CurrentFile(ctx)).buffer_length;
    if (ctx.catalogue.TableFileLength(archive)) {
        if (for_write) return AreaDataLength(ctx, archive);
        return ctx.catalogue.GetFileDescriptor(ctx.catalogue.TableFile(archive)).buffer_length;
    }
    return ctx.catalogue.TableRecordLength(archive);
}

int FileBufferLength(ArchiveContext& ctx) {
    return ctx.catalogue.GetFileDescriptor(CurrentFile(ctx)).buffer_length;
}

// Every record operation opens the current archive's file first.
int16_t EnsureOpen(ArchiveContext& ctx) {
    const int file = CurrentFile(ctx);
    // An open file costs no engine call.
    if (ctx.IsOpen(file)) return 0;
    return OpenArchiveFile(ctx, file, 0);
}

int16_t FetchPosition(ArchiveContext& ctx, int file, std::string& position) {
    // The engine writes the four-byte position into this buffer.
    std::string data(4, '\0'), key;
    const int16_t s = Call(ctx, file, btrieve::kOpGetPosition, data, key, 0);
    if (s == 0) {
        position = data;
    } else {
        // On failure the error is reported and `position` keeps its old value.
        ReportArchiveError(ctx, file, btrieve::kOpGetPosition, s);
    }
    return s;
}

// kWhole copies the whole buffer into the work area, kFitted fits it to the archive's record
// length, kNone leaves the area alone.
enum class Load { kWhole, kFitted, kNone };

int16_t Read(ArchiveContext& ctx, uint16_t base_op, std::string& position, int key,
             std::string key_buffer, int data_length, Load load, bool key_on_eof,
             std::string& key_out) {
    const int16_t open = EnsureOpen(ctx);
    const int file = CurrentFile(ctx);
    if (open != 0) {
        key_out.clear();
        return open;
    }
    // The buffer starts zero-filled at the requested length.
    std::string data(static_cast<std::size_t>(std::max(0, data_length)), '\0');
    if (base_op % 100 == btrieve::kOpGetDirect) {  // with or without a lock bias
        // A direct read takes the position to fetch in the first four bytes of its data buffer.
        std::memcpy(data.data(), position.data(), std::min<std::size_t>(4, position.size()));
    }
    const uint16_t op = base_op;
    // Callers number keys from 1, the engine from 0.
    const int16_t s = Call(ctx, file, op, data, key_buffer, key - 1);
    const int archive = ctx.current_archive;
    // The area is loaded before the status is tested, so on end of file or an error it takes
    // whatever the engine left in the buffer.
    if (load == Load::kWhole) {
        SetAreaRecord(ctx, archive, data);
    } else if (load == Load::kFitted) {
        SetAreaRecordFitted(ctx, archive, data, ctx.catalogue.TableRecordLength(archive));
    }
    // End of file is not reported; key_out keeps the key buffer only when key_on_eof asks for it.
    if (s == btrieve::kEndOfFile) {
        if (key_on_eof) {
            key_out = key_buffer;
        } else {
            key_out.clear();
        }
        return s;
    }
    if (s != 0) {
        ReportArchiveError(ctx, file, op, s);
        key_out.clear();
        return s;
    }
    // Only a read that succeeded returns its key, with flagged segments upper-cased.
    key_out = UpperCaseSegments(ctx, file, key, key_buffer);
    if (load == Load::kNone) return s;
    // Reads that load the area refresh `position`, so later direct reads and updates reach this
    // record; a failure to fetch it is the read's status.
    return FetchPosition(ctx, file, position);
}

int16_t KeyRead(ArchiveContext& ctx, uint16_t op, int key, std::string_view key_in,
                std::string& key_out) {
    const int16_t open = EnsureOpen(ctx);
    const int file = CurrentFile(ctx);
    if (open != 0) {
        key_out.clear();
        return open;
    }
    // A key-only operation: no data buffer goes to the engine.
    std::string data;
    std::string k = FitKey(key_in, KeyLength(ctx, file, key));
    const int16_t s = Call(ctx, file, op, data, k, key - 1);
    if (s != 0) {
        ReportArchiveError(ctx, file, op, s);
        key_out.clear();
        return s;
    }
    key_out = UpperCaseSegments(ctx, file, key, k);
    return s;
}

// NULs under the string segments of the file become blanks in the work area.
void CleanKeySegments(ArchiveContext& ctx, int file) {
    const int archive = ctx.current_archive;
    // A file's segments are those whose code starts with its number in three digits: file 12 has
    // prefix "012".
    const std::string prefix = Digits(file, 3);
    for (const SegmentDescriptor& seg : ctx.catalogue.Segments()) {
        // Only segments of extended type 0 are cleaned.
        if (seg.code.compare(0, 3, prefix) != 0 || seg.ext_type != 0) continue;
        std::string bytes = GetAreaBytes(ctx, archive, seg.position, seg.length);
        // Segments without a NUL are not written back.
        if (bytes.find('\0') == std::string::npos) continue;
        std::replace(bytes.begin(), bytes.end(), '\0', ' ');
        PutAreaBytes(ctx, archive, seg.position, bytes);
    }
}

// The record to insert: NULs of text and date fields turned into blanks.
// Fields are laid one after the other from the first byte, in field order.
std::string InsertData(ArchiveContext& ctx) {
    const int archive = ctx.current_archive;
    std::string data = GetAreaRecord(ctx, archive);
    const int count = ctx.catalogue.FieldCount(archive);
    std::size_t at = 0;
    for (int f = 1; f <= count; ++f) {
        const FieldEntry e = ctx.catalogue.GetFieldEntry(archive, f);
        // A negative field length counts as 0, so fields after it keep their offsets.
        const std::size_t len = static_cast<std::size_t>(std::max(0, e.length));
        const int type = BaseTypeCode(e.type);
        // Types 1, 2, 4, 10 and 11 get blanks for NULs; the second group is left as it is. Any
        // other type shows message 90055, and its bytes are still skipped by its length.
        switch (type) {
            case 1:
            case 2:
            case 4:
            case 10:
            case 11:
                for (std::size_t i = at; i < std::min(data.size(), at + len); ++i) {
                    if (data[i] == '\0') data[i] = ' ';
                }
                break;
            case 6:
            case 7:
            case 8:
            case 9:
            case 12:
            case 28:
            case 49:
                break;
            default:
                ctx.messages.ShowMessage(90055);
                break;
        }
        at += len;
    }
    return data;
}

// The host folder whose disk holds `path`: the folder of the path, or the
// nearest one above it that exists (a mount within the drive's folder
// counts, not the drive's folder).
std::optional<fs::path> FreeSpaceFolder(const ArchiveSettings& s, const std::string& path) {
    // Only a path with a drive letter can be mapped, and only with an installation.
    if (!s.installation || path.size() < 2 || path[1] != ':') return std::nullopt;
    std::optional<fs::path> host = s.installation->HostPath(path);
    if (!host) return std::nullopt;
    fs::path at = *host;
    std::error_code ec;
    while (!at.empty() && !fs::exists(at, ec) && at != at.parent_path()) at = at.parent_path();
    // When nothing above exists, the drive's own folder stands in.
    return at.empty() ? s.installation->DriveFolder(path[0]) : at;
}

// Whether CFG\NOSPACE.INI exists. A lookup that does not find it notes its
// folder (FreeSpaceMemo); the answer is taken again while the folder keeps
// its identity and modification time. A folder changed in the last two
// seconds is not noted: a file made in it within the clock's resolution of
// that change could leave the time as it was.
bool SwitchFileExists(ArchiveContext& ctx) {
    ArchiveContext::FreeSpaceMemo& memo = ctx.free_space_memo;
    if (memo.switch_absent_in) {
        const auto now = platform::FolderStampOf(memo.switch_absent_in->path);
        // While the noted folder keeps its stamp, the switch is still absent and no lookup is
        // made; any change drops the note.
        if (now && *now == memo.switch_absent_in->stamp) return false;
        memo.switch_absent_in.reset();
    }
    const ArchiveSettings& s = ctx.settings;
    const auto nospace = s.installation->HostPath(s.archive_drive + s.cfg_folder + "\\NOSPACE.INI");
    // A switch path that cannot be mapped leaves the check on.
    if (!nospace) return false;
    std::error_code ec;
    if (fs::exists(*nospace, ec)) return true;
    // Taken before the look above would do as well; after it, a change in
    // between shows as a time within the two seconds.
    const fs::path folder = nospace->parent_path();
    if (const auto stamp = platform::FolderStampOf(folder)) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // A folder stamped at 100 is noted when now is 103, and not when now is 101 or 102.
        if (stamp->seconds + 2 < now) {
            memo.switch_absent_in = ArchiveContext::FreeSpaceMemo::Folder{folder, *stamp};
        }
    }
    return false;
}

// The free space the inserts check: nothing when CFG\NOSPACE.INI switches the
// check off or the path has no drive. Finding a file without regard to
// letter case reads its folder, so the switch is looked up once per
// transaction, and the folder of an archive path is kept for as long as the
// free space of its disk can be asked there.
std::optional<std::uint64_t> CheckedFreeSpace(ArchiveContext& ctx, const std::string& path) {
    const ArchiveSettings& s = ctx.settings;
    if (!s.installation) return std::nullopt;
    ArchiveContext::FreeSpaceMemo& memo = ctx.free_space_memo;
    // Outside a transaction every call looks the switch up. Inside one, the first answer is kept
    // in switched_off and reused until BeginTransaction clears it.
    if (!ctx.in_transaction || !memo.switched_off) {
        const bool off = SwitchFileExists(ctx);
        if (ctx.in_transaction) memo.switched_off = off;
        if (off) return std::nullopt;
    } else if (*memo.switched_off) {
        return std::nullopt;
    }
    // The memo is keyed by the exact path string.
    if (auto it = memo.folders.find(path); it != memo.folders.end()) {
        if (auto free = platform::FreeDiskSpace(it->second)) return free;
        // A noted folder whose free space can no longer be read is dropped and found again.
        memo.folders.erase(it);
    }
    std::optional<fs::path> folder = FreeSpaceFolder(s, path);
    if (!folder) return std::nullopt;
    std::optional<std::uint64_t> free = platform::FreeDiskSpace(*folder);
    // Only a folder whose free space could be read is kept.
    if (free) memo.folders.emplace(path, std::move(*folder));
    return free;
}

// Each warning of the check is shown once per disk in a run: below the
// thresholds every insert would repeat it.
void ShowFreeSpaceWarnings(ArchiveContext& ctx, const std::string& drive, std::uint64_t free) {
    // The drive letter's code, negated, stands as the file of the first-error record: X: is -88.
    const int disk = static_cast<unsigned char>(drive[0]);
    if (free < kFreeSpaceNone && ctx.FirstArchiveError(-disk, 0, 90029)) {
        ctx.messages.ShowMessage(90029, drive);
    }
    if (free < kFreeSpaceLow && ctx.FirstArchiveError(-disk, 0, 90041)) {
        // The second warning gives the free space in KiB (free / 1024).
        ctx.messages.ShowMessage(90041, drive, std::to_string(free / 1024));
    }
}

void CheckFreeSpace(ArchiveContext& ctx, const std::string& path) {
    // A path without a drive letter is not checked.
    if (path.size() < 2 || path[1] != ':') return;
    if (auto free = CheckedFreeSpace(ctx, path))
        ShowFreeSpaceWarnings(ctx, path.substr(0, 2), *free);
}

bool MakeFolder(ArchiveContext& ctx, const std::string& windows_folder) {
    // Nothing to make, or no installation to map it, counts as success.
    if (windows_folder.empty() || !ctx.settings.installation) return true;
    const auto host = ctx.settings.installation->HostPath(windows_folder);
    std::error_code ec;
    if (host) {
        fs::create_directories(*host, ec);
        if (!ec) return true;
    } else {
        // A folder that cannot be mapped is shown as a no-such-device error.
        ec = std::make_error_code(std::errc::no_such_device);
    }
    // Message 95205 gets the error code with its text, then the Windows folder.
    ctx.messages.ShowMessage(95205, std::to_string(ec.value()) + " " + ec.message(),
                             windows_folder);
    return false;
}

}  // namespace

int KeyLength(ArchiveContext& ctx, int file, int key) {
    const KeyDescriptor* k = ctx.catalogue.FindKey(file, key);
    return k ? k->length : 0;
}

std::string ArchivePath(ArchiveContext& ctx, int file) {
    const FileDescriptor d = ctx.catalogue.GetFileDescriptor(file);
    const ArchiveSettings& s = ctx.settings;
    std::string name = d.TrimmedName();
    const std::string loc = d.location.substr(0, 3);
    if (loc == "PRG") {
        // TABELLE.BTR of location PRG stays a bare name; other PRG files go in the tables folder.
        if (Upper(name) == "TABELLE.BTR") return name;
        return s.archive_drive + s.tables_folder + "\\" + name;
    }
    if (loc == "TAB") return s.archive_drive + s.archive_folder + "\\" + name;
    if (loc == "ARC") return s.company_archive_folder + "\\" + name;
    if (loc == "TMP") {
        std::string path = s.company_archive_folder + "\\" + name;
        // TMP: the first "xx" becomes the two-digit user number, and, except for MULTI_ names, "_"
        // and the process id go before the first dot of the whole path. With folder C:\A, name
        // TMPxx.BTR, user 3 and process 123 this gives C:\A\TMP03_123.BTR.
        ReplaceFirst(path, "xx", Digits(s.user_number, 2));
        if (!StartsWithNoCase(name, "MULTI_")) {
            const std::size_t dot = path.find('.');
            if (dot != std::string::npos) path.insert(dot, "_" + std::to_string(s.process_id));
        }
        return path;
    }
    if (loc == "DB_") return s.shared_db_folder + "\\" + name;
    if (loc == "OLD") {
        // The company code replaces "xxx" only when the file has group bits.
        if (d.group_bits != 0) ReplaceFirst(name, "xxx", s.company_code);
        return s.archive_drive + s.company_folder_pattern + "\\" + name;
    }
    // Other locations ask the foreign-archive callback; an empty answer, or no callback, leaves
    // the bare name.
    if (s.foreign_archive_path) {
        std::string path = s.foreign_archive_path(loc, name);
        if (!path.empty()) return path;
    }
    return name;
}

fs::path ArchiveHostPath(ArchiveContext& ctx, int file) {
    const std::string win = ArchivePath(ctx, file);
    // A drive path is mapped through the installation, and a failure gives an empty path; other
    // names keep their text with forward slashes.
    if (win.size() >= 2 && win[1] == ':') {
        if (!ctx.settings.installation) return {};
        if (auto host = ctx.settings.installation->HostPath(win)) return *host;
        return {};
    }
    std::string rel = win;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return fs::path(rel);
}

int16_t CreateArchiveFile(ArchiveContext& ctx, int file, bool& fail_if_exists) {
    if (ctx.IsOpen(file)) return 0;
    const fs::path host = ArchiveHostPath(ctx, file);
    const bool exclusive = fail_if_exists;
    // With fail_if_exists set, an existing file returns kFileExists without a create; otherwise
    // the flag is cleared and the create below is exclusive.
    if (fail_if_exists) {
        std::error_code ec;
        if (!host.empty() && fs::exists(host, ec)) return btrieve::kFileExists;
        fail_if_exists = false;
    }
    const ArchiveSettings& s = ctx.settings;
    // Each folder on the way is made; a failure is shown but does not stop the create.
    MakeFolder(ctx, s.archive_drive + s.year_folder);
    MakeFolder(ctx, s.archive_drive + s.archive_folder);
    MakeFolder(ctx, s.archive_drive + s.tables_folder);
    MakeFolder(ctx, s.company_archive_folder);
    MakeFolder(ctx, s.shared_db_folder);

    const FileDescriptor d = ctx.catalogue.GetFileDescriptor(file);
    std::string spec;
    auto put16 = [&spec](int v) {
        spec += static_cast<char>(v & 0xFF);
        spec += static_cast<char>((v >> 8) & 0xFF);
    };
    // The specification starts with record length, page size and key count as little-endian 16-bit
    // values.
    put16(d.record_length);
    put16(d.page_size);
    put16(d.key_count);
    spec += std::string(4, ' ');
    // Flags are 1024, plus 8 for compression and 1 for variable records: a compressed fixed-length
    // file has 1032.
    put16(1024 + (d.compress == 'Y' ? 8 : 0) + (d.variable == 'Y' ? 1 : 0));
    spec += '\0';
    spec += static_cast<char>(d.reserved);
    spec += std::string(2, '\0');
    const std::string prefix = Digits(file, 3);
    bool upper = false;
    // Each segment of the file adds 16 bytes: position, length and flags, four zeros, the extended
    // type (99 written as 0), three zeros, the zero-based key number and a zero.
    for (const SegmentDescriptor& seg : ctx.catalogue.Segments()) {
        if (seg.code.compare(0, 3, prefix) != 0) continue;
        put16(seg.position);
        put16(seg.length);
        put16(seg.flags);
        spec += std::string(4, '\0');
        spec += static_cast<char>(seg.ext_type == 99 ? 0 : seg.ext_type);
        spec += std::string(3, '\0');
        spec += static_cast<char>(seg.Key() - 1);
        spec += '\0';
        if (seg.flags & 32) upper = true;
    }
    // When any segment is flagged 32, an upper-case table follows: byte 172, the name "UPPER   "
    // and 256 bytes mapping a to z to A to Z and every other byte to itself.
    if (upper) {
        spec += static_cast<char>(172);
        spec += "UPPER   ";
        for (int c = 0; c < 256; ++c) {
            spec += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    // The engine takes the file's path, NUL-terminated, in the key buffer.
    std::string key = host.string();
    key += '\0';
    // A missing file is created exclusively: when another workstation made it
    // since the test above, its file (and what it wrote) stays, and kFileExists
    // says so.
    const int16_t st = Call(ctx, file, btrieve::kOpCreate, spec, key, exclusive ? -1 : 0);
    // The flag goes back to true, so the caller learns the file was there.
    if (st == btrieve::kFileExists) fail_if_exists = true;
    if (st != 0) ReportArchiveError(ctx, file, btrieve::kOpCreate, st);
    // The created watch hears only of files this call made exclusively.
    if (st == 0 && exclusive && ctx.watch.created) ctx.watch.created(host);
    return st;
}

int16_t CreateCurrentArchive(ArchiveContext& ctx) {
    // Starting true makes the create fail with kFileExists on an existing file.
    bool flag = true;
    return CreateArchiveFile(ctx, CurrentFile(ctx), flag);
}

int16_t OpenArchiveFile(ArchiveContext& ctx, int file, int mode) {
    if (ctx.IsOpen(file)) return 0;
    bool flag = true;
    // Every open first tries to create the file; for an existing one the create returns
    // kFileExists and reports nothing.
    const int16_t made = CreateArchiveFile(ctx, file, flag);
    const FileDescriptor d = ctx.catalogue.GetFileDescriptor(file);
    // A nonzero open mode in the descriptor overrides the caller's.
    if (d.open_mode != 0) mode = d.open_mode;
    const fs::path host = ArchiveHostPath(ctx, file);
    int16_t s;
    if (host.empty()) {
        ctx.SetOpen(file, false);
        ReportArchiveError(ctx, file, btrieve::kOpOpen, btrieve::kInvalidFileName);
        return btrieve::kInvalidFileName;
    }
    if (mode == btrieve::kOpenExclusive) {
        // Nobody else may have the file: test it before the engine opens it.
        btrieve::LockFile probe;
        // Any failure of the probe becomes kIncompatibleMode, reported as a file held by another
        // user.
        s = probe.Open(host.string(), true) == 0 ? 0 : btrieve::kIncompatibleMode;
        probe.Close();
        if (s != 0) {
            ctx.SetOpen(file, false);
            ReportArchiveError(ctx, file, btrieve::kOpOpen, s);
            return s;
        }
    }
    std::string data;
    std::string key = host.string();
    key += '\0';
    s = Call(ctx, file, btrieve::kOpOpen, data, key, mode);
    // The open state follows the status, so a failed open leaves the file closed.
    ctx.SetOpen(file, s == 0);
    if (s != 0) ReportArchiveError(ctx, file, btrieve::kOpOpen, s);
    // A missing file that could not be made: the creation's status says why
    // (a full disk, for one).
    if (s == btrieve::kFileNotFound && made != 0 && made != btrieve::kFileExists) s = made;
    return s;
}

int16_t OpenCurrentArchive(ArchiveContext& ctx) {
    return OpenArchiveFile(ctx, CurrentFile(ctx), 0);
}

int16_t CloseArchiveFile(ArchiveContext& ctx, int file) {
    std::string data, key;
    const int16_t s = Call(ctx, file, btrieve::kOpClose, data, key, 0);
    // The file counts as closed whatever the engine answered.
    ctx.SetOpen(file, false);
    if (s != 0) ReportArchiveError(ctx, file, btrieve::kOpClose, s);
    return s;
}

int16_t CloseCurrentArchive(ArchiveContext& ctx) { return CloseArchiveFile(ctx, CurrentFile(ctx)); }

void CloseAllArchives(ArchiveContext& ctx) {
    // Open files are closed first; then TMP files other than MULTI_ ones are deleted from disk.
    for (int file : ctx.OpenFiles()) CloseArchiveFile(ctx, file);
    for (int file = 0; file <= ctx.catalogue.FileCount(); ++file) {
        if (!ctx.catalogue.HasFile(file)) continue;
        const FileDescriptor d = ctx.catalogue.GetFileDescriptor(file);
        if (d.location.substr(0, 3) != "TMP" || StartsWithNoCase(d.TrimmedName(), "MULTI_")) {
            continue;
        }
        std::string path = ArchivePath(ctx, file);
        // NULs become blanks and the path is trimmed at both ends before mapping.
        std::replace(path.begin(), path.end(), '\0', ' ');
        while (!path.empty() && path.back() == ' ') path.pop_back();
        while (!path.empty() && path.front() == ' ') path.erase(path.begin());
        if (!ctx.settings.installation) continue;
        if (auto host = ctx.settings.installation->HostPath(path)) {
            std::error_code ec;
            // Only regular files are removed, and a failure to remove is ignored.
            if (fs::is_regular_file(*host, ec)) fs::remove(*host, ec);
        }
    }
}

int16_t ReadEqual(ArchiveContext& ctx, std::string& position, int key, std::string_view key_in,
                  std::string& key_out, int lock_bias) {
    const int file = CurrentFile(ctx);
    // An equal read loads the whole record with the read length of DataLength.
    return Read(ctx, static_cast<uint16_t>(btrieve::kOpGetEqual + lock_bias), position, key,
                FitKey(key_in, KeyLength(ctx, file, key)), DataLength(ctx, false), Load::kWhole,
                true, key_out);
}

int16_t ReadGreaterOrEqual(ArchiveContext& ctx, std::string& position, int key,
                           std::string_view key_in, std::string& key_out, int lock_bias) {
    const int file = CurrentFile(ctx);
    // The ordered reads load a record fitted to the archive, with the file's buffer length.
    return Read(ctx, static_cast<uint16_t>(btrieve::kOpGetGreaterOrEqual + lock_bias), position,
                key, FitKey(key_in, KeyLength(ctx, file, key)), FileBufferLength(ctx),
                Load::kFitted, true, key_out);
}

int16_t ReadLess(ArchiveContext& ctx, std::string& position, int key, std::string_view key_in,
                 std::string& key_out, int lock_bias) {
    const int file = CurrentFile(ctx);
    return Read(ctx, static_cast<uint16_t>(btrieve::kOpGetLess + lock_bias), position, key,
                FitKey(key_in, KeyLength(ctx, file, key)), FileBufferLength(ctx), Load::kFitted,
                true, key_out);
}

int16_t ReadLessOrEqual(ArchiveContext& ctx, std::string& position, int key,
                        std::string_view key_in, std::string& key_out, int lock_bias) {
    const int file = CurrentFile(ctx);
    return Read(ctx, static_cast<uint16_t>(btrieve::kOpGetLessOrEqual + lock_bias), position, key,
                FitKey(key_in, KeyLength(ctx, file, key)), FileBufferLength(ctx), Load::kFitted,
                true, key_out);
}

int16_t ReadNext(ArchiveContext& ctx, std::string& position, int key, std::string_view key_in,
                 std::string& key_out) {
    const int file = CurrentFile(ctx);
    return Read(ctx, btrieve::kOpGetNext, position, key, FitKey(key_in, KeyLength(ctx, file, key)),
                FileBufferLength(ctx), Load::kFitted, true, key_out);
}

int16_t ReadFirst(ArchiveContext& ctx, std::string& position, int key, std::string& key_out) {
    const int file = CurrentFile(ctx);
    // The key buffer is all blanks, and at end of file key_out is cleared.
    return Read(ctx, btrieve::kOpGetFirst, position, key,
                std::string(static_cast<std::size_t>(KeyLength(ctx, file, key)), ' '),
                FileBufferLength(ctx), Load::kFitted, false, key_out);
}

int16_t ReadByPosition(ArchiveContext& ctx, const std::string& position, int key,
                       std::string& key_out, int lock_bias) {
    const int file = CurrentFile(ctx);
    // A copy, because Read writes the fetched position into it; the caller's position is not
    // changed.
    std::string pos = position;
    return Read(ctx, static_cast<uint16_t>(btrieve::kOpGetDirect + lock_bias), pos, key,
                std::string(static_cast<std::size_t>(KeyLength(ctx, file, key)), ' '),
                DataLength(ctx, false), Load::kWhole, false, key_out);
}

int16_t KeyEqual(ArchiveContext& ctx, int key, std::string_view key_in, std::string& key_out) {
    // The key bias makes these operations return only the key, leaving the work area and position
    // alone.
    return KeyRead(ctx, btrieve::kOpGetEqual + btrieve::kOpGetKeyBias, key, key_in, key_out);
}

int16_t KeyGreaterOrEqual(ArchiveContext& ctx, int key, std::string_view key_in,
                          std::string& key_out) {
    return KeyRead(ctx, btrieve::kOpGetGreaterOrEqual + btrieve::kOpGetKeyBias, key, key_in,
                   key_out);
}

int16_t KeyLess(ArchiveContext& ctx, int key, std::string_view key_in, std::string& key_out) {
    return KeyRead(ctx, btrieve::kOpGetLess + btrieve::kOpGetKeyBias, key, key_in, key_out);
}

int16_t KeyLessOrEqual(ArchiveContext& ctx, int key, std::string_view key_in,
                       std::string& key_out) {
    return KeyRead(ctx, btrieve::kOpGetLessOrEqual + btrieve::kOpGetKeyBias, key, key_in, key_out);
}

int16_t GetRecordPosition(ArchiveContext& ctx, std::string& position) {
    const int16_t open = EnsureOpen(ctx);
    if (open != 0) return open;
    return FetchPosition(ctx, CurrentFile(ctx), position);
}

int16_t InsertRecord(ArchiveContext& ctx, std::string& position, int key, std::string& key_out) {
    const int16_t open = EnsureOpen(ctx);
    const int file = CurrentFile(ctx);
    if (open != 0) {
        key_out.clear();
        return Written(ctx, open);
    }
    // Free space is checked before the insert; low space shows warnings but the insert is still
    // tried.
    CheckFreeSpace(ctx, ArchivePath(ctx, file));
    int16_t s = 0;
    std::string k, data;
    // Up to four tries while another process holds the file, only outside a transaction; each one
    // builds the key buffer and the record again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        k.assign(static_cast<std::size_t>(KeyLength(ctx, file, key)), ' ');
        CleanKeySegments(ctx, file);
        data = InsertData(ctx);
        data.resize(static_cast<std::size_t>(std::max(0, DataLength(ctx, true))), '\0');
        s = Call(ctx, file, btrieve::kOpInsert, data, k, 0);
        if (s != btrieve::kFileInUse || ctx.in_transaction) break;
    }
    if (s != 0) {
        ReportArchiveError(ctx, file, btrieve::kOpInsert, s);
        key_out.clear();
        return Written(ctx, s);
    }
    // The returned key is upper-cased by the segments of key 1, whatever `key` is.
    key_out = UpperCaseSegments(ctx, file, 1, k);
    const int16_t fetched = FetchPosition(ctx, file, position);
    // The watch hears of an insert only once its position was fetched.
    if (fetched == 0 && ctx.watch.record) {
        ctx.watch.record(ArchiveContext::WriteWatch::Kind::kInsert, ctx.current_archive, file,
                         position, data);
    }
    return fetched;
}

int16_t UpdateRecord(ArchiveContext& ctx, std::string& position, int key, std::string& key_out,
                     int& data_length) {
    const int16_t open = EnsureOpen(ctx);
    const int file = CurrentFile(ctx);
    if (open != 0) {
        key_out.clear();
        return Written(ctx, open);
    }
    const int archive = ctx.current_archive;
    std::string k(static_cast<std::size_t>(KeyLength(ctx, file, key)), ' ');
    // data_length reports to the caller the length written.
    data_length = DataLength(ctx, true);
    CleanKeySegments(ctx, file);
    auto record = [&] {
        std::string data = GetAreaRecord(ctx, archive);
        data.resize(static_cast<std::size_t>(std::max(0, data_length)), '\0');
        return data;
    };
    std::string data = record();
    int16_t s = Call(ctx, file, btrieve::kOpUpdate, data, k, key - 1);
    // Up to three retries on a conflict, or on a file in use outside a transaction.
    for (int retry = 0; retry < 3 && (s == btrieve::kConflict ||
                                      (s == btrieve::kFileInUse && !ctx.in_transaction));
         ++retry) {
        // Re-establish the record at the caller's position, then write again.
        const bool file_length = ctx.catalogue.TableFileLength(archive);
        std::string direct(
            static_cast<std::size_t>(file_length ? FileBufferLength(ctx) : data_length), '\0');
        std::memcpy(direct.data(), position.data(), std::min<std::size_t>(4, position.size()));
        std::string dk(k.size(), ' ');
        Call(ctx, file, btrieve::kOpGetDirect, direct, dk, key - 1);
        // Tables that take their length from the file may have a new record length after the
        // re-read, so it is taken again.
        if (file_length) data_length = AreaDataLength(ctx, archive);
        data = record();
        s = Call(ctx, file, btrieve::kOpUpdate, data, k, key - 1);
    }
    if (s != 0) {
        ReportArchiveError(ctx, file, btrieve::kOpUpdate, s);
        key_out.clear();
        return Written(ctx, s);
    }
    key_out = UpperCaseSegments(ctx, file, key, k);
    const int16_t fetched = FetchPosition(ctx, file, position);
    if (fetched == 0 && ctx.watch.record) {
        ctx.watch.record(ArchiveContext::WriteWatch::Kind::kUpdate, archive, file, position, data);
    }
    return fetched;
}

int16_t DeleteRecord(ArchiveContext& ctx, const std::string& position, int key) {
    const int16_t open = EnsureOpen(ctx);
    const int file = CurrentFile(ctx);
    if (open != 0) return Written(ctx, open);
    std::string data, k;
    // The watch is told which record went: the current one, as the delete takes it.
    std::string deleted;
    // With a watch, the position of the current record is taken before the delete; if that fails,
    // the caller's position stands in.
    if (ctx.watch.record && FetchPosition(ctx, file, deleted) != 0) deleted = position;
    int16_t s = Call(ctx, file, btrieve::kOpDelete, data, k, key - 1);
    for (int retry = 0; retry < 3 && (s == btrieve::kConflict ||
                                      (s == btrieve::kFileInUse && !ctx.in_transaction));
         ++retry) {
        std::string key_out;
        // Each retry re-reads the record at the caller's position before deleting again.
        ReadByPosition(ctx, position, key, key_out);
        data.clear();
        k.clear();
        s = Call(ctx, file, btrieve::kOpDelete, data, k, key - 1);
    }
    if (s != 0) ReportArchiveError(ctx, file, btrieve::kOpDelete, s);
    if (s == 0 && ctx.watch.record) {
        ctx.watch.record(ArchiveContext::WriteWatch::Kind::kDelete, ctx.current_archive, file,
                         deleted, std::string());
    }
    // A failed delete counts as a failed write.
    return Written(ctx, s);
}

int16_t UnlockRecord(ArchiveContext& ctx) {
    const int archive = ctx.current_archive;
    const int file = CurrentFile(ctx);
    std::string data, k;
    // Without a position in the area, message 90018 names the archive and four zero bytes stand
    // for the position.
    if (AreaHasPosition(ctx, archive)) {
        data = GetAreaPosition(ctx, archive);
    } else {
        ctx.messages.ShowMessage(90018, std::to_string(archive));
        data.assign(4, '\0');
    }
    // Key number -1 unlocks one record; -2 below unlocks all of them.
    const int16_t s = Call(ctx, file, btrieve::kOpUnlock, data, k, -1);
    if (s != 0) ReportArchiveError(ctx, file, btrieve::kOpUnlock, s);
    return s;
}

int16_t UnlockAll(ArchiveContext& ctx) {
    const int file = CurrentFile(ctx);
    std::string data, k;
    const int16_t s = Call(ctx, file, btrieve::kOpUnlock, data, k, -2);
    if (s != 0) ReportArchiveError(ctx, file, btrieve::kOpUnlock, s);
    return s;
}

int16_t ResetClient(ArchiveContext& ctx) {
    // Reset and stop use a zeroed block not tied to any file.
    char block[btrieve::kPositionBlockSize] = {};
    uint32_t len = 0;
    const int16_t s = ctx.engine.Call(btrieve::kOpReset, block, nullptr, &len, nullptr, 0, 0);
    if (s != 0) ReportArchiveError(ctx, 0, btrieve::kOpReset, s);
    return s;
}

int16_t StopClient(ArchiveContext& ctx) {
    char block[btrieve::kPositionBlockSize] = {};
    uint32_t len = 0;
    const int16_t s = ctx.engine.Call(btrieve::kOpStop, block, nullptr, &len, nullptr, 0, 0);
    if (s != 0) ReportArchiveError(ctx, 0, btrieve::kOpStop, s);
    return s;
}

namespace {

int16_t TransactionCall(ArchiveContext& ctx, uint16_t op) {
    char block[btrieve::kPositionBlockSize] = {};
    uint32_t len = 0;
    const int16_t s = ctx.engine.Call(op, block, nullptr, &len, nullptr, 0, 0);
    if (s != 0) ReportArchiveError(ctx, 0, op, s);
    return s;
}

}  // namespace

int16_t BeginTransaction(ArchiveContext& ctx) {
    const int16_t s = TransactionCall(ctx, btrieve::kOpBeginTransaction);
    if (s == 0) {
        // A new transaction asks for the switch file again.
        ctx.in_transaction = true;
        ctx.free_space_memo.switched_off.reset();
    }
    return s;
}

int16_t EndTransaction(ArchiveContext& ctx) {
    // The flag is cleared before the call, even if the engine then fails.
    ctx.in_transaction = false;  // committed or undone, it is over
    return TransactionCall(ctx, btrieve::kOpEndTransaction);
}

int16_t AbortTransaction(ArchiveContext& ctx) {
    ctx.in_transaction = false;
    return TransactionCall(ctx, btrieve::kOpAbortTransaction);
}

int16_t ChangeStamp(ArchiveContext& ctx, int archive, std::uint64_t& stamp) {
    const int file = ctx.catalogue.TableFile(archive);
    // A closed file has no block to ask, and returns kFileNotOpen.
    char* block = ctx.IsOpen(file) ? ctx.PositionBlock(file) : nullptr;
    if (block == nullptr) return btrieve::kFileNotOpen;
    return ctx.engine.ChangeStamp(block, &stamp);
}

std::optional<std::uint64_t> FreeSpaceOfPath(ArchiveContext& ctx, const std::string& path) {
    // Free space without the switch file or the memo.
    const std::optional<fs::path> folder = FreeSpaceFolder(ctx.settings, path);
    if (!folder) return std::nullopt;
    return platform::FreeDiskSpace(*folder);
}

bool FreeSpaceCheckOff(ArchiveContext& ctx) {
    return ctx.settings.installation && SwitchFileExists(ctx);
}

bool RoomToRun(ArchiveContext& ctx, const std::string& folder) {
    // A folder without a drive letter, or one whose free space is unknown, always leaves room.
    if (folder.size() < 2 || folder[1] != ':') return true;
    const std::optional<std::uint64_t> free = CheckedFreeSpace(ctx, folder);
    if (!free) return true;
    ShowFreeSpaceWarnings(ctx, folder.substr(0, 2), *free);
    // Only space below kFreeSpaceNone stops the run; the low-space threshold only warns.
    return *free >= kFreeSpaceNone;
}

void ReportArchiveError(ArchiveContext& ctx, int file, int operation, int status) {
    // While errors are suppressed nothing is reported, not even once.
    if (ctx.suppress_errors) return;
    // Inside a transaction a file kept busy by another process undoes the
    // transaction, and its client says what became of it (the run tries the
    // record again, and reports it held by another user when it stays busy).
    if (ctx.in_transaction && (status == btrieve::kRecordInUse || status == btrieve::kFileInUse)) {
        return;
    }
    switch (status) {
        // Not errors: the caller reads them (no record, end of file, a
        // creation that failed, which the open that follows it reports, a
        // file another workstation made first).
        case btrieve::kOk:
        case btrieve::kKeyNotFound:
        case btrieve::kEndOfFile:
        case btrieve::kCreateIoError:
        case btrieve::kFileExists:
            return;
        case btrieve::kRecordManagerInactive:
            // An inactive record manager is shown once, as message 90015, whatever the file.
            if (ctx.FirstArchiveError(0, 0, status)) ctx.messages.ShowMessage(90015);
            return;
        default:
            break;
    }
    // Each kind of error of a file is shown once: an archive that cannot be
    // used would otherwise repeat it at every call of every record.
    if (!ctx.FirstArchiveError(file, operation, status)) return;
    // Calls not tied to a file (transactions, reset, stop) show message 90017 with operation and
    // status.
    if (file <= 0) {
        ctx.messages.ShowMessage(90017, std::to_string(operation), std::to_string(status));
        return;
    }
    // A record or file held by another user is told apart from other errors.
    const bool held = status == btrieve::kRecordInUse || status == btrieve::kFileInUse ||
                      status == btrieve::kIncompatibleMode;
    // Message 90040 names a file held by another user and 90016 any other error; both give the
    // path, archive, operation and status.
    const int id = held ? 90040 : 90016;
    ctx.messages.ShowMessage(id, ArchivePath(ctx, file), std::to_string(ctx.current_archive),
                             std::to_string(operation), std::to_string(status));
}

}  // namespace xfr::archive
