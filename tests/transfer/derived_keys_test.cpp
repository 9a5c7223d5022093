// Derived key fields rebuilt in the work areas of the sample catalogue's
// archives, and their rebuilding by the record writers.
#include "transfer/derived_keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "archive/access_layer.hpp"
#include "archive/archive_fixture.hpp"
#include "archive/documents.hpp"
#include "archive/work_area_ops.hpp"
#include "platform/number_images.hpp"

namespace xfr::transfer {
namespace {

using archive::ClsRs;
using namespace std::string_literals;

class DerivedKeys : public archive::test::ArchiveFixture {
  protected:
    // Sets the return and the current archive before creating the area record, so that
    // CalcolaCampiChiave works on that archive. The update flag is cleared so a test can see
    // whether the derivation itself marked the area.
    ClsRs& Prepare(int a) {
        SetReturn("0001");
        ctx->current_archive = a;
        archive::NewAreaRecord(*ctx, a);
        ClsRs& rs = ctx->Area(a);
        rs.SetAreaUpd(false);
        return rs;
    }
    static void Put(ClsRs& rs, int prg, int len, std::string v) {
        rs.SetCampoString(prg, len, false, v);
    }
};

TEST_F(DerivedKeys, FrontPageIdentityAndSearchName) {
    ClsRs& rs = Prepare(1);
    Put(rs, 336, 11, "12345678901");
    Put(rs, 146, 1, "2");
    Put(rs, 468, 60, "ROSSI COSTRUZIONI SOCIETA A RESPONSABILITA LIMITATA DI ROMA");
    CalcolaCampiChiave(*ctx);
    // The identity key joins the 11 characters at 336, five blanks and the 1 character at 146 into
    // 17 characters. The search name keeps the first 40 of the 60 name characters.
    EXPECT_EQ(rs.CampoString(112, 17), "12345678901     2");
    EXPECT_EQ(rs.CampoString(32, 40), "ROSSI COSTRUZIONI SOCIETA A RESPONSABILI");
}

TEST_F(DerivedKeys, CopiesAndSwitches) {
    // Each case writes one source field and expects the derived field. Shorter values come out
    // blank-padded to the target length. Archives 16 and 19 turn the one-character flag into "1"
    // when it is "X" and into "2" when it is blank or empty.
    struct Case {
        int archive;
        int from, from_len;
        std::string value;
        int to, to_len;
        std::string expected;
    } cases[] = {
        {10, 154, 16, "RSSMRA80A01H501U", 38, 16, "RSSMRA80A01H501U"},
        {78, 80, 16, "ABC", 44, 16, "ABC             "},
        {81, 78, 16, "CF81", 46, 16, "CF81            "},
        {83, 92, 16, "CF83", 52, 16, "CF83            "},
        {84, 92, 16, "CF84", 52, 16, "CF84            "},
        {125, 160, 16, "CF125", 44, 16, "CF125           "},
        {259, 116, 11, "01234567890", 44, 16, "01234567890     "},
        {16, 48, 1, "X", 46, 1, "1"},
        {16, 48, 1, " ", 46, 1, "2"},
        {19, 48, 1, "X", 46, 1, "1"},
        {19, 48, 1, "", 46, 1, "2"},
    };
    for (const Case& c : cases) {
        ClsRs& rs = Prepare(c.archive);
        Put(rs, c.from, c.from_len, c.value);
        CalcolaCampiChiave(*ctx);
        EXPECT_EQ(rs.CampoString(c.to, c.to_len), c.expected) << c.archive << " " << c.value;
    }
    // Archive 71 derives two fields from two sources. The lengths read back, 5 and 6, are the
    // lengths of the texts written.
    ClsRs& rs71 = Prepare(71);
    Put(rs71, 120, 16, "FIRST");
    Put(rs71, 244, 16, "SECOND");
    CalcolaCampiChiave(*ctx);
    EXPECT_EQ(rs71.CampoString(52, 5), "FIRST");
    EXPECT_EQ(rs71.CampoString(84, 6), "SECOND");
}

TEST_F(DerivedKeys, CompositeOfArchive26) {
    ClsRs& rs = Prepare(26);
    Put(rs, 150, 4, " A B");
    Put(rs, 158, 1, "C");
    Put(rs, 160, 3, "D E");
    Put(rs, 166, 2, "F");
    Put(rs, 170, 3, "1 2");
    Put(rs, 176, 5, "345");
    Put(rs, 186, 5, "");
    Put(rs, 196, 4, "9");
    Put(rs, 204, 10, "12 34");
    Put(rs, 224, 4, "7");
    Put(rs, 232, 4, "G");
    Put(rs, 256, 7, "H I J");
    // Each part follows its own rule. " A B" loses its blanks and is left-aligned as "AB  ", while
    // "D E" keeps its inner blank. "1 2" loses its blank and is right-aligned as " 12", "7" is
    // zero-filled as "0007", and the empty part stays blank. The twelve parts total 52 characters.
    const std::string expected = "AB  "s + "C" + "D E" + "F " + " 12" + "  345" + "     " + "   9" +
                                 "      1234" + "0007" + "G   " + "HIJ    ";
    ASSERT_EQ(expected.size(), 52u);
    EXPECT_EQ(ChiaveComposta(*ctx), expected);
    CalcolaCampiChiave(*ctx);
    EXPECT_EQ(rs.CampoString(46, 52), expected);
}

TEST_F(DerivedKeys, CompositeOfArchive25) {
    ClsRs& rs = Prepare(25);
    Put(rs, 162, 4, "A");
    Put(rs, 170, 1, "B");
    Put(rs, 172, 10, "12");
    Put(rs, 192, 4, "C");
    Put(rs, 368, 3, "D");
    Put(rs, 374, 5, "E");
    Put(rs, 384, 7, "F");
    Put(rs, 398, 4, "G");
    Put(rs, 434, 4, "H");
    Put(rs, 406, 10, "I");
    Put(rs, 426, 4, "42");
    int16_t combo = 7;
    rs.SetCampoComboInteger(31, 540, combo);
    // The combo value 7, set through field 31 at 540, ends the key as "7 " after the zero-filled
    // "0042". The parts total 58 characters.
    const std::string expected = "A   "s + "B" + "        12" + "C   " + "D  " + "E    " +
                                 "F      " + "G   " + "H   " + "I         " + "0042" + "7 ";
    ASSERT_EQ(expected.size(), 58u);
    CalcolaCampiChiave(*ctx);
    EXPECT_EQ(rs.CampoString(46, 58), expected);
}

TEST_F(DerivedKeys, BlockCompositesDropTheirLastCharacter) {
    ClsRs& rs = Prepare(76);
    Put(rs, 274, 1, "A");
    Put(rs, 276, 4, "BBBB");
    Put(rs, 284, 1, "C");
    rs.SetCampoInteger(286, 0x4241);  // image "AB"
    Put(rs, 290, 3, "DDD");
    Put(rs, 296, 5, "EEEEE");
    Put(rs, 306, 5, "FFFFF");
    Put(rs, 316, 4, "GGGG");
    Put(rs, 324, 4, "HHHH");
    Put(rs, 378, 8, "31122020");
    Put(rs, 394, 9, "IIIIIIIII");
    Put(rs, 412, 2, "JK");
    CalcolaCampiChiave(*ctx);
    // The parts are joined in order and the date at 378 is written as year, month, day. The
    // block's last character is dropped, so "JK" gives only "J" and 48 characters fit the 47 of
    // the field.
    EXPECT_EQ(rs.CampoString(180, 47), "ABBBBCABDDDEEEEEFFFFFGGGGHHHH20201231IIIIIIIIIJ");

    // The second block of archive 139 starts at 642.
    ClsRs& rs139 = Prepare(139);
    Put(rs139, 642, 1, "Z");
    rs139.SetCampoInteger(654, 1);  // image 01 00: the NUL is written as a blank
    CalcolaCampiChiave(*ctx);
    const std::string second = rs139.CampoString(548, 47);
    // Unset parts read as blanks, so the integer image begins at the seventh character, right
    // after "Z" and five blanks.
    EXPECT_EQ(second.substr(0, 8), "Z     \x01 ");
    // Building the second block leaves the first block of archive 139, at 180, blank.
    EXPECT_EQ(rs139.CampoString(180, 6), "      ");
}

TEST_F(DerivedKeys, UnchangedDerivationsAndOtherArchivesMarkNothing) {
    ClsRs& rs = Prepare(10);
    Put(rs, 154, 16, "SAME");
    CalcolaCampiChiave(*ctx);
    rs.SetAreaUpd(false);
    CalcolaCampiChiave(*ctx);
    // A second derivation from unchanged sources writes the same bytes, so the update flag stays
    // off.
    EXPECT_FALSE(rs.AreaUpd());

    ClsRs& rs5 = Prepare(5);
    const std::string before = rs5.Value();
    CalcolaCampiChiave(*ctx);
    EXPECT_EQ(rs5.Value(), before);
    // Archive 5 has no derived keys: its area is unchanged, stays unmarked, and its composite key
    // is empty.
    EXPECT_FALSE(rs5.AreaUpd());
    ctx->current_archive = 5;
    EXPECT_EQ(ChiaveComposta(*ctx), "");
}

// With the deriver installed, both the insert and the update rebuild the key at 38 from the field
// at 154. The area is cleared before the read, so the value found comes only from the stored
// record.
TEST_F(DerivedKeys, RecordWritersRebuildThemBeforeInsertAndUpdate) {
    InstallKeyFieldDeriver(*ctx);
    ClsRs& rs = Prepare(10);
    Put(rs, 154, 16, "INSERTED");
    ASSERT_EQ(archive::InsertCurrentRecord(*ctx), 0);
    Put(rs, 154, 16, "UPDATED");
    ctx->form.BufState = 2;
    ASSERT_EQ(archive::UpdateCurrentRecord(*ctx), 0);
    rs.SetValue("");
    std::string pos, key;
    ASSERT_EQ(archive::ReadEqual(*ctx, pos, 1, "0001010", key), 0);
    EXPECT_EQ(rs.CampoString(38, 16), "UPDATED         ");
}

}  // namespace
}  // namespace xfr::transfer
