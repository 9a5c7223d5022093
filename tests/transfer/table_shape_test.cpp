// Every row of the front page's and RG's tables against the sample layouts:
// input places are fields of the input layout, target places lie inside
// their record, list fields and marks name fields that exist there.
#include <gtest/gtest.h>

#include "transfer/FRONTE_.hpp"
#include "transfer/QUADROG_.hpp"
#include "transfer/fakes.hpp"

namespace xfr::transfer {
namespace {

using test::Layout;
using test::LoadLayout;

void CheckGroup(const std::string& where, const Group& g, const Layout& input) {
    SCOPED_TRACE(where);
    const Layout target = LoadLayout("760", g.archive);
    auto input_field = [&](int pos, int len) {
        for (const auto& [n, f] : input.fields)
            if (f.position == pos && f.length == len) return true;
        return false;
    };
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
        if (r.shape != Shape::PutText && r.shape != Shape::PutInteger) {
            EXPECT_TRUE(input_field(r.src, r.srcLen))
                << "no input field " << r.src << "/" << r.srcLen;
        }
        EXPECT_EQ(r.src % 2, 0);
        EXPECT_EQ(r.dst % 2, 0);
        EXPECT_LE(r.dst / 2 + r.dstLen, target.record_length);
        // The target place is a field of the kind the shape writes.
        int kind = -1;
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
        if (r.field) {
            ASSERT_TRUE(target.fields.count(r.field)) << "field " << r.field;
            EXPECT_EQ(target.fields.at(r.field).position, r.dst) << "field " << r.field;
        }
    }
    for (int m : g.marks) EXPECT_TRUE(target.fields.count(m)) << "mark " << m;
}

TEST(TableShape, RgRowsFitTheirLayouts) {
    const Layout input = LoadLayout("TCO", kRgInput);
    const std::pair<const char*, const Table*> tables[] = {
        {"44", &RgTable44()}, {"63", &RgTable63()}, {"315", &RgTable315()}, {"244", &RgTableIsa()}};
    for (const auto& [name, table] : tables)
        for (std::size_t i = 0; i < table->size(); ++i)
            CheckGroup(std::string("RG ") + name + " group " + std::to_string(i), (*table)[i],
                       input);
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
    for (const auto& [name, g] : groups) CheckGroup(name, *g, input);
    for (int k = 0; k < 5; ++k) {
        CheckGroup("block head " + std::to_string(k), FrontBlockHead(k), input);
        CheckGroup("block tail " + std::to_string(k), FrontBlockTail(k), input);
    }
}

TEST(TableShape, RepeatedBlocksFollowTheirStrides) {
    // Block 2 (k = 2) starts at input 2058, target 2630, first list field 151.
    const Group head = FrontBlockHead(2);
    EXPECT_EQ(head.guard.flag, 2056);
    EXPECT_EQ(head.rules.front().src, 2058);
    EXPECT_EQ(head.rules.front().dst, 2630);
    EXPECT_EQ(head.rules[3].field, 151);
    EXPECT_EQ(head.marks.front(), 148);
    EXPECT_EQ(FrontBlockTail(4).marks.back(), 121 + 84);
}

}  // namespace
}  // namespace xfr::transfer
