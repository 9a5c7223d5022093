// Work areas, fields by catalogue number, list checks, documents and the
// forced-data merge, against the sample catalogue and real archive files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_fixture.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/number_images.hpp"

namespace xfr::archive::test {
namespace {

using namespace std::string_literals;

using WorkAreas = ArchiveFixture;
using WorkAreasVariant = VariantFixture;

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST_F(WorkAreas, CreatedForEveryArchiveOfTheList) {
    EXPECT_EQ(ctx->AreaCount(), 87);
    EXPECT_TRUE(ctx->HasWorkArea(955));
    EXPECT_FALSE(ctx->HasWorkArea(202));
    ClsRs* first = ctx->SelectArea(0, 0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->NumTabella(), 1);
    EXPECT_EQ(ctx->SelectArea(0, 0, 87)->NumTabella(), 955);
    EXPECT_EQ(ctx->SelectArea(1, 15)->LenTable(), 2000);
    EXPECT_EQ(ctx->SelectArea(1, 15)->Numcampi(), catalogue->FieldCount(15));
}

TEST_F(WorkAreas, BufferTwoIsIndependentForEveryArchive) {
    WriteFieldText(*ctx, 10, 5, "FIRST");
    WriteFieldText(*ctx, 5, FieldAt(5, 24), "0001");
    ClearAreaChanged(*ctx, 10);
    ctx->SetBufferNumber(2);
    EXPECT_EQ(FieldText(*ctx, 10, 5), std::string(16, ' '));
    EXPECT_EQ(FieldText(*ctx, 5, FieldAt(5, 24)), "    ");
    WriteFieldText(*ctx, 10, 5, "SECOND");
    EXPECT_EQ(AreaChanged(*ctx, 10), -1);
    ctx->SetBufferNumber(1);
    EXPECT_EQ(FieldText(*ctx, 10, 5), "FIRST" + std::string(11, ' '));
    EXPECT_EQ(AreaChanged(*ctx, 10), 0);
}

TEST_F(WorkAreas, WriteFieldComparesAndMarks) {
    WriteFieldText(*ctx, 10, 5, "AB");
    EXPECT_EQ(AreaChanged(*ctx, 10), -1);
    ClearAreaChanged(*ctx, 10);
    ctx->Area(10).SetAreaIns(false);
    WriteFieldText(*ctx, 10, 5, "AB");
    EXPECT_EQ(AreaChanged(*ctx, 10), 0);
    EXPECT_FALSE(ctx->Area(10).AreaIns());
    EXPECT_EQ(ctx->current_archive, 10) << "the written archive stays current";
    WriteRowFieldText(*ctx, 10, 5, 2, 2, "ROW2");  // field 5 + 2 x (2 - 1) = 7
    EXPECT_EQ(FieldText(*ctx, 10, 7), "ROW2" + std::string(12, ' '));
}

TEST_F(WorkAreas, FieldNumberBeyondTheLayoutShowsItsMessage) {
    ctx->current_archive = 10;
    const int beyond = catalogue->FieldCount(10) + 1;
    EXPECT_EQ(FieldText(*ctx, 10, beyond), "");
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("Archivio 10"), std::string::npos);
}

TEST_F(WorkAreasVariant, ReadFieldByType) {
    ClsRs& rs = ctx->Area(15);
    struct Case {
        int prg;
        double stored;
        double value;
        std::string text;
    } cases[] = {
        {340, 12.5, 12, "12"},      // double with the decimals rule 1
        {340, 0, 0, ""},            // zero gives the empty text
        {340, -0.55, 0, ""},        // cut toward zero
        {324, 12.5, 12.5, "12.5"},  // type 28: unrounded
        {324, -0.5, -0.5, "-0.5"},
    };
    for (const Case& c : cases) {
        const int field = FieldAt(15, c.prg);
        rs.SetCampoDouble(c.prg, 0, true, c.stored);
        EXPECT_EQ(FieldValue(*ctx, 15, field), c.value) << c.prg << " " << c.stored;
        EXPECT_EQ(FieldText(*ctx, 15, field), c.text) << c.prg << " " << c.stored;
    }
}

TEST_F(WorkAreas, WriteFieldValueWritesImages) {
    const int amount = FieldAt(15, 324);  // a double kept with its decimals
    WriteFieldValue(*ctx, 15, amount, 1234.5678, "");
    EXPECT_EQ(FieldValue(*ctx, 15, amount), 1234.5678);
    WriteFieldValue(*ctx, 1, 25, 7, "");  // integer list field without check
    EXPECT_EQ(FieldValue(*ctx, 1, 25), 7);
    WriteFieldValue(*ctx, 1, 25, 70000, "");
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("Archivio 1, campo 25"), std::string::npos);
    EXPECT_EQ(FieldValue(*ctx, 1, 25), 7) << "a value that does not fit is not written";
}

TEST_F(WorkAreas, ListValuesOutsideTheListAreReplaced) {
    // Field 14 of archive 1 allows the integers 0 and 1 and is checked.
    WriteFieldValue(*ctx, 1, 14, 1, "");
    EXPECT_EQ(FieldValue(*ctx, 1, 14), 1);
    WriteFieldValue(*ctx, 1, 14, 5, "");
    EXPECT_EQ(FieldValue(*ctx, 1, 14), 0) << "replaced by the first allowed value";
    EXPECT_TRUE(Shown().empty()) << "debug messages are off";

    // Through the record object: the stored value is handed back.
    const FieldEntry e = catalogue->GetFieldEntry(1, 14);
    int16_t v = 9;
    ctx->Area(1).SetCampoComboInteger(14, e.position, v);
    EXPECT_EQ(v, 0);
}

TEST_F(WorkAreas, ListMessagesOnlyWithDebugMessages) {
    EXPECT_FALSE(DebugMessagesEnabled(ctx->settings));
    const fs::path options = Host("X:\\ROOT\\Options.ini");
    WriteFile(options, "[OPTIONS]\r\nAbilitaMessaggiDebug=0\r\n");
    EXPECT_FALSE(DebugMessagesEnabled(ctx->settings));
    WriteFile(options, "[OPTIONS]\r\nAbilitaMessaggiDebug=1\r\n");
    EXPECT_TRUE(DebugMessagesEnabled(ctx->settings));

    EXPECT_EQ(ctx->CheckComboValue(1, 14, 2, platform::MKI(5)), platform::MKI(0));
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("0001.TIPO_MODELLO"), std::string::npos) << Shown()[0];
    EXPECT_NE(Shown()[0].find("il valore 5 non"), std::string::npos) << Shown()[0];
    sink.shown.clear();
    EXPECT_EQ(ctx->CheckComboValue(1, 14, 2, platform::MKI(1)), platform::MKI(1));
    EXPECT_EQ(ctx->CheckComboValue(1, 3, 4, "ABCD"), "ABCD");  // no list for the field
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("Archivio 1, campo 3"), std::string::npos);
    sink.shown.clear();
    EXPECT_EQ(ctx->CheckComboValue(801, 3, 4, "ABCD"), "ABCD");  // no file: never checked
    EXPECT_TRUE(Shown().empty());

    fs::remove(options);
    WriteFile(prefix / "dosdevices" / "c:" / "windows" / "qrscapture.ini",
              "[Ambiente]\r\nprogramma=XFR\r\n");
    EXPECT_TRUE(DebugMessagesEnabled(ctx->settings));
}

class Documents : public ArchiveFixture {
  protected:
    void SetUp() override {
        ArchiveFixture::SetUp();
        SetReturn("0001");
        ctx->form.ColTabDb = {5, 10, 0, 15};
    }
    // The stored record of archive `a` for return 0001 (empty when missing).
    std::string Stored(int a) {
        CurrentArchiveGuard guard(*ctx, a);
        const std::string kept = GetAreaRecord(*ctx, a);
        std::string pos, key;
        const std::string k = DocumentKey(*ctx, 1);
        std::string out;
        if (ReadEqual(*ctx, pos, 1, k, key) == 0) out = GetAreaRecord(*ctx, a);
        SetAreaRecord(*ctx, a, kept);
        return out;
    }
};

TEST_F(Documents, NewDocumentIsInsertedAndExistingOneUpdatedOnlyWhenChanged) {
    int derived = 0;
    ctx->derive_key_fields = [&derived](ArchiveContext&) { ++derived; };
    ctx->form.BufState = 1;
    PrepareBuffers(*ctx);
    EXPECT_EQ(GetAreaRecord(*ctx, 10).substr(12, 7), "0001010");
    WriteFieldText(*ctx, 10, 5, "NEW");
    ctx->main_archive = 1;
    WriteDocument(*ctx);
    EXPECT_EQ(derived, 2);
    EXPECT_EQ(Stored(5).substr(12, 7), "0001005");
    EXPECT_EQ(Stored(10).substr(19, 3), "NEW");
    EXPECT_TRUE(Stored(15).empty()) << "the list ends at the first 0";
    EXPECT_EQ(AreaHasPosition(*ctx, 10), -1);

    // The same document read again as an existing one.
    for (int a : {5, 10}) {
        ClearAreaPosition(*ctx, a);
        ClearArea(*ctx, a);
    }
    ctx->form.BufState = 2;
    PrepareBuffers(*ctx);
    EXPECT_EQ(AreaHasPosition(*ctx, 10), -1);
    EXPECT_EQ(FieldText(*ctx, 10, 5).substr(0, 3), "NEW");

    // Nothing changed: nothing is written, whatever the buffers hold.
    std::string rec = GetAreaRecord(*ctx, 10);
    rec.replace(19, 3, "XYZ");
    SetAreaRecord(*ctx, 10, rec);
    derived = 0;
    WriteDocument(*ctx);
    EXPECT_EQ(derived, 0);
    EXPECT_EQ(Stored(10).substr(19, 3), "NEW");

    // A changed archive writes the document.
    WriteFieldText(*ctx, 10, 7, "CHANGED");
    WriteDocument(*ctx);
    EXPECT_EQ(derived, 2);
    EXPECT_EQ(Stored(10).substr(19, 3), "XYZ");
    EXPECT_EQ(Stored(10).substr(77, 7), "CHANGED");
    EXPECT_EQ(AreaChanged(*ctx, 10), 0);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(Documents, ExistingDocumentWithoutARecordGetsOneInserted) {
    ctx->form.BufState = 2;
    PrepareBuffers(*ctx);
    EXPECT_EQ(Stored(5).substr(0, 1), "I");
    EXPECT_EQ(AreaHasPosition(*ctx, 5), -1);
    ctx->form.BufState = 4;
    ClearAreaPosition(*ctx, 10);
    SetReturn("0002");
    PrepareBuffers(*ctx);  // state 4 never writes: the missing record stays missing
    EXPECT_TRUE(Stored(10).empty());
}

TEST_F(Documents, StatesThatNeverWriteAndMessages) {
    ctx->form.BufState = 7;
    PrepareBuffers(*ctx);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("(7)"), std::string::npos);
    sink.shown.clear();

    ctx->current_archive = 5;
    NewAreaRecord(*ctx, 5);
    ctx->form.BufState = 999;
    EXPECT_EQ(InsertCurrentRecord(*ctx), 0);
    EXPECT_TRUE(Stored(5).empty());
    ctx->form.BufState = 2;
    ClearAreaPosition(*ctx, 5);
    UpdateCurrentRecord(*ctx);
    ASSERT_EQ(Shown().size(), 1u) << "an update without a position";
    EXPECT_TRUE(Stored(5).empty());
}

TEST_F(Documents, UpdateOfAnotherDocumentsRecordIsReported) {
    ctx->current_archive = 5;
    NewAreaRecord(*ctx, 5);
    ASSERT_EQ(InsertCurrentRecord(*ctx), 0);
    SetReturn("0002");
    ctx->form.BufState = 2;
    MarkAreaChanged(*ctx, 5);
    EXPECT_EQ(UpdateCurrentRecord(*ctx), 0);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("archivio 5"), std::string::npos);
}

// A context never given the derived-key hook would store its records' search
// keys as they were: its writers store nothing, say so once per archive and
// operation, and count every refused write as failed.
TEST_F(Documents, WritersWithoutTheDerivedKeyHookStoreNothing) {
    ctx->current_archive = 10;
    NewAreaRecord(*ctx, 10);
    WriteFieldText(*ctx, 10, 5, "OLD");
    ASSERT_EQ(InsertCurrentRecord(*ctx), 0);  // with the fixture's hook
    ctx->derive_key_fields = nullptr;

    WriteFieldText(*ctx, 10, 5, "NEW");
    MarkAreaChanged(*ctx, 10);
    EXPECT_EQ(UpdateCurrentRecord(*ctx), btrieve::kOperationNotAllowed);
    EXPECT_EQ(UpdateCurrentRecord(*ctx), btrieve::kOperationNotAllowed);
    EXPECT_EQ(Stored(10).substr(19, 3), "OLD");

    // A new document, inserted record by record and as a whole.
    SetReturn("0002");
    NewAreaRecord(*ctx, 10);
    EXPECT_EQ(InsertCurrentRecord(*ctx), btrieve::kOperationNotAllowed);
    EXPECT_TRUE(Stored(10).empty());
    ctx->form.BufState = 1;
    PrepareBuffers(*ctx);
    WriteFieldText(*ctx, 10, 5, "NEW");
    WriteDocument(*ctx);
    EXPECT_TRUE(Stored(5).empty());
    EXPECT_TRUE(Stored(10).empty());

    EXPECT_EQ(ctx->failed_writes, 5);
    EXPECT_EQ(ctx->last_failed_write, btrieve::kOperationNotAllowed);
    const std::vector<std::string> shown = Shown();
    ASSERT_EQ(shown.size(), 3u) << "updates of 10, inserts of 10, inserts of 5";
    for (const std::string& text : shown) {
        EXPECT_NE(text.find("campi chiave derivati"), std::string::npos) << text;
    }
    EXPECT_NE(shown[0].find("archivio 10"), std::string::npos);
    EXPECT_NE(shown[2].find("archivio 5"), std::string::npos);
}

TEST_F(Documents, LoadDocumentRecordOpensAndClosesTheFile) {
    ctx->current_archive = 1;
    LoadDocumentRecord(*ctx, 5);
    EXPECT_EQ(ctx->current_archive, 1);
    EXPECT_FALSE(ctx->IsOpen(5));
    EXPECT_EQ(AreaHasPosition(*ctx, 5), 0);
    EXPECT_EQ(GetAreaRecord(*ctx, 5).substr(12, 7), "0001005");
    {
        CurrentArchiveGuard g(*ctx, 5);
        ASSERT_EQ(InsertCurrentRecord(*ctx), 0);
    }
    ClearAreaPosition(*ctx, 5);
    LoadDocumentRecord(*ctx, 5);
    EXPECT_EQ(AreaHasPosition(*ctx, 5), -1);
}

TEST_F(WorkAreas, ForcedDataMergeKeepsTheUsersCorrections) {
    // Before the transfer: field 5 corrected by hand (the transfer had written
    // OLDXFER), field 7 as the transfer left it.
    ctx->current_archive = 10;
    NewAreaRecord(*ctx, 10);
    WriteFieldText(*ctx, 10, 5, "USER");
    WriteFieldText(*ctx, 10, 7, "SAME");
    const std::string pre = GetAreaRecord(*ctx, 10);
    // This transfer writes both fields.
    WriteFieldText(*ctx, 10, 5, "NEWXFER");
    WriteFieldText(*ctx, 10, 7, "NEWVAL");

    std::vector<std::pair<int, std::string>> reference = {{5, "OLDXFER"}, {7, "SAME"}};
    ctx->forced.recording_forced = true;
    ctx->forced.area_forced = true;
    ctx->forced.pre_transfer_record = [&](int a) { return a == 10 ? &pre : nullptr; };
    ctx->forced.reference_fields = [&](int a) {
        return a == 10 ? std::optional(reference) : std::nullopt;
    };
    EXPECT_EQ(AreaChanged(*ctx, 10), -1);
    EXPECT_EQ(FieldText(*ctx, 10, 5), "USER" + std::string(12, ' '));
    EXPECT_EQ(FieldText(*ctx, 10, 7), "NEWVAL" + std::string(10, ' '));

    // A transfer that wrote nothing new leaves the pre-transfer record unchanged.
    SetAreaRecord(*ctx, 10, pre);
    WriteFieldText(*ctx, 10, 5, "NEWXFER");
    EXPECT_EQ(AreaChanged(*ctx, 10), 0);
    EXPECT_EQ(GetAreaRecord(*ctx, 10), pre);

    // Without the pre-transfer copy the record is not touched.
    WriteFieldText(*ctx, 10, 5, "NEWXFER");
    ctx->forced.pre_transfer_record = [](int) -> const std::string* { return nullptr; };
    EXPECT_EQ(AreaChanged(*ctx, 10), -1);
    EXPECT_EQ(FieldText(*ctx, 10, 5), "NEWXFER" + std::string(9, ' '));
}

}  // namespace
}  // namespace xfr::archive::test
