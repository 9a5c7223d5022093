#pragma once
// The transfer rules as data. A section's tables are lists of groups; a group
// is a guard, the rows it runs in order (one input field to one target
// field each, in one of the shapes below) and the field marks that follow
// the rows. One interpreter applies the tables; the section procedures add
// the few steps that are not tables and run the standard section transaction
// (SectionTransaction) around them.
//
// A row reads like a line of the rule tables: input position and length,
// target position and length, shape, target field number where the write
// needs one (list fields), decimals of amounts.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/field_transfer.hpp"
#include "transfer/return_context.hpp"

namespace xfr::transfer {

enum class Shape : uint8_t {
    Amount,      // number of the numeric text -> CampoDouble(dst, dec, bAllDecimali false)
    Text,        // text -> CampoString(dst, dstLen, numAscii)
    Code,        // PadZeri(text, srcLen) -> CampoString(dst, dstLen, numeric text)
    Check,       // NormX(text) -> CampoString(dst, 1)
    Integer,     // number rounded to 16 bits -> CampoInteger(dst)
    Combo,       // number rounded to 16 bits -> CampoComboInteger(field, dst)
    ComboText,   // text -> CampoComboString(field, dst, dstLen, numAscii)
    Date,        // ddmmyyyy text -> CampoDate(dst, 8)
    PutText,     // a fixed text -> CampoString(dst, dstLen, numAscii)
    PutInteger,  // a fixed number -> CampoInteger(dst)
};

// Row options.
inline constexpr uint8_t kKeepCase = 1;  // the input is read with upper-casing off
inline constexpr uint8_t kTrimLeft = 2;  // the input text is left-trimmed first

struct Rule {
    Shape shape = Shape::Text;
    int src = 0;     // input position (iPrg)
    int srcLen = 0;  // input length
    int dst = 0;     // target position (iPrg)
    int dstLen = 0;  // target length (texts)
    int field = 0;   // target field number of list fields
    int dec = 0;     // decimals rule of amounts
    bool numAscii = false;
    uint8_t options = 0;
    int srcField = 0;           // input field number, for the value filter (0: none)
    int value = 0;              // PutInteger
    std::string_view constant;  // PutText
};

// Row builders named after the shapes of the tables.
constexpr Rule Amount(int src, int dst, int dec = 0, int srcLen = 12) {
    return Rule{Shape::Amount, src, srcLen, dst, 8, 0, dec, false, 0, 0, 0, {}};
}
// A 15-character amount written with decimals 3.
constexpr Rule Amount15(int src, int dst) { return Amount(src, dst, 3, 15); }
// A 12-character amount written with decimals 3.
constexpr Rule Amount3(int src, int dst) { return Amount(src, dst, 3, 12); }
// A 13-character amount written with decimals 3.
constexpr Rule Amount13(int src, int dst) { return Amount(src, dst, 3, 13); }
constexpr Rule Text(int src, int len, int dst, int dstLen = 0, uint8_t options = 0) {
    return Rule{Shape::Text, src, len, dst, dstLen ? dstLen : len, 0, 0, false, options, 0, 0, {}};
}
constexpr Rule NumText(int src, int len, int dst, int dstLen = 0) {
    return Rule{Shape::Text, src, len, dst, dstLen ? dstLen : len, 0, 0, true, 0, 0, 0, {}};
}
constexpr Rule Code(int src, int len, int dst) {
    return Rule{Shape::Code, src, len, dst, len, 0, 0, true, 0, 0, 0, {}};
}
constexpr Rule Check(int src, int dst) {
    return Rule{Shape::Check, src, 1, dst, 1, 0, 0, false, 0, 0, 0, {}};
}
constexpr Rule Integer(int src, int len, int dst) {
    return Rule{Shape::Integer, src, len, dst, 2, 0, 0, false, 0, 0, 0, {}};
}
constexpr Rule Combo(int field, int src, int len, int dst) {
    return Rule{Shape::Combo, src, len, dst, 2, field, 0, false, 0, 0, 0, {}};
}
constexpr Rule ComboText(int field, int src, int len, int dst, bool numAscii = false) {
    return Rule{Shape::ComboText, src, len, dst, len, field, 0, numAscii, 0, 0, 0, {}};
}
constexpr Rule Date(int src, int dst) {
    return Rule{Shape::Date, src, 8, dst, 8, 0, 0, false, 0, 0, 0, {}};
}
constexpr Rule PutText(int dst, std::string_view text, int len = 1, bool numAscii = false) {
    return Rule{Shape::PutText, 0, 0, dst, len, 0, 0, numAscii, 0, 0, 0, text};
}
constexpr Rule PutInteger(int dst, int value) {
    return Rule{Shape::PutInteger, 0, 0, dst, 2, 0, 0, false, 0, 0, value, {}};
}
// The same row with the value filter's source field number.
constexpr Rule Filtered(Rule r, int srcField) {
    r.srcField = srcField;
    return r;
}

// Conditions on the return status record.
enum class Block : uint8_t {
    Any,          // no condition
    NotBlocked,   // DataBlocked is false
    Overridable,  // DataBlocked is false or BlockOverridden is true
};

// A test on a number of the input line.
enum class NumberTest : uint8_t { None, NonZero, Zero, Positive };

// Conditions on the two section switches (command-line arguments 5 and 6).
enum class Switch : uint8_t {
    Any,
    S1ZeroOrOne,  // SectionSwitch1 is "0" or "1"
    S1Zero,       // SectionSwitch1 is "0"
    S1One,        // SectionSwitch1 is "1"
    S2One,        // SectionSwitch2 is "1"
};

// A group runs when every part of its guard holds:
//  - presence: the flag at `flag` (upper-cased) is "X" (and the text at
//    `nonBlank` is not blank), or, with `orNew`, the target record is new;
//  - the block condition;
//  - the number test on the input number at `number` (`numberLen` characters);
//  - the return status record's one-character field at `statusBlank` is blank;
//  - the return's subject type is `subject` (0 companies, 1 entities);
//  - the section switches agree with `sw`;
//  - with `newOnly`, the target record is new;
//  - the procedure's input origin is `origin` (files sharing one layout).
struct Guard {
    int flag = -1;
    int nonBlank = -1;
    int nonBlankLen = 0;
    bool orNew = false;
    Block block = Block::Any;
    NumberTest test = NumberTest::None;
    int number = -1;
    int numberLen = 12;
    int statusBlank = -1;
    int subject = -1;
    Switch sw = Switch::Any;
    bool newOnly = false;
    int origin = -1;
};

constexpr Guard Always() { return Guard{}; }
// Presence guard: the flag holds "X" or the target record is new.
constexpr Guard Present(int flag, Block block = Block::Any) {
    Guard g;
    g.flag = flag;
    g.orNew = true;
    g.block = block;
    return g;
}
// Flag guard: the flag holds "X" (a new record does not count).
constexpr Guard Flagged(int flag) {
    Guard g;
    g.flag = flag;
    return g;
}
// Amount guard: the input amount is not 0.
constexpr Guard AmountNotZero(int src, int len = 12) {
    Guard g;
    g.test = NumberTest::NonZero;
    g.number = src;
    g.numberLen = len;
    return g;
}
constexpr Guard NumberIs(NumberTest test, int src, int len) {
    Guard g;
    g.test = test;
    g.number = src;
    g.numberLen = len;
    return g;
}
constexpr Guard Unblocked(Block block) {
    Guard g;
    g.block = block;
    return g;
}
constexpr Guard StatusBlank(int position) {
    Guard g;
    g.statusBlank = position;
    return g;
}

// New-record guard: the target record is new (it was not found by key 1).
constexpr Guard NewOnly(Block block = Block::Any) {
    Guard g;
    g.newOnly = true;
    g.block = block;
    return g;
}
// The same guard, held only for the input origin `origin`.
constexpr Guard ForOrigin(Guard g, int origin) {
    g.origin = origin;
    return g;
}

// The same guard with a condition on the section switches / the subject type.
constexpr Guard WithSwitch(Guard g, Switch sw) {
    g.sw = sw;
    return g;
}
constexpr Guard ForSubject(int subject, Block block = Block::Any) {
    Guard g;
    g.subject = subject;
    g.block = block;
    return g;
}

struct Group {
    int archive = 0;  // target archive of the rows and marks
    Guard guard;
    std::vector<Rule> rules;  // applied in order
    std::vector<int> marks;   // SegnaCampo calls after the rows, in order
};
using Table = std::vector<Group>;

// What a section procedure works with.
struct SectionEnv {
    const InputRecord& input;
    ReturnArchives& archives;
    FieldMarks& marks;
    ReturnContext& rc;
    Clock clock;
    // The value filter applies to the rows that name their source field.
    bool filter = false;
    // What the subject and switch guards compare: the return's subject type
    // (-1: none given) and the two section switches as received.
    int subject = -1;
    std::string switch1 = {};
    std::string switch2 = {};
    // What the origin guards compare: which of the files sharing one layout
    // is being read (-1: none given).
    int origin = -1;
};

// How a target record is committed.
struct CommitPlan {
    int ownPosition = 0;  // the section's flag in the return status record (-1: none)
    std::string_view keyword = "TIPODICH";
    int originPosition = -1;      // data-origin integer set to 2 before the write
    int originField = 0;          // ... and its mark
    int parent = 0;               // parent archive inserted first while it is new
    bool needsCongruent = false;  // commit only while ValuesCongruent holds
};

// The standard section transaction of one section procedure: it remembers
// which target records are new and runs the steps in the order the section
// calls them.
class SectionTransaction {
  public:
    explicit SectionTransaction(SectionEnv& env) : env_(env) {}

    // Step 1: reset the work areas.
    void Reset(std::initializer_list<int> archives);
    // Step 2: read by key 1; remembers whether the record is new.
    bool Read(int archive);
    bool IsNew(int archive) const;
    // The new-flag of a record that the caller has read.
    void SetNew(int archive, bool isNew) { new_[archive] = isNew; }
    // Step 3: the lock check-box of a target record.
    bool Locked(int archive, int position);
    // Steps 4 and 5: the pre-transfer image and AreaForced from the record's
    // force-data check-box.
    void Open(int archive, int forcedPosition);
    // Steps 6 and 7: the rows and marks of a table.
    void Apply(const Table& table);
    void Apply(const Group& group);
    // Step 8: commit; gives true when the record was written.
    bool Commit(int archive, const CommitPlan& plan);
    // The parts of a commit, for sections whose commits write several
    // records: the changed-test (with the force-data merge when
    // RecordingForced and AreaForced), the record inserted when new or
    // updated, inserted only while it is new, and the data-origin integer 2
    // with its mark.
    bool Changed(int archive);
    void Write(int archive);
    void InsertIfNew(int archive);
    void Origin(int archive, int position, int field);
    // Step 9: the time stamp of the return status record.
    void Stamp();
    // Step 10: reset the areas, drop the images, AreaForced false.
    void Close(std::initializer_list<int> archives);

    bool GuardHolds(const Guard& guard, int archive) const;

  private:
    SectionEnv& env_;
    std::map<int, bool> new_;
};

// The interpreter of one row.
void ApplyRule(SectionEnv& env, int archive, const Rule& rule);

// Writes the return status record's flags of a committed section: "X" at its
// own position (unless it is -1) and at 78 and 124, the declaration-type slot of `keyword`,
// "X" at 1084 and blanks at 1086 and 1088.
void SetSectionFlags(SectionEnv& env, int ownPosition, std::string_view keyword);

// A block of rows repeated k times: source, target and field numbers shifted
// by k strides.
Group Shifted(const Group& group, int k, int srcStride, int dstStride, int fieldStride);

}  // namespace xfr::transfer
