// The tables of section AC, the advance payments and the non-operating
// schedule against the sample layouts: every input place is a field of the
// input layout, every target a field of the kind the row writes, and every
// mark the field the row (or its block) writes.
#include <gtest/gtest.h>

#include <set>

#include "transfer/fakes.hpp"
#include "transfer/front_page.hpp"
#include "transfer/section_ac.hpp"
#include "transfer/section_rn.hpp"

namespace xfr::transfer {
namespace {

using test::Layout;
using test::LoadLayout;

// A place is an input field only when both its position and its length match a layout field
// exactly.
bool InputField(const Layout& input, int pos, int len) {
    for (const auto& [n, f] : input.fields)
        if (f.position == pos && f.length == len) return true;
    return false;
}

// The base type of the target field at a position (-1: none).
int KindAt(const Layout& target, int pos) {
    // The first field at the position with a positive length and a base type other than 0 or 12
    // decides the kind.
    for (const auto& [n, f] : target.fields) {
        const int base = test::BaseType(f.type);
        if (f.position == pos && f.length > 0 && base != 0 && base != 12) return base;
    }
    return -1;
}

// Marks are keys of the layout's fields. Gives -1 for a mark the layout lacks.
int MarkPosition(const Layout& target, int mark) {
    const auto it = target.fields.find(mark);
    return it == target.fields.end() ? -1 : it->second.position;
}

// The target layout comes from the "760" layouts by the group's archive number. Each rule must
// read an exact input field, write a field of a kind its shape accepts, carry a mark that sits at
// its target, and end inside the record.
void CheckRules(const Group& g, const Layout& input) {
    const Layout target = LoadLayout("760", g.archive);
    for (const Rule& r : g.rules) {
        SCOPED_TRACE(testing::Message() << g.archive << ": " << r.src << " -> " << r.dst);
        EXPECT_TRUE(InputField(input, r.src, r.srcLen)) << "input " << r.src << "/" << r.srcLen;
        const int kind = KindAt(target, r.dst);
        switch (r.shape) {
            case Shape::Amount:
                EXPECT_TRUE(kind == 8 || kind == 28) << "kind " << kind;
                break;
            case Shape::Integer:
            case Shape::Combo:
                EXPECT_EQ(kind, 6);
                break;
            default:
                EXPECT_TRUE(kind == 1 || kind == 2 || kind == 4 || kind == 10 || kind == 11)
                    << "kind " << kind;
        }
        if (r.field) {
            EXPECT_EQ(MarkPosition(target, r.field), r.dst) << "field " << r.field;
        }
        // Positions count half bytes, so dst / 2 is the byte offset.
        EXPECT_LE(r.dst / 2 + r.dstLen, target.record_length);
    }
}

TEST(TableShapeAc, RowsFitTheirLayouts) {
    // AcRowRules is checked against layouts 814 and 816. The other two AC tables are checked
    // against 815 and 817.
    for (int layout : {814, 816}) CheckRules(AcRowRules(), LoadLayout("TCO", layout));
    for (int layout : {815, 817}) {
        CheckRules(AcForNewRules(), LoadLayout("TCO", layout));
        CheckRules(AcForAmount(), LoadLayout("TCO", layout));
    }
}

TEST(TableShapeAcconti, EveryRowReadsAnInputAmountAndMarksTheFieldItWrites) {
    const Layout input = LoadLayout("TCO", kAccontiInput);
    for (const auto* table : {&AccontiEnti(), &AccontiSocieta()}) {
        for (const AccontiRecord& rec : *table) {
            const Layout target = LoadLayout("760", rec.archive);
            EXPECT_LT(rec.forcedPosition / 2, target.record_length) << rec.archive;
            for (const AccontoRow& r : rec.rows) {
                SCOPED_TRACE(testing::Message() << rec.archive << ": " << r.src << " -> " << r.dst);
                // Single rows read a 12-character input, and all other kinds read 15 characters.
                const int len = r.kind == AccontoKind::Single ? 12 : 15;
                EXPECT_TRUE(InputField(input, r.src, len));
                const int k = KindAt(target, r.dst);
                EXPECT_TRUE(k == 8 || k == 28) << "kind " << k;
                EXPECT_EQ(MarkPosition(target, r.mark), r.dst) << "mark " << r.mark;
                if (r.kind == AccontoKind::Pair) {
                    EXPECT_TRUE(InputField(input, r.src2, 15));
                    EXPECT_EQ(MarkPosition(target, r.mark2), r.dst2) << "mark " << r.mark2;
                    // A pair's doubled marks must sit 16 positions past each of its two targets.
                    EXPECT_EQ(MarkPosition(target, r.doubledMark), r.dst + 16)
                        << "mark " << r.doubledMark;
                    EXPECT_EQ(MarkPosition(target, r.doubledMark2), r.dst2 + 16)
                        << "mark " << r.doubledMark2;
                }
                if (r.kind == AccontoKind::Sum) {
                    EXPECT_TRUE(InputField(input, r.src2, 15));
                }
            }
            for (const AccontiCombo& c : rec.commit.newCombo)
                EXPECT_EQ(MarkPosition(target, c.field), c.position) << rec.archive;
            // A negative origin position means the record writes no origin, so its mark is not
            // checked.
            if (rec.commit.originPosition >= 0) {
                EXPECT_EQ(MarkPosition(target, rec.commit.originMark), rec.commit.originPosition)
                    << rec.archive;
            }
        }
    }
}

TEST(TableShapeNonOperative, BlocksFitTheirLayoutsAndMarkWhatTheyWrite) {
    const Layout input = LoadLayout("TCO", kNonOperativeInput);
    for (const Table* t : {&NonOperativeBlocksSoc(), &NonOperativeBlocksEnti()}) {
        // Each table's target layout comes from its first group's archive.
        const Layout target = LoadLayout("760", t->front().archive);
        std::set<int> written, marked;
        for (const Group& g : *t) {
            CheckRules(g, input);
            for (const Rule& r : g.rules) written.insert(r.dst);
            for (int m : g.marks) marked.insert(MarkPosition(target, m));
        }
        // The written positions and the marked positions must be the same set. Every write is
        // marked, and no mark names a place that is not written.
        EXPECT_EQ(written, marked);
    }
    // Archive 361's rules are checked field by field only. No marks are compared for them.
    CheckRules(NonOperative361(), input);
}

}  // namespace
}  // namespace xfr::transfer
