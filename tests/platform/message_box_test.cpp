#include "platform/message_box.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/temp_dir.hpp"

using namespace xfr::platform;
using xfr::platform::test_support::ReadAll;
using xfr::platform::test_support::TempDir;

namespace {

TEST(MessageBox, DefaultAnswerOfEachStyle) {
    struct Case {
        int style;
        int answer;
    };
    const Case cases[] = {
        {kMbOk, kIdOk},
        {kMbOk | kMbIconError, kIdOk},
        {kMbOkCancel, kIdOk},
        {kMbOkCancel | kMbDefButton2, kIdCancel},
        {kMbAbortRetryIgnore, kIdAbort},
        {kMbAbortRetryIgnore | kMbDefButton2, kIdRetry},
        {kMbAbortRetryIgnore | kMbDefButton3, kIdIgnore},
        {kMbYesNoCancel | kMbIconQuestion, kIdYes},
        {kMbYesNoCancel | kMbDefButton2, kIdNo},
        {kMbYesNoCancel | kMbDefButton3, kIdCancel},
        {kMbYesNo, kIdYes},
        {kMbYesNo | kMbDefButton2 | kMbIconWarning, kIdNo},
        {kMbRetryCancel, kIdRetry},
        {kMbRetryCancel | kMbDefButton2, kIdCancel},
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultAnswer(c.style), c.answer) << c.style;
}

TEST(MessageBox, IconNames) {
    EXPECT_STREQ(IconName(kMbIconError), "error");
    EXPECT_STREQ(IconName(kMbIconQuestion | kMbYesNo), "question");
    EXPECT_STREQ(IconName(kMbIconWarning), "warning");
    EXPECT_STREQ(IconName(kMbIconInfo | kMbDefButton2), "info");
    EXPECT_STREQ(IconName(kMbOk), "");
}

TEST(MessageBox, ConsoleSinkLogsOneUtf8LinePerMessage) {
    TempDir tmp;
    const auto log = tmp.path() / "log" / "messages.log";  // folder made on demand
    ConsoleMessageSink sink(log);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        sink.Show("Citt\xE0 non trovata\r\nseconda riga", kMbYesNo | kMbIconWarning, "Titolo"),
        kIdYes);
    EXPECT_EQ(sink.Show("Fine", kMbOk, ""), kIdOk);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("warning"), std::string::npos);
    EXPECT_NE(err.find("Citt\xC3\xA0 non trovata"), std::string::npos);

    const std::string text = ReadAll(log);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find("pid " + std::to_string(::getpid())), std::string::npos);
    EXPECT_NE(first.find("warning: Citt\xC3\xA0 non trovata  seconda riga"), std::string::npos);
    EXPECT_NE(text.find("message: Fine\n"), std::string::npos);
}

TEST(MessageBox, CapturingSinkChoosesAnswers) {
    CapturingMessageSink sink;
    EXPECT_EQ(sink.Show("a", kMbYesNo | kMbDefButton2, "t"), kIdNo);
    sink.answer = kIdYes;
    EXPECT_EQ(sink.Show("b", kMbYesNo | kMbDefButton2, ""), kIdYes);
    sink.chooser = [](const CapturingMessageSink::Shown& s) {
        return s.text == "c" ? kIdRetry : kIdCancel;
    };
    EXPECT_EQ(sink.Show("c", kMbRetryCancel, ""), kIdRetry);
    ASSERT_EQ(sink.shown.size(), 3u);
    EXPECT_EQ(sink.shown[0].title, "t");
    EXPECT_EQ(sink.shown[2].style, kMbRetryCancel);
}

}  // namespace
