/*
 * Shows what a transfer run would change without changing it: the archive layer's write watch
 * feeds `Watch`, which folds each record's writes by file and position. `EndRecord` then undoes
 * the transaction and files those writes as rows of a return, each with its stored image before
 * and the image the run would leave. `Replay` writes a return's earlier rows again inside the next
 * record's transaction. `Returns` later turns the rows into field-by-field comparisons through
 * `Compare`, `ShownValue` and `KeyText`, while `Line` gathers the refused input records and
 * `RemoveCreatedArchives` deletes the archive files the preview made. Calls go `BeginRecord`,
 * optionally `Replay`, the run's writes, then `EndRecord`, once per input record.
 */
#include "run/preview_changes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "archive/access_layer.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/lockfile.hpp"
#include "run/control_report.hpp"
#include "transfer/forced_data.hpp"

namespace xfr::run {
namespace {

using Kind = archive::ArchiveContext::WriteWatch::Kind;

// Strips trailing blanks and NULs alike; a string made only of them becomes empty, because `end`
// is npos and everything is erased.
std::string TrimRight(std::string s) {
    const std::size_t end = s.find_last_not_of(std::string_view(" \0", 2));
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// Leading side strips only blanks, not NULs.
std::string Trim(std::string s) {
    s = TrimRight(std::move(s));
    const std::size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

// An amount as an Italian reader writes it: thousands with ".", decimals
// with ",", `decimals` digits after the comma.
std::string Amount(double value, int decimals) {
    char buf[64];
    // The sign is dropped here and added back below, so grouping sees digits only.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
    std::string digits = buf;
    std::string fraction;
    if (const std::size_t dot = digits.find('.'); dot != std::string::npos) {
        fraction = "," + digits.substr(dot + 1);
        digits.erase(dot);
    }
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Puts a dot before every digit whose count of digits to its right is a multiple of three:
        // "1234567" becomes "1.234.567", and 1234567.5 with two decimals becomes "1.234.567,50".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    // A negative value that rounds to all zeros gets no sign, so -0.001 with two decimals is
    // "0,00", not "-0,00".
    const bool negative =
        value < 0 && (grouped + fraction).find_first_not_of("0.,") != std::string::npos;
    return (negative ? "-" : "") + grouped + fraction;
}

// Decimals shown for a real: two for amounts with cents, none for whole
// values.
int DecimalsShown(double value) { return std::fabs(value - std::round(value)) > 1e-9 ? 2 : 0; }

// Fields a run writes with its own date, time and user: the change stamp of
// archive 100 and the section and RX stamps of archive 88 (archive, iPrg).
constexpr std::pair<int, int> kStampFields[] = {{100, 620}, {100, 636}, {100, 648}, {88, 3422},
                                                {88, 3438}, {88, 3506}, {88, 3522}};

// Matches on the catalogue's `position` (the same value `FieldEntry::position` carries), not on
// the byte offset, which is half of it.
bool IsStamp(int archive, int position) {
    return std::find(std::begin(kStampFields), std::end(kStampFields),
                     std::make_pair(archive, position)) != std::end(kStampFields);
}

// Two values that would be read alike: blanks and NULs at the end say
// nothing.
bool SameShown(const std::string& a, const std::string& b) { return TrimRight(a) == TrimRight(b); }

}  // namespace

// The watch callbacks capture `this`, which is why the class cannot be copied and why the
// destructor clears them.
RunPreview::RunPreview(archive::ArchiveContext& ctx,
                       std::function<std::string(int, int)> descriptions)
    : ctx_(ctx), descriptions_(std::move(descriptions)) {
    ctx_.watch.record = [this](Kind kind, int archive, int file, const std::string& position,
                               const std::string& image) {
        Watch(kind, archive, file, position, image);
    };
    // A hold that already exists when the archive is created is not listed, so
    // `RemoveCreatedArchives` never deletes a hold the preview did not make.
    ctx_.watch.created = [this](const std::filesystem::path& host) {
        created_files_.push_back(host);
        // The hold on creating returns lies beside the returns archive.
        std::error_code ec;
        const std::filesystem::path hold = host.string() + "-create";
        if (!std::filesystem::exists(hold, ec)) created_holds_.push_back(hold);
    };
}

// Detaches both callbacks so the archive layer cannot call into a destroyed preview.
RunPreview::~RunPreview() { ctx_.watch = {}; }

// For example, with 12 stored next and 15 the last number the preview gave, the next number is 16;
// a stored 20 wins over that and stays 20.
long RunPreview::NextNumber(long stored_next) const {
    if (stored_next < 1) return stored_next;  // the stored numbers cannot be read
    return std::max(stored_next, last_created_ + 1);
}

// A number that `atol` cannot read counts as 0 and leaves `last_created_` as it was; a second call
// for the same identity replaces its number.
void RunPreview::NoteCreated(const std::string& number, const std::string& identity) {
    last_created_ = std::max(last_created_, std::atol(number.c_str()));
    created_[identity] = number;
}

std::string RunPreview::CreatedNumber(const std::string& identity) const {
    auto it = created_.find(identity);
    return it == created_.end() ? std::string() : it->second;
}

// Folds all writes to one stored position into a single entry, whose `image` is always the last
// written. A deleted entry is never matched again, so a later insert at the same position starts a
// new entry.
void RunPreview::Watch(Kind kind, int archive, int file, const std::string& position,
                       const std::string& image) {
    auto it = std::find_if(writes_.begin(), writes_.end(), [&](const Write& w) {
        return w.file == file && w.position == position && !w.deleted;
    });
    if (it == writes_.end()) {
        Write w;
        w.archive = archive;
        w.file = file;
        w.position = position;
        writes_.push_back(std::move(w));
        it = writes_.end() - 1;
    }
    switch (kind) {
        // An update after an insert keeps `inserted`, so the entry still counts as a new record.
        case Kind::kInsert:
            it->inserted = true;
            it->image = image;
            break;
        case Kind::kUpdate:
            it->image = image;
            break;
        case Kind::kDelete:
            it->deleted = true;
            it->image.clear();
            break;
    }
}

// The copy is padded with NULs to cover the field's bytes plus one, so a field lying past the end
// of a short image reads as zeros or blanks instead of outside the image.
std::string RunPreview::ShownValue(const archive::FieldEntry& e, const std::string& image,
                                   bool& number) {
    number = false;
    const std::size_t offset = static_cast<std::size_t>(std::max(0, e.position / 2));
    const std::size_t length = static_cast<std::size_t>(std::max(0, e.length));
    std::vector<char> buffer(std::max(image.size(), offset + length) + 1, '\0');
    std::memcpy(buffer.data(), image.data(), image.size());
    archive::ClsRs rs;
    rs.Init(buffer.data(), static_cast<int>(buffer.size()), 0, 0, 0, 1);
    // Each group of type codes is read with the record object's matching accessor; codes not
    // listed fall to the memo reader.
    switch (archive::BaseTypeCode(e.type)) {
        case 1:
        case 2:
        case 4:
        case 10: {
            std::string text = TrimRight(rs.CampoString(e.position, e.length));
            for (char& c : text) {
                // Control characters become blanks so that a value stays on one line of the
                // report.
                if (static_cast<unsigned char>(c) < 0x20) c = ' ';
            }
            return text;
        }
        case 6:
            number = true;
            return std::to_string(rs.CampoInteger(e.position));
        case 9:
            number = true;
            return std::to_string(rs.CampoLong(e.position));
        case 7: {
            number = true;
            const double v = rs.CampoSingle(e.position, e.decimals);
            return Amount(v, DecimalsShown(v));
        }
        case 8:
        case 28: {
            number = true;
            const double v = rs.CampoDouble(e.position, e.decimals, true);
            return Amount(v, DecimalsShown(v));
        }
        case 11: {
            const std::string d = Trim(rs.CampoDate(e.position, e.length));
            // Eight digits are split two, two and four with slashes, so "12345678" shows as
            // "12/34/5678"; all zeros shows as empty, and any other text is shown as it is.
            if (d.size() == 8 && d.find_first_not_of("0123456789") == std::string::npos) {
                if (d == "00000000") return "";
                return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4);
            }
            return d;
        }
        default: {
            std::string text = TrimRight(rs.CampoMemo(e.position, e.length));
            for (char& c : text) {
                if (static_cast<unsigned char>(c) < 0x20) c = ' ';
            }
            // Trimmed again because control characters turned into blanks can leave new trailing
            // blanks, as a memo ending in a line break would.
            return TrimRight(text);
        }
    }
}

// Builds key 1 from the catalogue's segments, joined by blanks. Segment positions are 1-based,
// hence the minus one.
std::string RunPreview::KeyText(int file, const std::string& image) const {
    std::string key;
    for (const archive::SegmentDescriptor& seg : ctx_.catalogue.KeySegments(file, 1)) {
        const std::size_t at = static_cast<std::size_t>(std::max(0, seg.position - 1));
        const std::size_t len = static_cast<std::size_t>(std::max<int16_t>(0, seg.length));
        if (!key.empty()) key += ' ';
        // Segments of these extended types are shown as text and trimmed; a segment starting past
        // the end of the image gives empty text.
        if (seg.ext_type == 0 || seg.ext_type == 99 || seg.ext_type == 11) {
            std::string part = at < image.size() ? image.substr(at, len) : std::string();
            for (char& c : part) {
                if (static_cast<unsigned char>(c) < 0x20) c = ' ';
            }
            key += Trim(part);
        } else if (len == 2 && at + 2 <= image.size()) {
            key += std::to_string(
                static_cast<int16_t>(static_cast<unsigned char>(image[at]) |
                                     static_cast<unsigned char>(image[at + 1]) << 8));
        } else {
            char hex[4];
            for (std::size_t i = at; i < std::min(image.size(), at + len); ++i) {
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(image[i]));
                key += hex;
            }
        }
    }
    return key;
}

// Needs the file open with a position block and a 4-byte position. The position goes at the head
// of the data buffer for get-direct, which also makes it the block's current record, as `Replay`'s
// update and delete require.
bool RunPreview::ReadStored(int file, const std::string& position, std::string& image) {
    char* block = ctx_.IsOpen(file) ? ctx_.PositionBlock(file) : nullptr;
    if (block == nullptr || position.size() < 4) return false;
    std::string data(65535, '\0');
    std::memcpy(data.data(), position.data(), 4);
    std::string key(255, '\0');
    uint32_t length = static_cast<uint32_t>(data.size());
    const int16_t s = ctx_.engine.Call(btrieve::kOpGetDirect, block, data.data(), &length,
                                       key.data(), static_cast<uint8_t>(key.size()), 0);
    if (s != 0) return false;
    // The call sets `length` to the record's real length, so the image is cut to that.
    image = data.substr(0, length);
    return true;
}

// A return the preview has not seen yet has nothing to write again, so that case gives true.
bool RunPreview::Replay(const std::string& return_number) {
    auto it = return_index_.find(return_number);
    if (it == return_index_.end()) return true;
    bool ok = true;
    for (Row& row : returns_[it->second].rows) {
        char* block = ctx_.IsOpen(row.file) ? ctx_.PositionBlock(row.file) : nullptr;
        // An archive not open yet is opened only inside this block's scope; if opening fails, the
        // rows after this one are not replayed.
        if (block == nullptr) {
            archive::CurrentArchiveGuard guard(ctx_, row.archive);
            if (archive::OpenCurrentArchive(ctx_) != 0) return false;
            block = ctx_.PositionBlock(row.file);
        }
        std::string key(255, '\0');
        if (row.existed) {
            std::string stored;
            // The stored record must be made current before update or delete; when it cannot be
            // read, the row is skipped and the result is false, but the other rows are still
            // replayed.
            if (!ReadStored(row.file, row.position, stored)) {
                ok = false;
                continue;
            }
            std::string data = row.after;
            uint32_t length = static_cast<uint32_t>(data.size());
            const int16_t s =
                row.deleted ? ctx_.engine.Call(btrieve::kOpDelete, block, nullptr, &length,
                                               key.data(), static_cast<uint8_t>(key.size()), 0)
                            : ctx_.engine.Call(btrieve::kOpUpdate, block, data.data(), &length,
                                               key.data(), static_cast<uint8_t>(key.size()), 0);
            ok = ok && s == 0;
        } else {
            std::string data = row.after;
            uint32_t length = static_cast<uint32_t>(data.size());
            int16_t s = ctx_.engine.Call(btrieve::kOpInsert, block, data.data(), &length,
                                         key.data(), static_cast<uint8_t>(key.size()), 0);
            if (s == 0) {
                // The new record's position is kept in the row, so that the current record's
                // writes to the replayed record carry this position. `EndRecord` then matches them
                // to this same row instead of opening a new one.
                std::string position(4, '\0');
                length = 4;
                s = ctx_.engine.Call(btrieve::kOpGetPosition, block, position.data(), &length,
                                     nullptr, 0, 0);
                row.position = position;
            }
            ok = ok && s == 0;
        }
    }
    return ok;
}

std::vector<PreviewRecord> RunPreview::Compare(const ReturnState& state) const {
    struct Image {
        int archive, file;
        std::string key;
        std::string before, after;
        bool had_before, has_after;
        std::string section;
    };
    std::vector<Image> images;
    for (const Row& row : state.rows) {
        Image im{row.archive, row.file,    {},           row.before,
                 row.after,   row.existed, !row.deleted, row.section};
        // Rows that neither stood before nor stay after have nothing to show.
        if (!im.had_before && !im.has_after) continue;
        const int file = row.file;
        // A row that stays is keyed by what the run would leave, a removed one by what is stored
        // now.
        im.key = KeyText(file, im.has_after ? im.after : im.before);
        images.push_back(std::move(im));
    }
    // A row removed and added again under the same key is a changed row.
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Each removed row is paired with the first added row of the same archive and key that has
        // not been paired yet. The removed row is then emptied and skipped in the loop below, so
        // the pair shows as one changed record.
        if (!images[i].had_before || images[i].has_after) continue;
        for (std::size_t j = 0; j < images.size(); ++j) {
            if (j == i || images[j].had_before || !images[j].has_after) continue;
            if (images[j].archive != images[i].archive || images[j].key != images[i].key) continue;
            images[j].had_before = true;
            images[j].before = images[i].before;
            images[i].had_before = false;  // taken over
            break;
        }
    }

    std::vector<PreviewRecord> out;
    for (const Image& im : images) {
        if (!im.had_before && !im.has_after) continue;
        PreviewRecord r;
        r.archive = im.archive;
        r.file = im.file;
        r.key = im.key;
        r.kind = !im.had_before  ? PreviewRecord::Kind::kAdded
                 : !im.has_after ? PreviewRecord::Kind::kRemoved
                                 : PreviewRecord::Kind::kChanged;
        // Archives with no reference entries use this empty map, so the lookup below needs no
        // special case.
        static const std::map<int, std::string> kNone;
        auto ref_it = state.reference.find(im.archive);
        const std::map<int, std::string>& reference =
            ref_it == state.reference.end() ? kNone : ref_it->second;
        const int count = ctx_.catalogue.FieldCount(im.archive);
        for (int n = 1; n <= count; ++n) {
            const archive::FieldEntry e = ctx_.catalogue.GetFieldEntry(im.archive, n);
            // Zero-length fields hold nothing to show.
            if (e.length <= 0) continue;
            PreviewField f;
            f.field = n;
            f.offset = e.position / 2;
            f.length = e.length;
            bool number_before = false, number_after = false;
            if (im.had_before) f.before = ShownValue(e, im.before, number_before);
            if (im.has_after) f.after = ShownValue(e, im.after, number_after);
            f.number = number_before || number_after;
            if (r.kind == PreviewRecord::Kind::kChanged && SameShown(f.before, f.after)) continue;
            // Reached only when a stamp field really differs: it marks the record and is not
            // listed, so a record whose only difference is its stamps still shows as changed.
            if (r.kind == PreviewRecord::Kind::kChanged && IsStamp(im.archive, e.position)) {
                r.stamped = true;
                continue;
            }
            // Added and removed rows list what they hold.
            if (r.kind == PreviewRecord::Kind::kAdded &&
                (f.after.empty() || (f.number && f.after == "0"))) {
                continue;
            }
            if (r.kind == PreviewRecord::Kind::kRemoved &&
                (f.before.empty() || (f.number && f.before == "0"))) {
                continue;
            }
            if (im.had_before) {
                auto ref = reference.find(n);
                if (ref != reference.end()) {
                    // The reference text is brought to the form `ShownValue` gives before
                    // comparing. For example, "1234,50" becomes "1234.50", then 1234.5, then
                    // "1.234,50"; an eight-character date gets slashes.
                    std::string recorded = Trim(ref->second);
                    // The file keeps numbers as the record object reads them.
                    if (f.number) {
                        std::replace(recorded.begin(), recorded.end(), ',', '.');
                        const double v = std::strtod(recorded.c_str(), nullptr);
                        recorded = Amount(v, DecimalsShown(v));
                    } else if (archive::BaseTypeCode(e.type) == 11 && recorded.size() == 8) {
                        recorded = recorded.substr(0, 2) + "/" + recorded.substr(2, 2) + "/" +
                                   recorded.substr(4);
                    }
                    f.forced = recorded != Trim(f.before);
                }
            }
            f.description = Description(im.archive, n);
            f.section = im.section;
            r.fields.emplace(n, std::move(f));
        }
        // A changed record left with no shown field and no stamp change is dropped.
        if (r.kind == PreviewRecord::Kind::kChanged && r.fields.empty() && !r.stamped) continue;
        out.push_back(std::move(r));
    }
    return out;
}

std::string RunPreview::Description(int archive, int field) const {
    const auto key = std::make_pair(archive, field);
    auto d = description_cache_.find(key);
    if (d == description_cache_.end()) {
        // The caller's description wins; the combo's description is used only when it gives none.
        // Empty results are cached too, so each pair is looked up once.
        std::string text = descriptions_ ? Trim(descriptions_(archive, field)) : std::string();
        if (text.empty()) {
            if (const archive::ComboEntry* combo = ctx_.catalogue.FindCombo(archive, field)) {
                text = Trim(combo->Description());
            }
        }
        d = description_cache_.emplace(key, text).first;
    }
    return d->second;
}

// Comparisons are made again on every call, for each return in the order first met, including the
// one under the empty number that holds shared records.
std::vector<PreviewReturn> RunPreview::Returns() const {
    std::vector<PreviewReturn> out;
    for (const ReturnState& state : returns_) {
        PreviewReturn r = state.head;
        r.records = Compare(state);
        out.push_back(std::move(r));
    }
    return out;
}

Writes RunPreview::EndRecord(RecordTransaction& writes, const PreviewRecordReturn& ret,
                             const transfer::ForcedData* forced) {
    // Any write that failed since `BeginRecord` makes the whole record count as not written.
    const bool failed = ctx_.failed_writes != failed_at_begin_;
    // The return's name as the record leaves it, before the undo.
    std::string name;
    if (ctx_.HasWorkArea(1)) {
        name = Trim(ctx_.Area(1).CampoString(468, 60));
        for (char& c : name) {
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        }
    }
    // From here on `ReadStored` sees the records as they were before this record's transaction.
    writes.Abandon();
    if (failed) {
        writes_.clear();
        return Writes::kNotWritten;
    }
    auto it = return_index_.find(ret.number);
    // A return is registered only once a record reached it without failures.
    if (it == return_index_.end()) {
        ReturnState state;
        state.head.number = ret.number;
        state.head.identity = ret.identity;
        returns_.push_back(std::move(state));
        it = return_index_.emplace(ret.number, returns_.size() - 1).first;
    }
    // Rows are reached through the index, not a reference, since the shared return can still be
    // appended to `returns_` below, which may reallocate it.
    const std::size_t index = it->second;
    {
        ReturnState& state = returns_[index];
        // Marks only accumulate over the return's records; the name is replaced only by one that
        // is not empty.
        state.head.created = state.head.created || ret.created;
        state.head.blocked = state.head.blocked || ret.blocked;
        if (!name.empty()) state.head.name = name;
    }
    const std::string section = SectionName(ret.section_code);

    for (const Write& w : writes_) {
        // A record whose key does not start with the return's number is
        // shared by the company's returns: the last return's writes stay.
        const std::string key = KeyText(w.file, w.deleted ? std::string() : w.image);
        // `rfind` at 0 tests that the key starts with the number. Deletes are never shared,
        // because their key is built from an empty image.
        const bool shared = !w.deleted && key.rfind(ret.number, 0) != 0;
        if (shared && return_index_.count(std::string()) == 0) {
            ReturnState common;
            returns_.push_back(std::move(common));
            return_index_.emplace(std::string(), returns_.size() - 1);
        }
        ReturnState& state = returns_[shared ? return_index_.at(std::string()) : index];
        auto row = std::find_if(state.rows.begin(), state.rows.end(), [&](const Row& r) {
            // Rows new to the run and already removed again are not matched, so a later write at
            // that position starts a new row.
            return r.file == w.file && r.position == w.position && !(r.deleted && !r.existed);
        });
        if (row == state.rows.end()) {
            Row r;
            r.archive = w.archive;
            r.file = w.file;
            r.position = w.position;
            // Stored now (the transaction is undone): a record the run would change.
            r.existed = !w.inserted && ReadStored(w.file, w.position, r.before);
            state.rows.push_back(std::move(r));
            row = state.rows.end() - 1;
        }
        row->after = w.image;
        row->deleted = w.deleted;
        row->section = section;
        // The reference of an archive is loaded once per return, for the first record that writes
        // it, and never for the shared return.
        if (!shared && forced != nullptr && state.reference.count(w.archive) == 0) {
            std::map<int, std::string>& ref = state.reference[w.archive];
            if (auto fields = forced->ReferenceFields(w.archive)) {
                for (auto& [field, text] : *fields) ref[field] = text;
            }
        }
    }
    // New records that are gone again say nothing.
    for (ReturnState& state : returns_) {
        state.rows.erase(std::remove_if(state.rows.begin(), state.rows.end(),
                                        [](const Row& r) { return r.deleted && !r.existed; }),
                         state.rows.end());
    }
    writes_.clear();
    return Writes::kWritten;
}

void RunPreview::Line(std::string_view file, int status, std::string_view number,
                      std::string_view section_code, std::string_view identity,
                      std::string_view description) {
    // Transferred lines are only counted; header lines and statuses with no message are not kept.
    if (status == kReportTransferred) {
        ++transferred_;
        return;
    }
    const char* message = ReportStatusMessage(status);
    if (message == nullptr || status == kReportHeader) return;
    PreviewRefusal r;
    r.file = std::string(file);
    r.status = status;
    // The number is padded with zeros and its last four characters are kept: "7" becomes "0007",
    // "12345" becomes "2345".
    std::string n = "0000" + std::string(number);
    r.number = ReportHidesNumber(status) ? "----" : n.substr(n.size() - 4);
    r.identity = std::string(identity);
    r.section = SectionName(section_code);
    if (status == kReportNegative) {
        r.message = "Campo '" + Trim(std::string(description)) + "' negativo.";
    } else if (!description.empty() && status >= kReportBadDate) {
        r.message = std::string(description);
    } else {
        r.message = message;
    }
    refusals_.push_back(std::move(r));
}

std::vector<std::filesystem::path> RunPreview::RemoveCreatedArchives() {
    // Archives are closed first, so the preview's own handles do not keep the files open.
    archive::CloseAllArchives(ctx_);
    std::vector<std::filesystem::path> left;
    for (const std::filesystem::path& host : created_files_) {
        // A file another program has open stays: it may be writing to it.
        btrieve::LockFile probe;
        // Opening the probe is what tests whether another program has the file open; a failure
        // there leaves the file in place.
        if (probe.Open(host.string(), true) != 0) {
            left.push_back(host);
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(host, ec);
        if (ec) left.push_back(host);
        probe.Close();  // and its lock file with it
    }
    created_files_.clear();
    // Holds are removed whatever happened to their archives, and removal errors are ignored. Both
    // lists are cleared, so a second call removes nothing.
    for (const std::filesystem::path& hold : created_holds_) {
        std::error_code ec;
        std::filesystem::remove(hold, ec);
    }
    created_holds_.clear();
    return left;
}

}  // namespace xfr::run
