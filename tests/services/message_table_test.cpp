// The message table: records of the message file and ShowMessage's rules.
#include "services/message_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_box.hpp"

namespace xfr::services {
namespace {

using platform::CapturingMessageSink;

// A record of the message file: number, style, text length, text.
std::string Record(int32_t id, int32_t style, const std::string& text) {
    std::string r;
    auto put = [&r](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(static_cast<uint32_t>(id), 4);
    put(static_cast<uint32_t>(style), 4);
    put(static_cast<uint32_t>(text.size()), 2);
    return r + text;
}

ClsMsg Msg(int32_t id, int32_t style, const std::string& text) {
    ClsMsg m;
    EXPECT_TRUE(m.ReadMessage(Record(id, style, text)));
    return m;
}

TEST(ClsMsg, ReadMessageFromARecord) {
    ClsMsg m;
    ASSERT_TRUE(m.ReadMessage(Record(95148, -2, "Parametri mancanti %1") + "trailing buffer"));
    EXPECT_EQ(m.Id, 95148);
    EXPECT_EQ(m.Buttons, -2);
    EXPECT_EQ(m.Msg, "Parametri mancanti %1");

    ASSERT_TRUE(m.ReadMessage(Record(-1, 0x30, "")));
    EXPECT_EQ(m.Id, -1);
    EXPECT_EQ(m.Buttons, 0x30);
    EXPECT_EQ(m.Msg, "");

    std::string accented = "Propriet\xE0";
    EXPECT_EQ(Msg(1, 0, accented).Msg, accented);
}

TEST(ClsMsg, ShortRecordsLeaveTheMessageAsItWas) {
    ClsMsg m = Msg(7, 16, "kept");
    std::string full = Record(8, 0, "abcdef");
    for (std::size_t len : {0u, 4u, 9u, 10u, 15u}) {
        EXPECT_FALSE(m.ReadMessage(std::string_view(full).substr(0, len))) << len;
        EXPECT_EQ(m.Id, 7);
        EXPECT_EQ(m.Msg, "kept");
    }
}

class ShowMessageTest : public ::testing::Test {
  protected:
    ShowMessageTest() : table(sink, [this] { aborted.push_back(sink.shown.size()); }) {}
    CapturingMessageSink sink;
    std::vector<std::size_t> aborted;  // boxes shown when each stop was asked
    MessageTable table;
};

TEST_F(ShowMessageTest, EmptyTableAndUnknownNumbers) {
    EXPECT_EQ(table.ShowMessage(95148), 0);
    EXPECT_EQ(table.ShowMessage(1, "a", "b", "c", "d", "e", 4), 0);
    table.Add(Msg(95148, 0, "x"));
    EXPECT_EQ(table.ShowMessage(95149), 0);
    ASSERT_EQ(sink.shown.size(), 3u);
    EXPECT_EQ(sink.shown[0].text, "File Messaggi non aperto");
    EXPECT_EQ(sink.shown[1].text, "File Messaggi non aperto");
    EXPECT_EQ(sink.shown[2].text, "Id 95149 del messaggio non trovato");
    for (const auto& s : sink.shown) EXPECT_EQ(s.style, platform::kMbOk);
    EXPECT_TRUE(aborted.empty());
}

TEST_F(ShowMessageTest, PlaceholdersInOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> r;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"%1-%2-%3-%4-%5", {"a", "b", "c", "d", "e"}, "a-b-c-d-e"},
        {"%1 %1 %2", {"x", "y", "", "", ""}, "x x y"},
        {"Manca [%1] in %2", {"", "ARCHIVI", "", "", ""}, "Manca [] in ARCHIVI"},
        {"%1", {"%2", "filled", "", "", ""}, "filled"},  // filled again by %2
        {"%2", {"", "%1", "", "", ""}, "%1"},            // %1 was already done
        {"%1%2", {"%", "2", "", "", ""}, "%2"},          // "%" then "2"
        {"%5%4", {"", "", "", "%5", "z"}, "zz"},         // %4 is filled before %5
        {"100%", {"a", "", "", "", ""}, "100%"},
    };
    for (const auto& c : cases) {
        table.Clear();
        table.Add(Msg(1, 0, c.text));
        sink.shown.clear();
        table.ShowMessage(1, c.r[0], c.r[1], c.r[2], c.r[3], c.r[4]);
        ASSERT_EQ(sink.shown.size(), 1u) << c.text;
        EXPECT_EQ(sink.shown[0].text, c.shown) << c.text;
    }
}

TEST_F(ShowMessageTest, CallersStyleAgainstTheStoredStyle) {
    table.Add(Msg(10, -2, "scegli"));
    table.Add(Msg(11, platform::kMbYesNo | platform::kMbIconQuestion, "fisso %1"));
    table.Add(Msg(90067, platform::kMbOk | platform::kMbIconWarning, "Stile errato %1"));

    struct Case {
        int32_t id;
        int style;
        int answer;
        std::string text;
        int shown_style;
    };
    const std::vector<Case> cases = {
        // stored -2: the caller's positive style is used
        {10, platform::kMbYesNo | platform::kMbDefButton2, platform::kIdNo, "scegli",
         platform::kMbYesNo | platform::kMbDefButton2},
        // stored -2 and no choice of the caller: a plain OK box
        {10, 0, platform::kIdOk, "scegli", platform::kMbOk},
        {10, -1, platform::kIdOk, "scegli", platform::kMbOk},
        // stored style and no choice of the caller
        {11, 0, platform::kIdYes, "fisso A", platform::kMbYesNo | platform::kMbIconQuestion},
        // a caller's style for a message that fixes its own: 90067 verbatim instead
        {11, platform::kMbOkCancel, 0, "Stile errato %1",
         platform::kMbOk | platform::kMbIconWarning},
    };
    for (const auto& c : cases) {
        sink.shown.clear();
        EXPECT_EQ(table.ShowMessage(c.id, "A", "", "", "", "", c.style), c.answer) << c.id;
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].text, c.text);
        EXPECT_EQ(sink.shown[0].style, c.shown_style);
    }
    EXPECT_TRUE(aborted.empty());
}

TEST_F(ShowMessageTest, FallbackWhen90067IsMissing) {
    table.Add(Msg(11, platform::kMbOk, "fisso"));
    EXPECT_EQ(table.ShowMessage(11, "", "", "", "", "", platform::kMbYesNo), 0);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "Si sono verificati dei problemi nella lettura del messaggio numero 11");
}

TEST_F(ShowMessageTest, StyleSixteenStopsAfterTheBox) {
    table.Add(Msg(95158, platform::kMbIconError, "Errore chiamata %1"));
    table.Add(Msg(10, -2, "scegli"));
    table.Add(Msg(12, platform::kMbIconError | platform::kMbYesNo, "non fatale"));

    EXPECT_EQ(table.ShowMessage(95158, "Initialize"), platform::kIdOk);
    ASSERT_EQ(aborted, std::vector<std::size_t>{1});  // after the box, not before
    EXPECT_EQ(sink.shown[0].text, "Errore chiamata Initialize");

    // The caller's 16 on a -2 message stops as well.
    table.ShowMessage(10, "", "", "", "", "", platform::kMbIconError);
    EXPECT_EQ(aborted, (std::vector<std::size_t>{1, 2}));

    // Error icon with other buttons is no stop; neither are the fixed texts.
    table.ShowMessage(12);
    table.ShowMessage(99999);
    EXPECT_EQ(aborted.size(), 2u);
}

TEST_F(ShowMessageTest, ReplacingTheTableKeepsMessagesAvailable) {
    table.Add(Msg(1, 0, "vecchio"));
    table.Clear();
    table.Add(Msg(1, 0, "nuovo"));
    table.ShowMessage(1);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "nuovo");
}

}  // namespace
}  // namespace xfr::services
