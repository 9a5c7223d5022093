// The record manager's extended reads: Get Next/Previous Extended and Step
// Next/Previous Extended, which filter records by the terms of a descriptor
// (buffers.hpp) and return the extracted fields of many records at once.
#include <climits>

#include "btrieve/collate.hpp"
#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

// Parses the descriptor from the data buffer, then scans entries (Get variants) or records by
// position (Step variants) inside one read transaction. It packs each matching record's extracted
// fields into a reply of a 2-byte count followed by one block per match, and leaves the cursor on
// the last record examined.
int16_t Engine::Impl::Extended(Args& a, Cursor& c, int base) {
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    Storage& store = *f.store;
    ExtendedDescriptor d;
    const uint32_t room = a.DataLength();
    int16_t st = ParseExtendedDescriptor(a.data, room, &d);
    if (st != kOk) return st;
    // The reply must fit even when all max_records match: with max_records 10 and ExtractedLength
    // 26, room must be at least 2 + 260 = 262 bytes.
    if (2 + static_cast<std::size_t>(d.max_records) * d.ExtractedLength() > room) {
        return kDataMessageTooSmall;
    }
    // The Step variants walk physical positions, so they need only physical currency and ignore
    // the key path.
    const bool by_key = base == kOpGetNextExtended || base == kOpGetPreviousExtended;
    const bool forward = base == kOpGetNextExtended || base == kOpStepNextExtended;
    const int kn = spec.KeyIndex(a.key_number);
    if (by_key) {
        if (kn < 0) return kInvalidKeyNumber;
        if (c.where == Where::kNone) return kInvalidPositioning;
        if (c.key != kn) return kKeyNumberChanged;
    } else if (!c.has_phys) {
        return kInvalidPositioning;
    }

    const AcsSpec* acs = spec.acs.empty() ? nullptr : &spec.acs[0];
    // Terms combine strictly left to right with no precedence. Each term's connector joins it to
    // the next term, so A or B and C evaluates as (A or B) and C. A term whose bytes reach past
    // the record's end counts as false.
    auto matches = [&](const std::string& data) {
        bool acc = true;
        uint8_t connector = kConnectorAnd;
        for (const FilterTerm& t : d.terms) {
            bool r = false;
            const std::size_t end = static_cast<std::size_t>(t.offset) + t.length;
            const bool field = (t.comparison & kCmpField) != 0;
            const std::size_t other_end = static_cast<std::size_t>(t.other_offset) + t.length;
            if (end <= data.size() && (!field || other_end <= data.size())) {
                const uint8_t* lhs = Bytes(data) + t.offset;
                const uint8_t* rhs = field ? Bytes(data) + t.other_offset : t.value.data();
                const int cmp =
                    CompareTyped(t.type, lhs, rhs, t.length,
                                 (t.comparison & kCmpUseAcs) ? (acs ? acs : nullptr) : nullptr,
                                 (t.comparison & kCmpCaseInsensitive) != 0);
                // The low five bits pick the comparison, and the higher bits are the field, ACS
                // and case flags tested above. An unknown code leaves the term false.
                switch (t.comparison & 0x1F) {
                    case kCmpEqual:
                        r = cmp == 0;
                        break;
                    case kCmpGreater:
                        r = cmp > 0;
                        break;
                    case kCmpLess:
                        r = cmp < 0;
                        break;
                    case kCmpNotEqual:
                        r = cmp != 0;
                        break;
                    case kCmpGreaterOrEqual:
                        r = cmp >= 0;
                        break;
                    case kCmpLessOrEqual:
                        r = cmp <= 0;
                        break;
                }
            }
            acc = connector == kConnectorOr ? (acc || r) : (acc && r);
            connector = t.connector;
        }
        return acc;
    };

    // Where the scan starts: the current entry itself ("UC") or the one after it.
    bool from_end = false;  // backwards from the very end: no bound to start from
    std::string from_k;
    int64_t from_seq = 0;
    int64_t from_pos = 0;
    if (by_key) {
        if (c.where == Where::kOn) {
            from_k = c.k;
            // Without use_current the bound moves one sequence past the current entry. At the
            // sequence's extreme no further entry can exist, hence end of file.
            from_seq = d.use_current ? c.seq : (forward ? c.seq + 1 : c.seq - 1);
            if (!d.use_current && (c.seq == (forward ? INT64_MAX : INT64_MIN))) return kEndOfFile;
        } else if ((c.where == Where::kBeforeFirst) == forward) {
            from_k.clear();
            from_seq = INT64_MIN;
            from_end = !forward;
        } else {
            return kEndOfFile;
        }
    } else {
        // Positions are compared as numbers, so one past the current position bounds the scan in
        // either direction.
        from_pos = d.use_current ? c.pos : (forward ? c.pos + 1 : c.pos - 1);
    }

    std::vector<uint8_t> out(2);
    uint16_t count = 0;
    uint32_t rejects = 0;
    bool examined = false;
    Found last;
    st = kEndOfFile;
    // The seek and the scan share this read transaction so both see the same data. Every path
    // after it rolls it back.
    if (store.Begin(false) != kOk) return kIoError;
    if (from_end) {
        Found tail;
        bool hit = false;
        const int16_t ps = store.SeekEntry(kn, Seek::kLast, std::string(), &tail, &hit);
        if (ps != kOk || !hit) {
            store.Rollback();
            return ps != kOk ? ps : kEndOfFile;
        }
        from_k = tail.k;
        from_seq = tail.seq;
    }
    // Returning false stops the scan. `last` takes every examined row, rejected ones too, so the
    // cursor ends beyond the rejects as well.
    auto each = [&](Found& row) {
        examined = true;
        if (matches(row.data)) {
            const std::size_t at = out.size();
            out.resize(at + d.ExtractedLength());
            // Each block starts with the length of its field bytes (ExtractedLength less this
            // 6-byte header) and the record's position. Field bytes lying past the record's end
            // are written as zero.
            Put16(&out[at], static_cast<uint16_t>(d.ExtractedLength() - 6));
            Put32(&out[at + 2], static_cast<uint32_t>(row.pos));
            std::size_t w = at + 6;
            for (const ExtractField& fld : d.fields) {
                for (std::size_t i = 0; i < fld.length; ++i) {
                    const std::size_t src = static_cast<std::size_t>(fld.offset) + i;
                    out[w++] = src < row.data.size() ? Bytes(row.data)[src] : 0;
                }
            }
            ++count;
        } else {
            ++rejects;
        }
        last = std::move(row);
        if (count == d.max_records) {
            st = kOk;
            return false;
        }
        // A reject_count of 0 sets no limit on rejects.
        if (d.reject_count && rejects >= d.reject_count) {
            st = kRejectCountReached;
            return false;
        }
        return true;
    };
    const int16_t scan = by_key ? store.ScanEntries(kn, forward, from_k, from_seq, each)
                                : store.ScanRecords(forward, from_pos, each);
    // A storage failure replaces the status. A scan that runs out keeps kEndOfFile.
    if (scan != kOk) st = scan;
    store.Rollback();
    // End of file and a reached reject count still return whatever records were gathered.
    if (st != kOk && st != kEndOfFile && st != kRejectCountReached) return st;
    Put16(out.data(), count);
    std::memcpy(a.data, out.data(), out.size());
    *a.data_length = static_cast<uint32_t>(out.size());
    if (examined) {
        SetRecord(c, last.pos, last.data);
        if (by_key) {
            SetLogical(c, kn, last);
            ReturnKey(spec.keys[kn], last.data, a);
        } else {
            // After a Step, the logical currency is dropped and only the physical position holds.
            c.where = Where::kNone;
        }
    } else if (by_key && st == kEndOfFile) {
        // A keyed scan that found nothing leaves the cursor past the end it was heading for.
        c.where = forward ? Where::kAfterLast : Where::kBeforeFirst;
    }
    return st;
}

}  // namespace xfr::btrieve
