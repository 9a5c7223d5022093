#pragma once
// The row checks of the section tests. A section's test writes down, column
// by column of the input line, where the column's value must land: the
// target archive, the target position and the kind of field. Those tables
// are written by hand from the section's rule list, never taken from the
// section's rule tables, so a rule row that writes to a wrong place fails.
//
// Each column gets a case of its own: the line holds that column alone, with
// a value told apart from every other column's, the section runs on a new
// return, and the value must be found at the expected place. The case runs
// twice with two different values; the two written records may differ only
// inside the expected field, so a value that also lands elsewhere fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/record_object.hpp"
#include "transfer/fakes.hpp"
#include "transfer/rule_engine.hpp"

namespace xfr::transfer::test {

// What a column holds and how its target stores it.
enum class Kind : uint8_t {
    Amount,   // numeric text -> a double
    Text,     // text -> the same text
    Digits,   // a text of digits -> the same text
    Code,     // a number -> the number with leading zeros, as long as the input
    Check,    // "x" -> "X"
    Integer,  // a number -> a 16-bit integer
};

// One input column and the place its value must land.
struct ExpectedRow {
    int field = 0;  // source field number (0: not given)
    int src = 0;    // input position
    int len = 0;    // input length
    Kind kind = Kind::Amount;
    int archive = 0;   // target archive
    int dst = 0;       // target position
    int dstLen = 0;    // target length of texts (0: the input length)
    int alsoDst = -1;  // a further place that follows from the value (a looked-up name)
    int alsoLen = 0;
};

using ExpectedRows = std::vector<ExpectedRow>;

inline ExpectedRow Column(int src, int len, Kind kind, int archive, int dst, int dstLen = 0) {
    return ExpectedRow{0, src, len, kind, archive, dst, dstLen, -1, 0};
}

// Consecutive input fields from `field` at `from`, `len` characters each (the
// input position advances by twice the length), to the targets in order.
inline ExpectedRows Consecutive(int field, int from, int len, Kind kind, int archive,
                                std::initializer_list<int> targets) {
    ExpectedRows out;
    int k = 0;
    for (int t : targets) {
        ExpectedRow r = Column(from + 2 * len * k, len, kind, archive, t);
        r.field = field + k;
        out.push_back(r);
        ++k;
    }
    return out;
}

// Amounts of `len` characters, input position to target position.
inline ExpectedRows AmountsTo(int archive, std::initializer_list<std::pair<int, int>> columns,
                              int len = 12) {
    ExpectedRows out;
    for (const auto& [src, dst] : columns)
        out.push_back(Column(src, len, Kind::Amount, archive, dst));
    return out;
}

inline ExpectedRows JoinRows(std::initializer_list<ExpectedRows> parts) {
    ExpectedRows out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The value of case `n` (`variant` 0 or 1 gives two different values of one
// column): the input text and what the target must hold.
struct RowValue {
    std::string input;
    std::string text;   // texts, codes, check-boxes
    double number = 0;  // amounts, integers
};

inline RowValue RowValueFor(const ExpectedRow& r, int n, int variant = 0) {
    RowValue v;
    const auto len = static_cast<std::size_t>(r.len);
    switch (r.kind) {
        case Kind::Amount: {
            // Whole amounts that fit the shortest inputs (4 characters).
            v.number = 1000 + (n * 2 + variant) % 8999;
            v.input = std::to_string(static_cast<int>(v.number));
            v.input.insert(0, len - v.input.size(), ' ');
            break;
        }
        case Kind::Integer: {
            const int base = r.len == 1 ? 1 : r.len == 2 ? 10 : 100;
            const int span = r.len == 1 ? 9 : r.len == 2 ? 89 : 800;
            v.number = base + (n + variant) % span;
            v.input = std::to_string(static_cast<int>(v.number));
            v.input.insert(0, len - v.input.size(), ' ');
            break;
        }
        case Kind::Code: {
            const int d = 1 + (n + variant) % 9;
            v.input = std::to_string(d);
            v.text = std::string(len - 1, '0') + v.input;
            break;
        }
        case Kind::Check:
            v.input = "x";
            v.text = "X";
            break;
        case Kind::Digits: {
            std::string body = std::to_string(n);
            if (body.size() < len) body.insert(0, len - body.size(), '0');
            v.input = std::string(1, static_cast<char>('1' + variant)) +
                      body.substr(body.size() - (len - 1));
            v.text = v.input;
            break;
        }
        case Kind::Text: {
            std::string t = std::string(1, variant ? 'U' : 'T') + std::to_string(n) + "ABCDEFGHIJ";
            t.resize(std::min(t.size(), len));
            v.input = v.text = t;
            break;
        }
    }
    return v;
}

// The bytes a row's target takes in the record.
inline int TargetBytes(const ExpectedRow& r) {
    switch (r.kind) {
        case Kind::Amount:
            return 8;
        case Kind::Integer:
            return 2;
        default:
            return r.dstLen ? r.dstLen : r.len;
    }
}

inline double RecordDouble(const std::string& record, int iPrg) {
    std::vector<char> bytes(record.begin(), record.end());
    archive::ClsRs rs;
    rs.Init(bytes.data(), static_cast<int>(bytes.size()), 0, 0, 0, 1);
    return rs.CampoDouble(iPrg, 3, true);
}

inline int16_t RecordInteger(const std::string& record, int iPrg) {
    int16_t v = 0;
    std::memcpy(&v, record.data() + iPrg / 2, 2);
    return v;
}

inline std::string RecordText(const std::string& record, int iPrg, int len) {
    std::string t =
        record.substr(static_cast<std::size_t>(iPrg / 2), static_cast<std::size_t>(len));
    for (char& c : t)
        if (c == '\0') c = ' ';
    return t;
}

// Whether `record` holds the value at the row's target.
inline bool RecordHolds(const std::string& record, const ExpectedRow& r, const RowValue& v) {
    if (record.size() < static_cast<std::size_t>(r.dst / 2 + TargetBytes(r))) return false;
    switch (r.kind) {
        case Kind::Amount:
            return RecordDouble(record, r.dst) == v.number;
        case Kind::Integer:
            return RecordInteger(record, r.dst) == v.number;
        default:
            return Trim(RecordText(record, r.dst, TargetBytes(r))) == v.text;
    }
}

// The bytes (as positions) where two records differ outside the row's target.
inline std::vector<int> DifferencesElsewhere(const std::string& a, const std::string& b,
                                             const ExpectedRow& r) {
    std::vector<int> out;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = i < a.size() ? a[i] : '\0';
        const char y = i < b.size() ? b[i] : '\0';
        if (x == y) continue;
        const int at = static_cast<int>(i);
        if (at >= r.dst / 2 && at < r.dst / 2 + TargetBytes(r)) continue;
        if (r.alsoDst >= 0 && at >= r.alsoDst / 2 && at < r.alsoDst / 2 + r.alsoLen) continue;
        out.push_back(2 * at);
    }
    return out;
}

// How a test runs one case.
struct RowRun {
    // A new return; the line is blank already. May fill the line's fields
    // that every case needs (the column's own value is set afterwards).
    std::function<void(const ExpectedRow&)> fresh;
    // The section (or part of it) on the line.
    std::function<void(const ExpectedRow&)> run;
    // The record the run wrote for an archive, if it wrote one.
    std::function<std::optional<std::string>(int archive)> record;
};

// Runs the two cases of every row and checks where the value went. Gives
// the number of rows.
inline int CheckRows(const std::string& name, const ExpectedRows& rows, FakeInput& input,
                     const RowRun& how) {
    int n = 0;
    for (const ExpectedRow& r : rows) {
        SCOPED_TRACE(testing::Message() << name << ": field " << r.field << " at " << r.src << "/"
                                        << r.len << " -> " << r.archive << "/" << r.dst);
        std::optional<std::string> written[2];
        const int variants = r.kind == Kind::Check ? 1 : 2;
        for (int variant = 0; variant < variants; ++variant) {
            input.line().assign(input.line().size(), ' ');
            how.fresh(r);
            const RowValue v = RowValueFor(r, n, variant);
            input.Set(r.src, v.input);
            how.run(r);
            written[variant] = how.record(r.archive);
            if (!written[variant]) {
                ADD_FAILURE() << "archive " << r.archive << " not written";
                break;
            }
            EXPECT_TRUE(RecordHolds(*written[variant], r, v))
                << "the value \"" << v.input << "\" is not at " << r.dst;
        }
        if (written[0] && written[1]) {
            const auto elsewhere = DifferencesElsewhere(*written[0], *written[1], r);
            EXPECT_TRUE(elsewhere.empty())
                << "the value also changes position " << elsewhere.front();
        }
        ++n;
    }
    return n;
}

// The record `archive` holds in the fakes' stored records, if any.
inline std::optional<std::string> StoredRecord(FakeArchives& archives, int archive) {
    const auto it = archives.stored.find(archive);
    if (it == archives.stored.end()) return std::nullopt;
    return it->second;
}

// The one row the run added to `archive`, if it added exactly one.
inline std::optional<std::string> OnlyRow(FakeArchives& archives, int archive) {
    const auto it = archives.rows.find(archive);
    if (it == archives.rows.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front();
}

// The groups of rule tables, for ExpectEveryRuleReadsAColumn.
inline void AddGroups(std::vector<const Group*>& out, const Table& table) {
    for (const Group& g : table) out.push_back(&g);
}

// Every rule row of `groups` must read a column that `columns` names: a row
// reading a column that the expected table leaves out would write a place
// that nothing checks.
inline void ExpectEveryRuleReadsAColumn(const std::string& name, const ExpectedRows& columns,
                                        const std::vector<const Group*>& groups) {
    std::vector<int> known;
    for (const ExpectedRow& c : columns) known.push_back(c.src);
    int rules = 0;
    for (const Group* g : groups) {
        for (const Rule& r : g->rules) {
            if (r.shape == Shape::PutInteger || r.shape == Shape::PutText) continue;
            ++rules;
            EXPECT_NE(std::find(known.begin(), known.end(), r.src), known.end())
                << name << ": a rule reads " << r.src << " into " << g->archive << "/" << r.dst;
        }
    }
    EXPECT_GT(rules, 0) << name;
}

}  // namespace xfr::transfer::test
