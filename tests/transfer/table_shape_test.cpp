// Every row of the front page's and RG's tables against the sample layouts:
// input places are fields of the input layout, target places lie inside
// their record, list fields and marks name fields that exist there.
#include <gtest/gtest.h>

#include <map>

#include "transfer/fakes.hpp"
#include "transfer/front_page.hpp"
#include "transfer/section_ec.hpp"
#include "transfer/section_irap.hpp"
#include "transfer/section_rd.hpp"
#include "transfer/section_re.hpp"
#include "transfer/section_rf.hpp"
#include "transfer/section_rg.hpp"

namespace xfr::transfer {
namespace {

using test::Layout;
using test::LoadLayout;

// Loads the target layout of the group's archive from set "760" on each call, then checks the
// guard offsets, every rule's source and target, and the marks. Guard and target offsets are
// halved before they are compared with a record length. Rule offsets must also be even, so the
// unit is twice the layout's.
void CheckGroup(const std::string& where, const Group& g, const Layout& input) {
    SCOPED_TRACE(where);
    const Layout target = LoadLayout("760", g.archive);
    // A field counts only if both its position and its length match exactly; a longer field
    // starting at the same place does not.
    auto input_field = [&](int pos, int len) {
        for (const auto& [n, f] : input.fields)
            if (f.position == pos && f.length == len) return true;
        return false;
    };
    // A negative value means the guard is not used. For example, flag 2056 passes only if 1028 is
    // below the input record length.
    for (int flag : {g.guard.flag, g.guard.nonBlank}) {
        if (flag >= 0) {
            EXPECT_LT(flag / 2, input.record_length) << "guard " << flag;
        }
    }
    if (g.guard.number >= 0) {
        EXPECT_TRUE(input_field(g.guard.number, g.guard.numberLen)) << g.guard.number;
    }
    for (const Rule& r : g.rules) {
        SCOPED_TRACE(testing::Message() << "row " << r.src << " -> " << r.dst);
        // Rows of shape PutText or PutInteger do not have their source checked against the input
        // layout; every other shape must read exactly one input field.
        if (r.shape != Shape::PutText && r.shape != Shape::PutInteger) {
            EXPECT_TRUE(input_field(r.src, r.srcLen))
                << "no input field " << r.src << "/" << r.srcLen;
        }
        // The value filter's field is the one the row reads.
        if (r.srcField > 0) {
            // An ASSERT failure returns from CheckGroup, so the group's remaining rules and its
            // marks go unchecked after a missing filter field.
            ASSERT_TRUE(input.fields.count(r.srcField)) << "source field " << r.srcField;
            EXPECT_EQ(input.fields.at(r.srcField).position, r.src) << "field " << r.srcField;
            EXPECT_EQ(input.fields.at(r.srcField).length, r.srcLen) << "field " << r.srcField;
        }
        EXPECT_EQ(r.src % 2, 0);
        EXPECT_EQ(r.dst % 2, 0);
        // Only the target end is bounded. For example, dst 2630 becomes 1315, and 1315 plus dstLen
        // must not pass the target record length.
        EXPECT_LE(r.dst / 2 + r.dstLen, target.record_length);
        // The target place is a field of the kind the shape writes.
        int kind = -1;
        // The last field sitting exactly at dst with positive length and a base type other than 0
        // or 12 wins. If none matches, kind stays -1 and every case below fails.
        for (const auto& [n, f] : target.fields) {
            const int base = test::BaseType(f.type);
            if (f.position == r.dst && f.length > 0 && base != 0 && base != 12) kind = base;
        }
        switch (r.shape) {
            case Shape::Amount:
                EXPECT_TRUE(kind == 8 || kind == 28) << "kind " << kind;
                break;
            case Shape::Integer:
            case Shape::Combo:
            case Shape::PutInteger:
                EXPECT_EQ(kind, 6);
                break;
            default:
                EXPECT_TRUE(kind == 1 || kind == 2 || kind == 4 || kind == 10 || kind == 11)
                    << "kind " << kind;
        }
        // A zero field means the row names no list field. Only the position is compared, not the
        // length.
        if (r.field) {
            ASSERT_TRUE(target.fields.count(r.field)) << "field " << r.field;
            EXPECT_EQ(target.fields.at(r.field).position, r.dst) << "field " << r.field;
        }
    }
    // Marks need only exist in the target layout; their positions are not checked.
    for (int m : g.marks) EXPECT_TRUE(target.fields.count(m)) << "mark " << m;
}

TEST(TableShape, RgRowsFitTheirLayouts) {
    // Every RG table is checked against this one input layout. The label carries the table and
    // group index, so a failure shows which group broke.
    const Layout input = LoadLayout("TCO", kRgInput);
    const std::pair<const char*, const Table*> tables[] = {
        {"44", &RgTable44()}, {"63", &RgTable63()}, {"315", &RgTable315()}, {"244", &RgTableIsa()}};
    for (const auto& [name, table] : tables)
        for (std::size_t i = 0; i < table->size(); ++i)
            CheckGroup(std::string("RG ") + name + " group " + std::to_string(i), (*table)[i],
                       input);
}

TEST(TableShape, ReRdEcRowsFitTheirLayouts) {
    // Each entry carries its own input layout, so EcTable31 is checked twice, once against each EC
    // input.
    const struct {
        const char* name;
        int input;
        const Table* table;
    } tables[] = {{"RE 15", kReInput, &ReTable15()},
                  {"RE 63", kReInput, &ReTable63()},
                  {"RD 110", kRdInput, &RdTable110()},
                  {"EC-SOC 31", kEcSocInput, &EcTable31()},
                  {"EC-ENTI 31", kEcEntiInput, &EcTable31()}};
    for (const auto& t : tables) {
        const Layout input = LoadLayout("TCO", t.input);
        for (std::size_t i = 0; i < t.table->size(); ++i)
            CheckGroup(std::string(t.name) + " group " + std::to_string(i), (*t.table)[i], input);
    }
    // The filled indicator's ranges are fields of both layouts.
    for (int origine : {kEcFromCompanies, kEcFromEntities}) {
        // The layout is chosen by whether the origin value is nonzero.
        const Layout input = LoadLayout("TCO", origine ? kEcEntiInput : kEcSocInput);
        for (const auto& [first, last] : EcFilledRanges(origine)) {
            EXPECT_LE(first, last);
            // Only the range ends must exist as input fields; the field numbers between them are
            // not checked.
            EXPECT_TRUE(input.fields.count(first) && input.fields.count(last))
                << first << "-" << last;
        }
    }
}

// Every table of the RF group, by name, for both subject types.
std::vector<std::pair<std::string, const Table*>> RfTables() {
    // The five shared tables carry neither subject word in their names. The test below relies on
    // that, so they are counted for both subjects.
    std::vector<std::pair<std::string, const Table*>> out = {
        {"72", &RfTable72()}, {"options", &RfOpzioni()}, {"302", &RfTable302()},
        {"92", &RfTable92()}, {"280", &RfTable280()},
    };
    for (int subject : {0, 1}) {
        const std::string s = subject ? " entities" : " companies";
        out.emplace_back("model" + s, &RfModello(subject));
        out.emplace_back("columns" + s, &RfColonne(subject));
    }
    return out;
}

TEST(TableShape, RfRowsFitTheirLayouts) {
    const Layout input = LoadLayout("TCO", kRfInput);
    for (const auto& [name, table] : RfTables())
        for (std::size_t i = 0; i < table->size(); ++i)
            CheckGroup("RF " + name + " group " + std::to_string(i), (*table)[i], input);
    // Only the first group of each of these rows is checked, each against its own input layout.
    CheckGroup("RF-ALTA", RfAltaRow().front(), LoadLayout("TCO", kRfAltaInput));
    CheckGroup("RF-EROG", RfErogRow().front(), LoadLayout("TCO", kRfErogInput));
}

TEST(TableShape, EveryRfRowPassesTheValueFilterWithItsOwnField) {
    // Every value read from "RF-QUA" is filtered, and no source field is
    // read by two rows of one subject's tables, except 481 and 482, which go
    // to the RF record on entities' returns and to archive 39 on companies',
    // and the second amounts of the two-column table, written under
    // SectionSwitch1 "0" and, apart, under "1" (those groups are not counted).
    for (int subject : {0, 1}) {
        std::map<int, int> reads;
        for (const auto& [name, table] : RfTables()) {
            // Skips tables named for the other subject: subject 1 drops the companies tables,
            // subject 0 the entities ones.
            if (name.find(subject ? "companies" : "entities") != std::string::npos) continue;
            for (const Group& g : *table)
                for (const Rule& r : g.rules) {
                    // PutInteger rows are exempt both from needing a filter field and from the
                    // count.
                    if (r.shape == Shape::PutInteger) continue;
                    EXPECT_GT(r.srcField, 0) << name << " row " << r.src;
                    // Only groups guarded by S1One with block Any are left out. An S1One group
                    // tied to a specific block is still counted.
                    if (g.guard.sw != Switch::S1One || g.guard.block != Block::Any)
                        ++reads[r.srcField];
                }
        }
        for (const auto& [field, n] : reads) {
            // A field read by two counted rows shows n = 2 and fails, unless it is 481 or 482.
            const int expected = (field == 481 || field == 482) ? 2 : 1;
            EXPECT_EQ(n, expected) << "field " << field << " subject " << subject;
        }
    }
    // The counts of the RF record's table: 283 rules and two companions.
    int rules = 0, companions = 0;
    for (const Group& g : RfTable72())
        for (const Rule& r : g.rules) (r.shape == Shape::PutInteger ? companions : rules)++;
    EXPECT_EQ(rules, 283);
    EXPECT_EQ(companions, 2);
    int options = 0;
    // Every rule counts here, whatever its shape.
    for (const Group& g : RfOpzioni()) options += static_cast<int>(g.rules.size());
    EXPECT_EQ(options, 17);
}

TEST(TableShape, FrontPageRowsFitTheirLayouts) {
    const Layout input = LoadLayout("TCO", kFrontInput);
    const std::pair<const char*, const Group*> groups[] = {
        {"identification", &FrontIdentification()},
        {"first block", &FrontFirstBlock()},
        {"second block", &FrontSecondBlock()},
        {"codes", &FrontCodes()},
        {"code dates", &FrontCodeDates()},
        {"eleven fields", &FrontElevenFields()},
        {"numeric fields", &FrontNumericFields()},
        {"4004", &FrontFlagged4004()},
        {"status codes companies", &FrontStatusCodesCompanies()},
        {"status codes", &FrontStatusCodes()},
    };
    // Front-page entries are single groups rather than tables, all checked against the front input
    // layout.
    for (const auto& [name, g] : groups) CheckGroup(name, *g, input);
    // Blocks 0 to 4 each have a head group and a tail group, both checked against the same input.
    for (int k = 0; k < 5; ++k) {
        CheckGroup("block head " + std::to_string(k), FrontBlockHead(k), input);
        CheckGroup("block tail " + std::to_string(k), FrontBlockTail(k), input);
    }
}

TEST(TableShape, IrapRowsFitTheirLayouts) {
    const std::pair<int, std::vector<const IrapTable*>> irap[] = {
        {kIcInput, {&IrapTableIC1(), &IrapMarksIC1()}},
        {kIc2Input, {&IrapTableIC2(), &IrapTableIC2After(), &IrapMarksIC2(), &IrapMarksIC2After()}},
        {kIeInput, {&IrapTableIE(), &IrapTableIEAfter(), &IrapMarksIE(), &IrapMarksIEAfter()}},
    };
    // Each IRAP input layout is paired with all the step tables read from it.
    for (const auto& [layout, tables] : irap) {
        const Layout input = LoadLayout("TCO", layout);
        for (const IrapTable* t : tables) {
            for (const IrapStep& s : *t) {
                CheckGroup("IRAP " + std::to_string(layout), s.group, input);
                // A negative value means the step has no unless-flag; otherwise it is halved like
                // a guard flag.
                if (s.unlessFlag >= 0) {
                    EXPECT_LT(s.unlessFlag / 2, input.record_length);
                }
            }
        }
    }
    // The two IR tables share one input layout.
    const std::pair<int, const Table*> others[] = {
        {kIsInput, &IsRowTable()},
        {kIsExpInput, &IsExpTable()},
        {kIrInput, &IrRowTable()},
        {kIrInput, &IrOfficerRowTable()},
    };
    for (const auto& [layout, table] : others) {
        const Layout input = LoadLayout("TCO", layout);
        for (const Group& g : *table) CheckGroup("IRAP " + std::to_string(layout), g, input);
    }
}

TEST(TableShape, RepeatedBlocksFollowTheirStrides) {
    // Block 2 (k = 2) starts at input 2058, target 2630, first list field 151.
    const Group head = FrontBlockHead(2);
    // The flag sits one place (2 in these units) before the block's first source offset, 2058.
    EXPECT_EQ(head.guard.flag, 2056);
    EXPECT_EQ(head.rules.front().src, 2058);
    EXPECT_EQ(head.rules.front().dst, 2630);
    EXPECT_EQ(head.rules[3].field, 151);
    EXPECT_EQ(head.marks.front(), 148);
    // Block 4's tail has its last mark 84 above 121.
    EXPECT_EQ(FrontBlockTail(4).marks.back(), 121 + 84);
}

}  // namespace
}  // namespace xfr::transfer
