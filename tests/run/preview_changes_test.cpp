// The values of the preview's change report as a person reads them.
#include "run/preview_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/record_object.hpp"

namespace {

using xfr::archive::ClsRs;
using xfr::archive::FieldEntry;
using xfr::run::RunPreview;

// A record of 64 bytes with one field at byte 8, written by `put`.
template <typename Put>
std::string Image(Put put) {
    // The 64 blank bytes are bound to rs, so `put` writes straight into them, and the copy
    // returned is the record image that ShownValue reads.
    std::vector<char> bytes(64, ' ');
    ClsRs rs;
    rs.Init(bytes.data(), 64, 0, 0, 0, 1);
    put(rs);
    return std::string(bytes.begin(), bytes.end());
}

// Position 16 is the same offset the Image writers in the cases use, so every entry reads the
// field they wrote.
FieldEntry Entry(int type, int length, int decimals = 0) {
    FieldEntry e;
    e.number = 1;
    e.type = type;
    e.length = length;
    e.decimals = decimals;
    e.position = 16;  // byte 8
    return e;
}

// Type 8 amounts get dots between thousands and a comma before the decimals, and zero cents are
// dropped (9429 reads "9.429"); type 6 counts print plainly; type 1 text loses its trailing
// blanks, and an untouched one-byte field reads empty. The number flag is set only for amounts and
// counts.
TEST(PreviewShownValue, AmountsDatesTextsAndCheckBoxesReadAsAPersonReadsThem) {
    struct Case {
        const char* what;
        FieldEntry entry;
        std::string image;
        std::string shown;
        bool number;
    };
    const Case cases[] = {
        {"amount with cents", Entry(8, 8, 2),
         Image([](ClsRs& rs) { rs.SetCampoDouble(16, 2, true, 1234567.5); }), "1.234.567,50", true},
        {"whole amount", Entry(8, 8, 2),
         Image([](ClsRs& rs) { rs.SetCampoDouble(16, 2, true, 9429); }), "9.429", true},
        {"negative amount", Entry(8, 8, 2),
         Image([](ClsRs& rs) { rs.SetCampoDouble(16, 2, true, -12.25); }), "-12,25", true},
        {"count", Entry(6, 2), Image([](ClsRs& rs) { rs.SetCampoInteger(16, 3); }), "3", true},
        {"text, blanks at the end dropped", Entry(1, 20), Image([](ClsRs& rs) {
             std::string v = "VIA ROMA 33";
             rs.SetCampoString(16, 20, false, v);
         }),
         "VIA ROMA 33", false},
        {"check box set", Entry(1, 1), Image([](ClsRs& rs) {
             std::string v = "X";
             rs.SetCampoString(16, 1, false, v);
         }),
         "X", false},
        {"check box clear", Entry(1, 1), Image([](ClsRs&) {}), "", false},
    };
    for (const Case& c : cases) {
        bool number = false;
        EXPECT_EQ(RunPreview::ShownValue(c.entry, c.image, number), c.shown) << c.what;
        EXPECT_EQ(number, c.number) << c.what;
    }
}

TEST(PreviewShownValue, ADateFieldReadsDayFirstWithSlashes) {
    const FieldEntry e = Entry(11, 8);
    const std::string image = Image([](ClsRs& rs) {
        std::string v = "31122019";
        rs.SetCampoDate(16, 8, v);
    });
    // Starts true so the test shows that ShownValue clears the flag for a date.
    bool number = true;
    EXPECT_EQ(RunPreview::ShownValue(e, image, number), "31/12/2019");
    EXPECT_FALSE(number);
}

}  // namespace
