/*
 * Provides in-memory implementations of the transfer code's input line, the return's archives and
 * the field-mark file, using layouts read from the sample catalogue so that positions and field
 * numbers match the real records. FakeInput holds one fixed-length line. FakeArchives keeps, per
 * archive, a ClsRs work area bound to its own byte buffer and a map of stored records; each write
 * copies the work area into that map and appends a line to a log. Tests fill the input and the
 * stored records, run the code under test, then check the stored map, the log and FakeMarks' list
 * of marks in call order. FixedClock returns one fixed moment, so that stamps are predictable.
 */
#pragma once
// In-memory stand-ins for the input line, the return's archives and the
// forced-data file, built on the sample catalogue's layouts so that positions
// and field numbers are those of the real records. Field bytes live in real
// record objects, so the writes compare before they write and the
// numeric-text and upper-case switches act as in a run.
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/record_object.hpp"
#include "transfer/field_transfer.hpp"

namespace xfr::transfer::test {

// One field line of a layout file, read in this order: number, position, type code, length,
// decimals, bits and name.
struct LayoutField {
    int number = 0, position = 0, type = 0, length = 0, decimals = 0, bits = 0;
    std::string name;
};

// record_length sizes both the input line and the work-area buffer. Fields are keyed by field
// number.
struct Layout {
    int archive = 0;
    int record_length = 0;
    std::map<int, LayoutField> fields;
};

// Reads a layout of the sample catalogue ("760" or "TCO").
inline Layout LoadLayout(const std::string& catalogue, int archive) {
    char name[32];
    // The file name is the archive number zero-padded to four digits, so archive 88 reads
    // "0088.txt".
    std::snprintf(name, sizeof name, "%04d.txt", archive);
    const std::string path =
        std::string(XFR760_SOURCE_DIR) + "/sample/catalog/" + catalogue + "/layouts/" + name;
    std::ifstream in(path);
    // A missing layout throws, because a zero-length layout would produce empty buffers.
    if (!in) throw std::runtime_error("no layout " + path);
    Layout layout;
    layout.archive = archive;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        // A "table" line is scanned word by word for "reclen", whose next word is the record
        // length. Lines starting with any other word are skipped.
        if (word == "table") {
            while (s >> word)
                if (word == "reclen") s >> layout.record_length;
        } else if (word == "field") {
            LayoutField f;
            // Parsing stops at the first word that fails to convert, and the later members keep
            // their defaults. A repeated field number replaces the earlier entry.
            s >> f.number >> f.position >> f.type >> f.length >> f.decimals >> f.bits >> f.name;
            layout.fields[f.number] = f;
        }
    }
    return layout;
}

// Removes the offset band from a raw type code: 203 gives 3, 128 gives 28 and 58 gives 8. Exactly
// 50, 100 or 200 give 0, and codes below 50 are returned as they are.
inline int BaseType(int raw) {
    if (raw > 200) return raw - 200;
    if (raw > 100 && raw < 200) return raw - 100;
    if (raw > 50 && raw < 100) return raw - 50;
    if (raw == 50 || raw == 100 || raw == 200) return 0;
    return raw;
}

// One line of an input file. Fields are set by position; the rest is blank.
class FakeInput : public InputRecord {
  public:
    explicit FakeInput(Layout layout)
        : layout_(std::move(layout)), line_(static_cast<std::size_t>(layout_.record_length), ' ') {}
    int Archive() const override { return layout_.archive; }
    // Only ASCII a to z are upper-cased; all other bytes pass through unchanged.
    std::string Text(int iPrg, int iLen) const override {
        std::string t = TextAsWritten(iPrg, iLen);
        for (char& c : t)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return t;
    }
    std::string TextAsWritten(int iPrg, int iLen) const override {
        // Positions are twice the byte offset, so position 130 reads from byte 65. A read running
        // past the end is padded with blanks by the resize, and NUL bytes read as blanks.
        std::string t =
            line_.substr(static_cast<std::size_t>(iPrg / 2), static_cast<std::size_t>(iLen));
        t.resize(static_cast<std::size_t>(iLen), ' ');
        for (char& c : t)
            if (c == '\0') c = ' ';
        return t;
    }
    SourceField Field(int number) const override {
        const auto it = layout_.fields.find(number);
        // An unknown field number yields a default SourceField.
        if (it == layout_.fields.end()) return {};
        return {it->second.type, it->second.bits};
    }
    // Writes text at a position, padded with blanks (left) to `len` when given.
    void Set(int iPrg, const std::string& text) {
        // Overwrites text.size() bytes. A text running past the end of the line lengthens the
        // line.
        line_.replace(static_cast<std::size_t>(iPrg / 2), text.size(), text);
    }
    void SetRight(int iPrg, int len, const std::string& text) {
        // text must be no longer than len. For example, len 12 with "123" writes nine blanks and
        // then "123".
        Set(iPrg, std::string(static_cast<std::size_t>(len) - text.size(), ' ') + text);
    }
    const Layout& layout() const { return layout_; }
    std::string& line() { return line_; }

  private:
    Layout layout_;
    std::string line_;
};

// The return's archives: a work area (a record object on its own bytes) and
// a stored record per archive.
class FakeArchives : public ReturnArchives {
  public:
    // Areas are held by unique_ptr in areas_, so an Area, its buffer and the rs bound to it keep
    // their addresses once added.
    struct Area {
        Layout layout;
        std::vector<char> bytes;
        archive::ClsRs rs;
    };

    // Adds an archive from the sample catalogue "760" (or "TCO" for the
    // work area of an input layout).
    void Add(int archive, const std::string& catalogue = "760") {
        auto area = std::make_unique<Area>();
        area->layout = LoadLayout(catalogue, archive);
        // The buffer starts as record_length NUL bytes, and rs is bound to it, so field writes
        // land in bytes.
        area->bytes.assign(static_cast<std::size_t>(area->layout.record_length), '\0');
        area->rs.Init(area->bytes.data(), area->layout.record_length, archive,
                      static_cast<int>(area->layout.fields.size()), 0, 1);
        area->rs.SetUcaseString(true);
        area->rs.SetNoWriteZero(true);
        // Allowed values for (archive, field) are stored as one string of fixed-width entries of
        // len characters. A value equal to an entry is kept; otherwise it becomes the first entry.
        // With no entry registered, any value passes. For example, with "0102" and len 2, "02" is
        // kept and "05" becomes "01".
        area->rs.SetComboCheck([this](int a, int f, int len, const std::string& v) {
            const auto it = combos.find({a, f});
            if (it == combos.end()) return v;
            for (std::size_t i = 0; i + static_cast<std::size_t>(len) <= it->second.size();
                 i += static_cast<std::size_t>(len))
                if (it->second.compare(i, static_cast<std::size_t>(len), v) == 0) return v;
            return it->second.substr(0, static_cast<std::size_t>(len));
        });
        areas_[archive] = std::move(area);
    }
    // at throws std::out_of_range for an archive that was never added.
    archive::ClsRs& Rs(int archive) { return areas_.at(archive)->rs; }
    const Layout& LayoutOf(int archive) { return areas_.at(archive)->layout; }

    // Stores a record as if it were in the archive (found by key 1).
    void Store(int archive, std::string record) { stored[archive] = std::move(record); }
    // A stored record with a text at a position.
    void StoreText(int archive, int iPrg, const std::string& text) {
        // Starts from the record already stored, or from an all-NUL record of the layout's length,
        // so that several texts can be stored into one record.
        std::string rec =
            stored.count(archive)
                ? stored[archive]
                : std::string(static_cast<std::size_t>(LayoutOf(archive).record_length), '\0');
        rec.replace(static_cast<std::size_t>(iPrg / 2), text.size(), text);
        stored[archive] = rec;
    }
    // Loads the work area directly (records that the run has read already).
    void Load(int archive) { Rs(archive).SetValue(stored.count(archive) ? stored[archive] : ""); }

    // Resets are logged, so tests can check where they fall among the writes. Both flags are
    // cleared.
    void ResetArea(int archive) override {
        log.push_back("reset " + std::to_string(archive));
        Rs(archive).SetValue("");
        Rs(archive).SetAreaUpd(false);
        Rs(archive).SetAreaIns(false);
    }
    bool ReadKey1(int archive) override {
        auto& rs = Rs(archive);
        const auto it = stored.find(archive);
        // On a miss the area is filled with NULs of the table length and false is returned, so the
        // caller sees a blank record rather than the previous contents.
        if (it == stored.end()) {
            rs.SetValue(std::string(static_cast<std::size_t>(rs.LenTable()), '\0'));
            return false;
        }
        rs.SetValue(it->second);
        return true;
    }
    std::string Record(int archive) override { return Rs(archive).Value(); }
    // Images are kept per archive and only recorded here; nothing else in this class reads them.
    void KeepImage(int archive) override { images[archive] = Record(archive); }
    void DropImage(int archive) override { images.erase(archive); }
    // Reports the area's update flag. A merge request is only logged.
    bool Changed(int archive, bool merge_forced) override {
        if (merge_forced) log.push_back("merge " + std::to_string(archive));
        return Rs(archive).AreaUpd();
    }
    void Insert(int archive) override {
        // An archive that has had NewRow collects each inserted row in rows instead of stored. The
        // flag is cleared after each row. row_archives is never emptied, so once an archive has
        // had NewRow, every later Insert of it goes to rows.
        if (row_archives.count(archive)) {
            log.push_back("insert row " + std::to_string(archive));
            rows[archive].push_back(Rs(archive).Value());
            Rs(archive).SetAreaUpd(false);
            return;
        }
        Write("insert", archive);
    }
    // A row: a blank record (the key is the access layer's business);
    // inserted rows collect in `rows`.
    void NewRow(int archive) override {
        log.push_back("new row " + std::to_string(archive));
        row_archives.insert(archive);
        Rs(archive).SetValue(std::string(static_cast<std::size_t>(Rs(archive).LenTable()), '\0'));
        Rs(archive).SetAreaUpd(false);
    }
    void Update(int archive) override { Write("update", archive); }

    std::string Text(int archive, int iPrg, int iLen) override {
        return Rs(archive).CampoString(iPrg, iLen, false);
    }
    void SetText(int archive, int iPrg, int iLen, bool bNumAscii, std::string value) override {
        Rs(archive).SetCampoString(iPrg, iLen, bNumAscii, value);
    }
    int16_t Integer(int archive, int iPrg) override { return Rs(archive).CampoInteger(iPrg); }
    void SetInteger(int archive, int iPrg, int16_t value) override {
        Rs(archive).SetCampoInteger(iPrg, value);
    }
    void SetDouble(int archive, int iPrg, int iDec, bool all, double value) override {
        Rs(archive).SetCampoDouble(iPrg, iDec, all, value);
    }
    void SetDate(int archive, int iPrg, int iLen, std::string value) override {
        Rs(archive).SetCampoDate(iPrg, iLen, value);
    }
    void SetComboInteger(int archive, int iIp, int iPrg, int16_t value) override {
        Rs(archive).SetCampoComboInteger(iIp, iPrg, value);
    }
    void SetComboString(int archive, int iIp, int iPrg, int iLen, bool num,
                        std::string value) override {
        Rs(archive).SetCampoComboString(iIp, iPrg, iLen, num, value);
    }
    // Type 6 is read as an integer, types 8 and 28 as doubles (28 passing true as the third
    // argument), and other types as text of the field's length with value left as is. A numeric
    // value gets a text form only when it is not zero, so a zero reads as empty text.
    FieldReading ReadField(int archive, int field) override {
        const LayoutField& f = LayoutOf(archive).fields.at(field);
        auto& rs = Rs(archive);
        FieldReading r;
        switch (BaseType(f.type)) {
            case 6:
                r.value = rs.CampoInteger(f.position);
                break;
            case 8:
            case 28:
                r.value = rs.CampoDouble(f.position, f.decimals, BaseType(f.type) == 28);
                break;
            default: {
                std::string t = rs.GetDato(f.position, 1, f.length);
                r.text = t;
                return r;
            }
        }
        if (r.value != 0) {
            std::ostringstream s;
            s << r.value;
            r.text = s.str();
        }
        return r;
    }
    void WriteFieldText(int archive, int field, const std::string& text) override {
        const LayoutField& f = LayoutOf(archive).fields.at(field);
        std::string v = text;
        Rs(archive).SetCampoString(f.position, f.length, false, v);
    }
    // The archive list is kept for WriteDocument. A new document resets each area and fills it
    // with NULs; an existing one reads each area by key 1.
    void PrepareDocument(const std::vector<int>& archives) override {
        document = archives;
        for (int a : archives) {
            if (new_document) {
                ResetArea(a);
                Rs(a).SetValue(std::string(static_cast<std::size_t>(Rs(a).LenTable()), '\0'));
            } else {
                ReadKey1(a);
            }
        }
    }
    void WriteDocument(bool merge_forced) override {
        bool any = new_document;
        // Changed is called before the ||, so every area is asked, and every merge logged, even
        // after one change is found.
        for (int a : document) any = Changed(a, merge_forced) || any;
        if (!any) return;
        // A new document inserts every archive except 1, which is updated; an existing document
        // updates all of them.
        for (int a : document) Write(new_document && a != 1 ? "insert" : "update", a);
    }

    // Reading helpers of the tests: the stored record's fields.
    double StoredDouble(int archive, int iPrg, int dec = 3) {
        archive::ClsRs rs;
        std::string rec = stored.at(archive);
        std::vector<char> bytes(rec.begin(), rec.end());
        rs.Init(bytes.data(), static_cast<int>(bytes.size()), archive, 0, 0, 1);
        return rs.CampoDouble(iPrg, dec, true);
    }
    int16_t StoredInteger(int archive, int iPrg) {
        const std::string& rec = stored.at(archive);
        int16_t v = 0;
        // Copies two raw bytes in host byte order from byte iPrg / 2.
        std::memcpy(&v, rec.data() + iPrg / 2, 2);
        return v;
    }
    std::string StoredText(int archive, int iPrg, int len) {
        std::string t = stored.at(archive).substr(static_cast<std::size_t>(iPrg / 2),
                                                  static_cast<std::size_t>(len));
        for (char& c : t)
            if (c == '\0') c = ' ';
        return t;
    }

    std::map<int, std::string> stored;
    std::map<int, std::vector<std::string>> rows;
    std::set<int> row_archives;
    std::map<int, std::string> images;
    // Keyed by (archive, field); used by the combo check installed in Add.
    std::map<std::pair<int, int>, std::string> combos;  // allowed values, concatenated
    // Entries such as "insert 29", "update 88", "reset 1", "new row 5" or "merge 5", in call
    // order.
    std::vector<std::string> log;
    std::vector<int> document;
    bool new_document = true;

  private:
    // Stores the area's bytes and clears both flags, so Changed reports false until the area is
    // modified again.
    void Write(const char* what, int archive) {
        log.push_back(std::string(what) + " " + std::to_string(archive));
        stored[archive] = Rs(archive).Value();
        Rs(archive).SetAreaUpd(false);
        Rs(archive).SetAreaIns(false);
    }
    std::map<int, std::unique_ptr<Area>> areas_;
};

// The forced-data file: the marks in call order.
class FakeMarks : public FieldMarks {
  public:
    // Marks are appended in call order, duplicates included.
    void Record(int archive, int field, const std::string& value) override {
        marks.push_back({archive, field, value});
    }
    struct Mark {
        int archive, field;
        std::string value;
    };
    // Field numbers marked for one archive, in call order, duplicates kept.
    std::vector<int> Fields(int archive) const {
        std::vector<int> out;
        for (const auto& m : marks)
            if (m.archive == archive) out.push_back(m.field);
        return out;
    }
    std::vector<Mark> marks;
};

inline Clock FixedClock() {
    // Every call returns the same local time, so stamps written by a run can be compared to fixed
    // text.
    return [] { return LocalTime{2020, 3, 7, 9, 5, 1}; };
}

}  // namespace xfr::transfer::test
