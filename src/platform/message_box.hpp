#pragma once
// Message boxes. There is no desktop here: a message becomes a console
// message (standard error) and a line of the installation's message log, and
// the answer is the default button of the box's style. Tests install a sink of
// their own to capture messages and choose answers.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace xfr::platform {

// Message-box styles, as the Windows message box takes them.
enum MsgStyle : int {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbAbortRetryIgnore = 0x2,
    kMbYesNoCancel = 0x3,
    kMbYesNo = 0x4,
    kMbRetryCancel = 0x5,
    kMbIconError = 0x10,     // 16: error icon ("critical")
    kMbIconQuestion = 0x20,  // 32
    kMbIconWarning = 0x30,   // 48: exclamation
    kMbIconInfo = 0x40,      // 64
    kMbDefButton2 = 0x100,
    kMbDefButton3 = 0x200,
};

// Answers of a message box.
enum MsgAnswer : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7,
};

// The answer a box of this style gives when its default button is pressed.
int DefaultAnswer(int style);

// The icon kind of a style as a word: "error", "question", "warning", "info" or "".
const char* IconName(int style);

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    // text and title are Windows-1252. Gives the button pressed.
    virtual int Show(const std::string& text, int style, const std::string& title) = 0;
};

// The console counterpart of the message box: "[icon] text" in UTF-8 on
// standard error, and one line with date, time and process id appended to the
// log file (when it is not empty). Gives the style's default answer.
class ConsoleMessageSink : public MessageSink {
  public:
    explicit ConsoleMessageSink(std::filesystem::path log_file);
    int Show(const std::string& text, int style, const std::string& title) override;

  private:
    std::filesystem::path log_file_;
};

// Keeps every message shown, for tests. Answers with `answer` when it is set
// (non-zero), otherwise with the style's default.
class CapturingMessageSink : public MessageSink {
  public:
    struct Shown {
        std::string text;
        int style;
        std::string title;
    };
    int Show(const std::string& text, int style, const std::string& title) override;

    std::vector<Shown> shown;
    int answer = 0;
    // Optional: chooses the answer per message.
    std::function<int(const Shown&)> chooser;
};

}  // namespace xfr::platform
