// The progress window (state, cancel keys, the terminal progress line) and the
// hidden host form.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "platform/message_box.hpp"
#include "run/host_form.hpp"
#include "run/progress_window.hpp"
#include "services/message_table.hpp"

namespace xfr::run {
namespace {

using Clock = std::chrono::steady_clock;

// Fixture shared by the window tests: a capturing message sink, a message table built on it, a
// string stream standing in for the terminal, and a clock value the tests move by hand.
class FrmElabTest : public ::testing::Test {
  protected:
    // The cancel question is registered under FrmElab::kCancelQuestion with yes/no buttons, so
    // every time the window asks it the question lands in sink.shown and is answered with
    // sink.answer.
    FrmElabTest() : messages(sink) {
        services::ClsMsg cancel;
        cancel.Id = FrmElab::kCancelQuestion;
        cancel.Buttons = platform::kMbYesNo | platform::kMbIconQuestion;
        cancel.Msg = "Annullare l'elaborazione?";
        messages.Add(cancel);
    }

    // The clock lambda returns the fixture's `now`, so redraw timing depends only on what a test
    // adds to `now`; it captures `this`, so the window must not outlive the fixture.
    FrmElab Window(bool terminal) {
        return FrmElab(messages, ProgressOutput{&out, terminal}, [this] { return now; });
    }

    platform::CapturingMessageSink sink;
    services::MessageTable messages;
    std::ostringstream out;
    // Starts at the clock's epoch; only the amounts the tests add to it matter.
    Clock::time_point now{};
};

// Loading sets the caption, the clip and the hourglass and marks the window loaded, but keeps it
// hidden with the cancel flag clear; unloading clears the hourglass and sets the cancel flag.
TEST_F(FrmElabTest, LoadKeepsTheWindowHidden) {
    FrmElab w(messages, ProgressOutput{&out, true});
    EXPECT_FALSE(w.Loaded());
    w.LoadFormElabora("Trasf. Dati da Contabilita' a VODARUZ EZ-2020", false,
                      "X:\\R\\2020\\760-2020");
    EXPECT_TRUE(w.Loaded());
    EXPECT_FALSE(w.Visible());
    EXPECT_TRUE(w.Hourglass());
    EXPECT_FALSE(w.AnnullaFormElabora());
    EXPECT_FALSE(w.CancelVisible());
    EXPECT_EQ(w.Caption(), "Trasf. Dati da Contabilita' a VODARUZ EZ-2020");
    // The clip path is the folder argument followed by "\Loading.avi".
    EXPECT_EQ(w.Clip(), "X:\\R\\2020\\760-2020\\Loading.avi");

    w.UnloadFormElabora();
    EXPECT_FALSE(w.Loaded());
    EXPECT_FALSE(w.Hourglass());
    EXPECT_TRUE(w.AnnullaFormElabora());
    EXPECT_EQ(out.str(), "");  // nothing was shown, nothing to clear
}

// Display shows the window and keeps at most 40 characters of the text, so 45 'a' become 40.
TEST_F(FrmElabTest, DisplayCutsTheTextAndDoesNotComeBackAfterUnload) {
    FrmElab w(messages, ProgressOutput{&out, false});
    w.LoadFormElabora("c", false, "");
    w.DisplayFormElabora(std::string(45, 'a'));
    EXPECT_TRUE(w.Visible());
    EXPECT_TRUE(w.IsOpenWindow());
    EXPECT_EQ(w.LblElab(), std::string(40, 'a'));

    w.UnloadFormElabora();
    EXPECT_FALSE(w.IsOpenWindow());
    // After unload a display neither shows the window again nor changes the label.
    w.DisplayFormElabora("again");
    EXPECT_FALSE(w.Visible());
    EXPECT_EQ(w.LblElab(), std::string(40, 'a'));
}

// Each key row is a key code, a shift state, and whether the pair asks the cancel question: Escape
// (27), Enter (13) and 65 with shift 4 act, while 65 alone and 66 with shift 4 do not. Every row
// runs with the cancel label hidden and then shown.
TEST_F(FrmElabTest, CancelKeysActOnlyWhileTheCancelLabelIsShown) {
    const struct {
        int key;
        int shift;
        bool acts;
    } keys[] = {{27, 0, true}, {13, 0, true}, {65, 4, true}, {65, 0, false}, {66, 4, false}};
    for (bool shown : {false, true}) {
        for (const auto& k : keys) {
            SCOPED_TRACE(std::to_string(k.key) + "/" + std::to_string(k.shift) +
                         (shown ? " shown" : " hidden"));
            // Reset for each case so the count covers only this window; the answer is yes, so a
            // question that is asked cancels the run.
            sink.shown.clear();
            sink.answer = platform::kIdYes;
            FrmElab w(messages, ProgressOutput{&out, false});
            w.LoadFormElabora("c", shown, "");
            w.Form_KeyDown(k.key, k.shift);
            // A question is asked only when the label is shown and the key acts; the yes answer
            // then sets the cancel flag and unloads the window.
            bool asked = shown && k.acts;
            EXPECT_EQ(sink.shown.size(), asked ? 1u : 0u);
            EXPECT_EQ(w.AnnullaFormElabora(), asked);
            EXPECT_EQ(w.Loaded(), !asked);
        }
    }
    // Answering no keeps the window.
    sink.answer = platform::kIdNo;
    FrmElab w(messages, ProgressOutput{&out, false});
    w.LoadFormElabora("c", true, "");
    // The cancel button asks the same question; a no answer leaves the flag clear and the window
    // loaded.
    w.cmdAnnulla_Click();
    EXPECT_FALSE(w.AnnullaFormElabora());
    EXPECT_TRUE(w.Loaded());
}

// A true result refuses the close, so only mode 1 lets the window go.
TEST_F(FrmElabTest, OnlyTheProgramClosesTheWindow) {
    FrmElab w(messages, ProgressOutput{&out, false});
    EXPECT_TRUE(w.Form_QueryUnload(0));   // title bar, system menu
    EXPECT_FALSE(w.Form_QueryUnload(1));  // by the program
}

TEST_F(FrmElabTest, ProgressLineOnATerminalUpdatesInPlaceAndIsCleared) {
    {
        FrmElab w = Window(true);
        w.ShowProgress("RG-ENTI", 1, 0);  // not loaded yet
        EXPECT_EQ(out.str(), "");
        w.LoadFormElabora("c", false, "");
        w.ShowProgress("RG-ENTI", 1, 0);
        // Each draw starts with a carriage return and ends with ESC [K, which erases to the end of
        // the line, so a shorter text leaves no tail of a longer one.
        EXPECT_EQ(out.str(), "\rRG-ENTI: record letti 1, dichiarazioni scritte 0\x1b[K");

        // Emptied before each step so an expectation sees only that step's output.
        out.str("");
        now += std::chrono::milliseconds(10);
        w.ShowProgress("RG-ENTI", 2, 1);  // too soon for the same file
        EXPECT_EQ(out.str(), "");
        // 10 ms plus kRedrawInterval have now passed since the last draw, so the same file is
        // drawn again with its latest counts.
        now += FrmElab::kRedrawInterval;
        w.ShowProgress("RG-ENTI", 3, 2);
        EXPECT_EQ(out.str(), "\rRG-ENTI: record letti 3, dichiarazioni scritte 2\x1b[K");

        out.str("");
        w.ShowProgress("RE-ENTI", 1, 2);  // a new file shows at once
        EXPECT_EQ(out.str(), "\rRE-ENTI: record letti 1, dichiarazioni scritte 2\x1b[K");

        out.str("");
        // Unload erases the line once; after that, ShowProgress writes nothing.
        w.UnloadFormElabora();
        EXPECT_EQ(out.str(), "\r\x1b[K");
        w.ShowProgress("RE-ENTI", 2, 2);
        EXPECT_EQ(out.str(), "\r\x1b[K");
    }
    EXPECT_EQ(out.str(), "\r\x1b[K");  // already cleared: nothing more

    // A window left loaded (an early stop) clears its line when it goes.
    out.str("");
    {
        FrmElab w = Window(true);
        w.LoadFormElabora("c", false, "");
        w.ShowProgress("760-ANA", 5, 5);
    }
    // The last four characters are the erase sequence, and no newline was ever written, so the
    // line was only overwritten in place.
    EXPECT_EQ(out.str().substr(out.str().size() - 4), "\r\x1b[K");
    EXPECT_EQ(out.str().find('\n'), std::string::npos);
}

// The first figures give 250 of 1000 records, shown as 25%; with no pace measured yet, the time
// left shows as "--".
TEST_F(FrmElabTest, TheRunsProgressLineTellsFileRecordsAndTimeLeft) {
    FrmElab w = Window(true);
    w.LoadFormElabora("c", false, "");
    ProgressFigures f;
    f.file = "RG-ENTI";
    f.file_number = 11;
    f.files = 22;
    f.records_done = 250;
    f.records_total = 1000;
    f.returns_written = 40;
    w.ShowProgress(f);  // no pace yet
    EXPECT_EQ(out.str(),
              "\rfile 11 di 22 RG-ENTI: record 250 di 1000 (25%), dichiarazioni scritte 40, "
              "tempo residuo --\x1b[K");
    // The expected values fit a pace of records done over the time since the first figures: 500 in
    // 10 s is 50 a second, so the remaining 500 take 0:10, while 100 in 100 s leaves 900 at 1 a
    // second, which is 15:00. Times of an hour or more add an hours field.
    struct Case {
        std::chrono::milliseconds later;  // since the first figures
        long long done;
        const char* left;
    } cases[] = {
        {std::chrono::seconds(10), 500, "0:10"},    // 500 more at 50 a second
        {std::chrono::seconds(100), 100, "15:00"},  // 900 at 1 a second
        {std::chrono::seconds(3600), 500, "1:00:00"},
        {std::chrono::seconds(5), 1000, "0:00"},
    };
    const auto start = now;
    for (const Case& c : cases) {
        out.str("");
        now = start + c.later;
        f.records_done = c.done;
        // Changing the file name on each case gets round the redraw interval.
        f.file = "RE-ENTI" + std::to_string(c.done);  // a new file redraws at once
        w.ShowProgress(f);
        EXPECT_NE(out.str().find(", tempo residuo " + std::string(c.left) + "\x1b[K"),
                  std::string::npos)
            << out.str();
    }
}

// The wrapping sink erases the progress line before the inner sink shows a message, and the next
// ShowProgress draws at once even though the clock has not moved.
TEST_F(FrmElabTest, AMessageTakesTheProgressLineOffFirst) {
    FrmElab w = Window(true);
    w.LoadFormElabora("c", false, "");
    platform::CapturingMessageSink inner;
    // The chooser writes a marker into the same stream, so the expected output shows the order of
    // erase, message and redraw.
    inner.chooser = [this](const platform::CapturingMessageSink::Shown&) {
        out << "[message]";
        return platform::kIdOk;
    };
    ProgressAwareSink sink_with_progress(inner, w);
    w.ShowProgress("RG-ENTI", 1, 0);
    sink_with_progress.Show("Attenzione", platform::kMbIconWarning, "");
    w.ShowProgress("RG-ENTI", 2, 0);  // drawn again at once
    EXPECT_EQ(out.str(),
              "\rRG-ENTI: record letti 1, dichiarazioni scritte 0\x1b[K"
              "\r\x1b[K[message]"
              "\rRG-ENTI: record letti 2, dichiarazioni scritte 0\x1b[K");
    ASSERT_EQ(inner.shown.size(), 1u);
}

// Without a terminal nothing at all is written, not even the erase sequence.
TEST_F(FrmElabTest, NoProgressLineWithoutATerminal) {
    {
        FrmElab w = Window(false);
        w.LoadFormElabora("c", false, "");
        w.DisplayFormElabora("Elaborazione");
        w.ShowProgress("RG-ENTI", 1, 0);
        w.UnloadFormElabora();
    }
    EXPECT_EQ(out.str(), "");
}

// Loading makes FrmRidotto the active form and creates the control, whose class name is the given
// project name plus ".UsrFittizio"; unloading restores the previous active form name.
TEST(FrmRidotto, ActiveFormWhileLoaded) {
    ActiveForm active{"Prima"};
    {
        FrmRidotto host(active, "XFR760");
        EXPECT_EQ(host.MyForm(), nullptr);
        host.Load();
        EXPECT_EQ(active.name, "FrmRidotto");
        ASSERT_NE(host.MyForm(), nullptr);
        EXPECT_EQ(host.MyForm()->Name, "MyForm");
        EXPECT_EQ(host.MyForm()->ClassName, "XFR760.UsrFittizio");
        UsrFittizio* control = host.MyForm();
        host.Load();  // a second load keeps the control
        EXPECT_EQ(host.MyForm(), control);
        EXPECT_EQ(active.name, "FrmRidotto");
        host.Unload();
        EXPECT_EQ(active.name, "Prima");
        EXPECT_FALSE(host.Loaded());
        // Left loaded on purpose: the destructor has to restore "Prima", as the check after the
        // block shows.
        host.Load();
    }
    EXPECT_EQ(active.name, "Prima");  // unloaded when it goes
}

}  // namespace
}  // namespace xfr::run
