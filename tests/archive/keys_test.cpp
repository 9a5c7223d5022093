// Keys built from the work areas, row numbers and the reads of the records of
// the current document, against the sample catalogue's files.
#include "archive/keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "archive/access_layer.hpp"
#include "archive/archive_fixture.hpp"
#include "archive/documents.hpp"
#include "archive/work_area_ops.hpp"

namespace xfr::archive::test {
namespace {

using namespace std::string_literals;

class Keys : public ArchiveFixture {
  protected:
    // Inserts row `row` of archive 135 (rows per return) for return `ret`.
    void InsertRow(const std::string& ret, int row, const std::string& text = "") {
        SetReturn(ret);
        ctx->current_archive = 135;
        SetRowNumber(*ctx, 135, row);
        NewAreaRecord(*ctx, 135);
        std::string v = text;
        ctx->Area(135).SetCampoString(60, 10, false, v);
        ASSERT_EQ(InsertCurrentRecord(*ctx), 0);
        ClearAreaPosition(*ctx, 135);
    }
};

TEST_F(Keys, DocumentKeyByFileAndFlags) {
    SetReturn("0001");
    struct Case {
        int archive;
        int key;
        std::string expected;
    } cases[] = {
        {1, 1, "0001"},          {5, 1, "0001005"}, {5, 2, ""},          {19, 1, "019"},
        {16, 1, "016"},          {17, 1, "017"},    {202, 1, "0001088"}, {213, 1, "0001088"},
        {207, 1, "00010880000"}, {1, 3, "0001"},
    };
    for (const Case& c : cases) {
        ctx->current_archive = c.archive;
        EXPECT_EQ(DocumentKey(*ctx, c.key), c.expected) << c.archive;
    }
    EXPECT_EQ(GetCustomKey(*ctx, 207), "0880000");
    EXPECT_EQ(GetParentKey(*ctx, 5), "0001");
}

TEST_F(Keys, ChildOfARowArchiveCarriesTheParentRow) {
    SetReturn("0001");
    ctx->current_archive = 81;
    SetRowNumber(*ctx, 81, 3);
    EXPECT_EQ(DocumentKey(*ctx, 1), "00010810003");
    ctx->current_archive = 82;
    EXPECT_EQ(ParentKey(*ctx), "00010810003");
    EXPECT_EQ(DocumentKey(*ctx, 1), "00010810003082");
    EXPECT_EQ(ArchiveKeyPart(*ctx, 1), "00010810003082");
}

TEST_F(Keys, SegmentHelpers) {
    ctx->current_archive = 135;
    const KeyShapeInfo shape = KeyShape(*ctx, 135);
    EXPECT_EQ(shape.segments, 3);
    EXPECT_EQ(shape.last_length, 4);
    EXPECT_EQ(FirstSegment(*ctx, "00011350007"), "0001");
    EXPECT_EQ(SecondSegment(*ctx, "00011350007"), "135");
    EXPECT_EQ(DocumentPart(*ctx, "00011350007"), "0001135");
    EXPECT_EQ(LastSegment(*ctx, "00011350007"), "0007");
    SetRowNumber(*ctx, 135, 12);
    EXPECT_EQ(GetRowNumber(*ctx, 135), "0012");
    ctx->current_archive = 1;
    EXPECT_EQ(SecondSegment(*ctx, "0001"), "") << "archive 1 has no fixed part";
}

TEST_F(Keys, NewRecordCarriesTheDocumentKey) {
    SetReturn("0042");
    ctx->current_archive = 5;
    NewAreaRecord(*ctx, 5);
    const std::string rec = GetAreaRecord(*ctx, 5);
    ASSERT_EQ(rec.size(), 2000u);
    EXPECT_EQ(rec.substr(0, 12), "I" + std::string(11, '\0'));
    EXPECT_EQ(rec.substr(12, 7), "0042005");
    EXPECT_EQ(rec.substr(19), std::string(2000 - 19, '\0'));
    EXPECT_EQ(KeyFromRecord(*ctx, 1), "0042005");
    EXPECT_EQ(FirstSegmentValue(*ctx), "0042");
}

TEST_F(Keys, NextRowNumber) {
    SetReturn("0001");
    ctx->current_archive = 135;
    NextRowNumber(*ctx, 135);
    EXPECT_EQ(GetRowNumber(*ctx, 135), "0001") << "empty file";
    for (int row = 1; row <= 7; ++row) InsertRow("0001", row);
    InsertRow("0003", 3);
    struct Case {
        std::string ret, row;
    } cases[] = {{"0001", "0008"}, {"0003", "0004"}, {"0002", "0001"}, {"0004", "0001"}};
    for (const Case& c : cases) {
        SetReturn(c.ret);
        ctx->current_archive = 135;
        NextRowNumber(*ctx, 135);
        EXPECT_EQ(GetRowNumber(*ctx, 135), c.row) << c.ret;
    }
}

TEST_F(Keys, ReadDocumentRecord) {
    SetReturn("0001");
    ctx->current_archive = 5;
    int is_new = -1;
    ReadDocumentRecord(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 1);
    EXPECT_EQ(AreaHasPosition(*ctx, 5), 0);
    EXPECT_EQ(GetAreaRecord(*ctx, 5).substr(12, 7), "0001005");
    std::string v = "STORED";
    ctx->Area(5).SetCampoString(40, 6, false, v);
    ASSERT_EQ(InsertCurrentRecord(*ctx), 0);

    ClearAreaPosition(*ctx, 5);
    ClearArea(*ctx, 5);
    MarkAreaChanged(*ctx, 5);
    ReadDocumentRecord(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 0);
    EXPECT_EQ(AreaHasPosition(*ctx, 5), -1);
    EXPECT_EQ(AreaChanged(*ctx, 5), 0);
    EXPECT_EQ(ctx->Area(5).CampoString(40, 6), "STORED");

    // With a position the area is left as it is.
    ctx->Area(5).SetCampoString(40, 6, false, v = "LOCAL!");
    ReadDocumentRecord(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 0);
    EXPECT_EQ(ctx->Area(5).CampoString(40, 6), "LOCAL!");
}

TEST_F(Keys, ReadDocumentRecordFromStaysWithinTheDocument) {
    InsertRow("0002", 3, "OTHER");
    SetReturn("0001");
    ctx->current_archive = 135;
    int is_new = -1;
    ReadDocumentRecordFrom(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 1) << "the next key belongs to return 0002";
    EXPECT_EQ(AreaHasPosition(*ctx, 135), 0);
    EXPECT_EQ(ctx->Area(135).CampoString(60, 5), "     ");

    SetReturn("0002");
    ClearAreaPosition(*ctx, 135);
    ReadDocumentRecordFrom(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 0);
    EXPECT_EQ(ctx->Area(135).CampoString(60, 5), "OTHER");
}

TEST_F(Keys, ReadNextDocumentRecordStopsAtTheNextDocument) {
    InsertRow("0001", 1, "ONE");
    InsertRow("0001", 2, "TWO");
    InsertRow("0002", 1, "ELSEWHERE");
    SetReturn("0001");
    ctx->current_archive = 135;
    int is_new = -1;
    ReadDocumentRecordFrom(*ctx, 1, is_new);
    ASSERT_EQ(is_new, 0);
    EXPECT_EQ(ctx->Area(135).CampoString(60, 3), "ONE");
    ReadNextDocumentRecord(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 0);
    EXPECT_EQ(ctx->Area(135).CampoString(60, 3), "TWO");
    ReadNextDocumentRecord(*ctx, 1, is_new);
    EXPECT_EQ(is_new, 1);
    EXPECT_EQ(AreaHasPosition(*ctx, 135), 0);
}

}  // namespace
}  // namespace xfr::archive::test
