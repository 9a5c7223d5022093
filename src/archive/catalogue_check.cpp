// Consistency checks of catalogue sources: what the loader and the archive
// layer take for granted about the catalogue data.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "archive/catalogue_source.hpp"
#include "platform/codepage.hpp"

namespace xfr::archive {
namespace {

// Builds the "origin:line: " prefix that every message about a layout starts with, so each report
// points back to the source line it came from.
std::string Where(const SourceTable& t, int line) {
    return t.origin + ":" + std::to_string(line) + ": ";
}

// Gives the decimal number after the word "layout": for 42 it gives "layout 42".
std::string LayoutName(int n) {
    std::string s = std::to_string(n);
    return "layout " + s;
}

// Appends one message to `out` for each problem found in one layout of catalogue `catalogue`. It
// checks the number range, the record length, field numbering, per-field ranges and fixed widths,
// overlaps, and the back-to-back rule for stored layouts. Only the numbering check and the
// back-to-back check stop at their first break.
void CheckLayout(const SourceTable& t, const std::string& catalogue,
                 std::vector<std::string>& out) {
    const std::string here = LayoutName(t.number) + " (" + catalogue + ")";
    // The field index has kFieldIndexSlots (999) pairs of first entry and count, so a layout
    // numbered outside 1-999 has no slot.
    if (t.number < 1 || t.number > kFieldIndexSlots) {
        out.push_back(Where(t, t.line) + here + ": number outside 1-999");
    }
    if (t.record_length <= 0) out.push_back(Where(t, t.line) + here + ": no record length");
    // Sorts pointers rather than the fields themselves, so t.fields keeps its source order and the
    // same pointers can be reused for the position sort below.
    std::vector<const SourceField*> fields;
    for (const auto& f : t.fields) fields.push_back(&f);
    std::sort(fields.begin(), fields.end(),
              [](const SourceField* a, const SourceField* b) { return a->number < b->number; });
    // Numbers run from 1 without gaps: field n is entry n of the layout.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const SourceField& f = *fields[i];
        // Field at sorted index i must be number i+1. For numbers 1, 2, 4, index 2 expects 3 and
        // sees 4, giving "field 4 follows field 2". For numbers 1, 2, 2, index 2 sees the same
        // number as its neighbour and reports it as defined twice.
        if (f.number != static_cast<int>(i) + 1) {
            if (i > 0 && fields[i - 1]->number == f.number) {
                out.push_back(Where(t, f.line) + here + ": field " + std::to_string(f.number) +
                              " defined twice");
            } else {
                out.push_back(Where(t, f.line) + here + ": field " + std::to_string(f.number) +
                              " follows field " + std::to_string(i) +
                              " (fields are numbered from 1 without gaps)");
            }
            // Only the first break is reported: after it every later index is off by one, so each
            // following field would be flagged too.
            break;
        }
    }
    // The per-field checks run over every field, even when the numbering check failed.
    for (const SourceField* f : fields) {
        const std::string fh = Where(t, f->line) + here + ": field " + std::to_string(f->number);
        // Position is iPrg, twice the 0-based record offset, so it must be even and non-negative:
        // position 10 is offset 5, the field's first byte is 6.
        if (f->position < 0 || f->position % 2 != 0) {
            out.push_back(fh + ": position " + std::to_string(f->position) +
                          " is not twice a byte offset");
        }
        if (f->length < 0 || f->length > 255) out.push_back(fh + ": length outside 0-255");
        if (f->type < 0 || f->type > 255) out.push_back(fh + ": type code outside 0-255");
        // Only the two applicability bits exist: 1 for companies, 2 for entities.
        if (f->bits < 0 || f->bits > 3) out.push_back(fh + ": applicability bits outside 0-3");
        // End check in whole bytes: position 20 with length 5 covers offsets 10-14, reported as
        // bytes 11-15, which fails for a 14-byte record.
        if (f->position / 2 + f->length > t.record_length) {
            out.push_back(fh + ": bytes " + std::to_string(f->position / 2 + 1) + "-" +
                          std::to_string(f->position / 2 + f->length) + " lie beyond the record (" +
                          std::to_string(t.record_length) + " bytes)");
        }
        // BaseTypeCode strips the 50/100/200 offset, so raw 56 and 106 are both checked as base 6.
        // Base 6 needs 2 bytes, 7 and 9 need 4, 8 and 28 need 8; every other base (fixed 0) takes
        // any length.
        const int base = BaseTypeCode(f->type);
        const int fixed = base == 6                   ? 2
                          : (base == 7 || base == 9)  ? 4
                          : (base == 8 || base == 28) ? 8
                                                      : 0;
        if (fixed != 0 && f->length != fixed) {
            out.push_back(fh + ": type " + std::to_string(f->type) + " takes " +
                          std::to_string(fixed) + " bytes, not " + std::to_string(f->length));
        }
    }
    // Overlaps, by byte ranges; zero-length fields occupy nothing.
    std::vector<const SourceField*> by_pos = fields;
    // Ties on position are ordered by number, so the sweep and its messages come out the same on
    // every run.
    std::sort(by_pos.begin(), by_pos.end(), [](const SourceField* a, const SourceField* b) {
        return a->position != b->position ? a->position < b->position : a->number < b->number;
    });
    const SourceField* reach = nullptr;  // the field that ends furthest so far
    // Sweep over fields in position order: `reach` is the field ending furthest so far, and a
    // field starting before that end overlaps it. Field 1 at position 0 with length 10 ends at
    // byte 10; field 2 at position 8 starts at offset 4, before 10, so it overlaps field 1. A
    // field flagged `overlap` on either side is exempt, and only the furthest-reaching field is
    // named.
    for (const SourceField* f : by_pos) {
        // Zero- or negative-length fields are never compared and never become `reach`.
        if (f->length <= 0) continue;
        if (reach != nullptr && f->position / 2 < reach->position / 2 + reach->length &&
            !f->overlap && !reach->overlap) {
            out.push_back(Where(t, f->line) + here + ": field " + std::to_string(f->number) +
                          " (bytes " + std::to_string(f->position / 2 + 1) + "-" +
                          std::to_string(f->position / 2 + f->length) + ") overlaps field " +
                          std::to_string(reach->number) + " (bytes " +
                          std::to_string(reach->position / 2 + 1) + "-" +
                          std::to_string(reach->position / 2 + reach->length) + ")");
        }
        // Reach only moves forward, so a short field nested inside a long one does not hide a
        // later overlap with the long field.
        if (reach == nullptr || f->position / 2 + f->length > reach->position / 2 + reach->length) {
            reach = f;
        }
    }
    // A stored layout's fields lie back to back in number order: the text
    // clean-up before an insert walks them that way from the first byte.
    if (t.file != 0) {
        // `offset` is the 0-based byte where the next field must start. With lengths 3 and 5,
        // field 2 must be at offset 3 (position 6) and field 3 at offset 8 (position 16).
        int offset = 0;
        for (const SourceField* f : fields) {
            if (f->position / 2 != offset) {
                out.push_back(Where(t, f->line) + here + ": field " + std::to_string(f->number) +
                              " starts at byte " + std::to_string(f->position / 2 + 1) +
                              " but the fields before it end at byte " + std::to_string(offset) +
                              " (fields of a stored layout lie back to back)");
                // One gap is reported per layout, since every later field's expected start would
                // differ as well.
                break;
            }
            // Negative lengths count as 0 here; they were already reported by the length check.
            offset += std::max(0, f->length);
        }
    }
}

}  // namespace

// Runs every check over all catalogues and gives the messages as text lines; an empty result means
// nothing was found. Layouts and files are collected across catalogues first, then
// cross-references, then keys, segments and lists per catalogue, then the program's requirements,
// data rows and messages.
std::vector<std::string> CheckCatalogueSource(const CatalogueSource& source) {
    std::vector<std::string> out;
    // Layout numbers are checked across both catalogues: the loader merges them, and a layout
    // defined twice stops the load.
    std::map<int, std::string> layout_origin;
    std::map<int, const SourceTable*> tables;
    std::map<int, std::pair<const SourceFile*, std::string>> files;

    for (const SourceCatalogue& c : source.catalogues) {
        for (const SourceTable& t : c.tables) {
            // The first definition wins. A repeat is reported with both origins and is skipped, so
            // it is neither stored in `tables` nor checked itself.
            auto [it, fresh] = layout_origin.emplace(t.number, t.origin);
            if (!fresh) {
                out.push_back(Where(t, t.line) + LayoutName(t.number) + " is defined twice: in " +
                              it->second + " and in " + t.origin);
                continue;
            }
            tables[t.number] = &t;
            CheckLayout(t, c.name, out);
        }
        for (const SourceFile& f : c.files) {
            // Unlike layouts, a repeated file number is reported but still gets its other checks;
            // the map keeps the first definition and its catalogue name.
            auto [it, fresh] = files.emplace(f.d.number, std::make_pair(&f, c.name));
            if (!fresh) {
                out.push_back(c.name + "/files.txt:" + std::to_string(f.line) + ": file " +
                              std::to_string(f.d.number) + " is defined twice");
            }
            // The FIL_ record holds the file number in three digits (bytes 1-3).
            if (f.d.number < 1 || f.d.number > 999) {
                out.push_back(c.name + "/files.txt:" + std::to_string(f.line) + ": file number " +
                              std::to_string(f.d.number) + " outside 1-999");
            }
            // The name fills bytes 6-17 of the FIL_ record, hence at most 12 characters.
            if (f.d.name.empty() || f.d.name.size() > 12) {
                out.push_back(c.name + "/files.txt:" + std::to_string(f.line) + ": file " +
                              std::to_string(f.d.number) + ": name of 1 to 12 characters needed");
            }
        }
    }

    // These cross-references run after both catalogues are collected, so a layout may name a file
    // or parent from the other catalogue.
    for (const auto& [number, t] : tables) {
        const std::string here = Where(*t, t->line) + LayoutName(number);
        if (t->file != 0) {
            auto f = files.find(t->file);
            if (f == files.end()) {
                out.push_back(here + ": file " + std::to_string(t->file) + " is not defined");
            } else if (f->second.first->d.record_length < t->record_length &&
                       f->second.first->d.variable != 'Y') {
                out.push_back(here + ": record length " + std::to_string(t->record_length) +
                              " exceeds the record length of file " + std::to_string(t->file) +
                              " (" + std::to_string(f->second.first->d.record_length) + ")");
            }
        }
        // Parent 0 means the layout has no parent.
        if (t->parent != 0 && tables.find(t->parent) == tables.end()) {
            out.push_back(here + ": parent " + std::to_string(t->parent) + " is not defined");
        }
    }

    // Keys: numbered from 1 per file, segments from 1 per key, totals right,
    // every segment inside the record of its file and of each layout stored there.
    for (const SourceCatalogue& c : source.catalogues) {
        // Groups segments by (file, key) in source order, so each key can be matched with its own
        // segments.
        const std::string kf = c.name + "/keys.txt:";
        std::map<std::pair<int, int>, std::vector<const SourceSegment*>> segs;
        for (const SourceSegment& s : c.segments) segs[{s.file, s.key}].push_back(&s);
        std::map<int, int> key_count;
        for (const SourceKey& k : c.keys) {
            ++key_count[k.file];
            // Keys of each file must come in order from 1. key_count is the running count for the
            // file, so keys 1, 3 give "key 3 follows key 1".
            if (k.key != key_count[k.file]) {
                out.push_back(kf + std::to_string(k.line) + ": key " + std::to_string(k.key) +
                              " of file " + std::to_string(k.file) + " follows key " +
                              std::to_string(key_count[k.file] - 1));
            }
            auto it = segs.find({k.file, k.key});
            // Count and byte sum are rebuilt from the segment lines and must match the key line.
            // Segments of 4 and 6 bytes need a key line saying 2 segments, 10 bytes.
            int n = 0, len = 0;
            if (it != segs.end()) {
                for (const SourceSegment* s : it->second) {
                    ++n;
                    len += s->length;
                    if (s->segment != n) {
                        out.push_back(kf + std::to_string(s->line) + ": segment " +
                                      std::to_string(s->segment) + " of key " +
                                      std::to_string(k.key) + " of file " + std::to_string(k.file) +
                                      " follows segment " + std::to_string(n - 1));
                    }
                }
            }
            if (n != k.segments || len != k.length) {
                out.push_back(kf + std::to_string(k.line) + ": key " + std::to_string(k.key) +
                              " of file " + std::to_string(k.file) + " says " +
                              std::to_string(k.segments) + " segments, " +
                              std::to_string(k.length) + " bytes; its segments make " +
                              std::to_string(n) + " segments, " + std::to_string(len) + " bytes");
            }
            // The file may come from either catalogue.
            if (!files.count(k.file)) {
                out.push_back(kf + std::to_string(k.line) + ": file " + std::to_string(k.file) +
                              " is not defined");
            }
        }
        for (const SourceSegment& s : c.segments) {
            bool has_key = false;
            // A segment's key line must be in the same catalogue; this is a linear scan of the
            // keys for each segment.
            for (const SourceKey& k : c.keys) has_key |= k.file == s.file && k.key == s.key;
            const std::string sh = kf + std::to_string(s.line) + ": segment " +
                                   std::to_string(s.segment) + " of key " + std::to_string(s.key) +
                                   " of file " + std::to_string(s.file);
            if (!has_key) out.push_back(sh + " has no key line");
            // Segment positions are 1-based: position 5 with length 4 covers bytes 5-8, so `last`
            // is 8.
            const int last = s.position + s.length - 1;
            auto f = files.find(s.file);
            if (s.position < 1 || s.length < 1) {
                out.push_back(sh + ": position and length must be positive");
            } else if (f != files.end() && last > f->second.first->d.record_length) {
                out.push_back(sh + ": bytes " + std::to_string(s.position) + "-" +
                              std::to_string(last) + " lie beyond the record of the file (" +
                              std::to_string(f->second.first->d.record_length) + " bytes)");
            }
            // The segment must also fit every layout stored in its file, not only the file's own
            // record length.
            for (const auto& [number, t] : tables) {
                // The position guard keeps a segment already reported as non-positive from also
                // being reported against each layout.
                if (t->file == s.file && s.position >= 1 && last > t->record_length) {
                    out.push_back(sh + ": bytes " + std::to_string(s.position) + "-" +
                                  std::to_string(last) + " lie beyond the record of layout " +
                                  std::to_string(number) + " (" + std::to_string(t->record_length) +
                                  " bytes)");
                }
            }
        }
        // The files.txt key total is compared with the keys this catalogue's keys.txt gives for
        // that file.
        for (const auto& [file, count] : key_count) {
            auto f = files.find(file);
            if (f != files.end() && f->second.first->d.key_count != count) {
                out.push_back(c.name + "/files.txt:" + std::to_string(f->second.first->line) +
                              ": file " + std::to_string(file) + " says " +
                              std::to_string(f->second.first->d.key_count) +
                              " keys, keys.txt has " + std::to_string(count));
            }
        }
        for (const auto& [number, entry] : files) {
            // Only files this catalogue itself defines are checked for having at least one key
            // line.
            if (entry.second == c.name && !key_count.count(number)) {
                out.push_back(c.name + "/files.txt:" + std::to_string(entry.first->line) +
                              ": file " + std::to_string(number) + " has no keys");
            }
        }

        // Lists: on a field of that length, values that fit.
        std::set<std::pair<int, int>> seen;
        // A list is keyed by (table, field), and each pair may appear once per catalogue.
        for (const SourceCombo& sc : c.combos) {
            const std::string ch = c.name + "/combos.txt:" + std::to_string(sc.line) + ": list " +
                                   std::to_string(sc.table) + "." + std::to_string(sc.field);
            if (!seen.insert({sc.table, sc.field}).second) out.push_back(ch + " is defined twice");
            auto t = tables.find(sc.table);
            const SourceField* field = nullptr;
            if (t != tables.end()) {
                for (const auto& f : t->second->fields) {
                    if (f.number == sc.field) field = &f;
                }
            }
            if (field == nullptr) {
                out.push_back(ch + ": no such field");
                continue;
            }
            // The list's len and type must agree with its field; types are compared by base code,
            // so offsets of 50, 100 or 200 do not matter.
            if (field->length != sc.length) {
                out.push_back(ch + ": len " + std::to_string(sc.length) + " but the field has " +
                              std::to_string(field->length) + " bytes");
            }
            const int base = BaseTypeCode(sc.type);
            if (BaseTypeCode(field->type) != base) {
                out.push_back(ch + ": type " + std::to_string(sc.type) +
                              " but the field has type " + std::to_string(field->type));
            }
            if (sc.values.empty()) out.push_back(ch + ": no values");
            for (const std::string& v : sc.values) {
                // Values of base types 6 and 9 are not length-checked. For the others, a value
                // longer than len in std::string bytes is reported.
                if (base != 6 && base != 9 && static_cast<int>(v.size()) > sc.length) {
                    out.push_back(ch + ": value \"" + v + "\" is longer than the field");
                }
            }
        }
    }

    // The places the program addresses.
    for (const SourceRequirement& q : source.requirements) {
        // Each requirement is either a key (q.key >= 0) or a field place in a layout; a value of
        // -1 in any criterion means it is not checked.
        const std::string qh = q.origin + ":" + std::to_string(q.line) + ": ";
        if (q.key >= 0) {
            // Keys are searched in every catalogue, and the last match found is the one whose
            // length is compared.
            const SourceKey* found = nullptr;
            for (const SourceCatalogue& c : source.catalogues) {
                for (const SourceKey& k : c.keys) {
                    if (k.file == q.table && k.key == q.key) found = &k;
                }
            }
            if (found == nullptr) {
                out.push_back(qh + "file " + std::to_string(q.table) + " has no key " +
                              std::to_string(q.key));
            } else if (q.key_length >= 0 && found->length != q.key_length) {
                out.push_back(qh + "key " + std::to_string(q.key) + " of file " +
                              std::to_string(q.table) + " is " + std::to_string(found->length) +
                              " bytes, not " + std::to_string(q.key_length));
            }
            continue;
        }
        auto t = tables.find(q.table);
        if (t == tables.end()) {
            out.push_back(qh + LayoutName(q.table) + " is not defined");
            continue;
        }
        const SourceField* hit = nullptr;
        for (const SourceField& f : t->second->fields) {
            // The first field matching both position and number is taken. When a position is
            // given, a zero-length field at that position is passed over in favour of one with
            // bytes.
            if (q.position >= 0 && f.position != q.position) continue;
            if (q.field >= 0 && f.number != q.field) continue;
            if (q.position >= 0 && f.length == 0) continue;
            hit = &f;
            break;
        }
        std::string what = LayoutName(q.table);
        if (q.position >= 0) what += " position " + std::to_string(q.position);
        if (q.field >= 0) what += " field " + std::to_string(q.field);
        if (hit == nullptr) {
            out.push_back(qh + what + ": no such field");
            continue;
        }
        if (q.length >= 0 && hit->length != q.length) {
            out.push_back(qh + what + ": field " + std::to_string(hit->number) + " is " +
                          std::to_string(hit->length) + " bytes, not " + std::to_string(q.length));
        }
        // The kind named by the requirement is tested against the field's raw type code through
        // FieldIsOfKind.
        if (!FieldIsOfKind(hit->type, q.kind)) {
            out.push_back(qh + what + ": field " + std::to_string(hit->number) + " has type " +
                          std::to_string(hit->type) + ", not " + q.kind);
        }
        // Position is halved back to a byte offset and a missing length counts as 0: position 40
        // with length 6 ends at byte 26, beyond a 25-byte record.
        if (q.position >= 0 && q.position / 2 + std::max(0, q.length) > t->second->record_length) {
            out.push_back(qh + what + ": beyond the record");
        }
    }

    // The records of layouts stored in a file: the layout stored in a file of
    // the same catalogue, one value per field, each a text that fits.
    for (const SourceCatalogue& c : source.catalogues) {
        for (const SourceData& d : c.data) {
            const SourceTable* t = nullptr;
            // Data is matched only with layouts of its own catalogue, and the last layout with
            // that number is the one used.
            for (const SourceTable& table : c.tables)
                if (table.number == d.table) t = &table;
            // File 0 marks a layout that is not stored in any file, so it can hold no records.
            if (!t || t->file == 0) {
                out.push_back(d.origin + ": " + LayoutName(d.table) +
                              " is not stored in a file of catalogue " + c.name);
                continue;
            }
            std::vector<const SourceField*> fields;
            for (const auto& f : t->fields) fields.push_back(&f);
            std::sort(fields.begin(), fields.end(), [](const SourceField* a, const SourceField* b) {
                return a->number < b->number;
            });
            // Each row must give exactly one value per field, in field-number order.
            for (std::size_t r = 0; r < d.rows.size(); ++r) {
                const std::string here = d.origin + ":" + std::to_string(d.lines[r]) + ": ";
                if (d.rows[r].size() != fields.size()) {
                    out.push_back(here + std::to_string(d.rows[r].size()) + " values, " +
                                  LayoutName(d.table) + " has " + std::to_string(fields.size()) +
                                  " fields");
                    continue;
                }
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    const int base = BaseTypeCode(fields[i]->type);
                    // Only base types 1, 2 and 4 accept these values. Length is measured after
                    // platform::Utf8ToCp1252, in bytes of the converted text rather than of the
                    // UTF-8 source.
                    if ((base != 1 && base != 2 && base != 4) ||
                        platform::Utf8ToCp1252(d.rows[r][i]).size() >
                            static_cast<std::size_t>(std::max(0, fields[i]->length))) {
                        out.push_back(here + "field " + std::to_string(fields[i]->number) + " \"" +
                                      d.rows[r][i] + "\" is not a text of at most " +
                                      std::to_string(fields[i]->length) + " characters");
                    }
                }
            }
        }
    }

    // Message ids must be unique across the whole message source, and each message needs text.
    std::set<int32_t> ids;
    for (const SourceMessage& m : source.messages) {
        if (!ids.insert(m.id).second) {
            out.push_back("messages.txt:" + std::to_string(m.line) + ": message " +
                          std::to_string(m.id) + " is defined twice");
        }
        if (m.text.empty()) {
            out.push_back("messages.txt:" + std::to_string(m.line) + ": message " +
                          std::to_string(m.id) + " has no text");
        }
    }
    return out;
}

}  // namespace xfr::archive
