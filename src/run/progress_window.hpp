#pragma once
// The progress window of the run. There is no window here: the object keeps
// the window's state and answers its methods and events as the window would,
// and, when standard error is a terminal, shows one progress line there
// (the file being read as n of 22, records done of the run's total, returns
// written, time left) that is updated in place and cleared when the window
// is unloaded; the run's summary line follows it. When standard error is not a
// terminal nothing is written.
// Module: FrmElab.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/message_box.hpp"
#include "services/message_table.hpp"

namespace xfr::run {

// Where the progress line goes, and whether it is a terminal.
struct ProgressOutput {
    std::ostream* out = nullptr;
    bool is_terminal = false;

    // Standard error, a terminal when isatty says so.
    static ProgressOutput StandardError();
};

// What the progress line tells of the whole run: the file being read as
// its number in the processing order (n of 22), the records of the run's
// files done and in all, the returns written so far.
struct ProgressFigures {
    std::string file;
    int file_number = 0;  // 1 to `files`
    int files = 0;
    long long records_done = 0;   // in the files read so far, this one included
    long long records_total = 0;  // in every file the run reads
    long long returns_written = 0;
};

class FrmElab {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Message 95101 asks whether to cancel.
    static constexpr int kCancelQuestion = 95101;
    static constexpr std::size_t kLabelWidth = 40;
    // The progress line is redrawn at most this often for the same file.
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    explicit FrmElab(services::MessageTable& messages,
                     ProgressOutput output = ProgressOutput::StandardError(), Clock clock = {});
    ~FrmElab();
    FrmElab(const FrmElab&) = delete;
    FrmElab& operator=(const FrmElab&) = delete;

    // Loads the window without showing it: hourglass on, CancelRequested
    // false, caption, cancel label shown or hidden, animation clip
    // folder & "\Loading.avi".
    void LoadFormElabora(std::string_view caption, bool show_cancel, std::string_view folder);
    // Shows the window (the first time) and puts the first 40 characters of
    // `text` in the status label. Nothing once CancelRequested is set, nor
    // before the window is loaded.
    void DisplayFormElabora(std::string_view text);
    // CancelRequested true, the open window forgotten, the default pointer
    // back, the window unloaded; the progress line is cleared.
    void UnloadFormElabora();
    // CancelRequested.
    bool AnnullaFormElabora() const { return cancel_requested_; }

    // Events of the window.
    void cmdAnnulla_Click();                     // asks 95101; yes unloads
    void Form_KeyDown(int key_code, int shift);  // Esc, Enter, Alt+A act as the click
    bool Form_QueryUnload(int unload_mode);      // true: the close is refused (mode 0)

    // The progress line: the input file being read, the records read from it
    // and the returns written so far. Nothing while the window is not loaded
    // or after the cancel.
    void ShowProgress(std::string_view file, long long records_read, long long returns_written);
    // The progress line of the whole run: file n of 22, records done of the
    // total with the share done, returns written, and the time left
    // (estimated from the pace so far, once a second has passed).
    void ShowProgress(const ProgressFigures& figures);

    // Takes the progress line off the terminal (a message is about to be
    // written there); the next ShowProgress draws it again.
    void ClearProgressLine() { ClearLine(); }

    // State.
    bool Loaded() const { return loaded_; }
    bool Visible() const { return visible_; }
    bool IsOpenWindow() const { return open_window_; }
    bool Hourglass() const { return hourglass_; }
    const std::string& Caption() const { return caption_; }
    bool CancelVisible() const { return cancel_visible_; }
    const std::string& LblElab() const { return label_; }
    const std::string& Clip() const { return clip_; }
    bool ProgressShown() const { return line_shown_; }

  private:
    void Draw();
    void ClearLine();

    services::MessageTable& messages_;
    ProgressOutput output_;
    Clock clock_;

    bool loaded_ = false;
    bool visible_ = false;
    bool open_window_ = false;
    bool hourglass_ = false;
    bool cancel_requested_ = false;
    bool cancel_visible_ = false;
    std::string caption_;
    std::string label_;
    std::string clip_;

    std::string file_;
    long long records_ = 0;
    long long returns_ = 0;
    ProgressFigures figures_;  // when the run's figures are given
    std::chrono::steady_clock::time_point figures_since_{};
    std::string drawn_file_;
    std::chrono::steady_clock::time_point drawn_at_{};
    bool line_shown_ = false;
};

// A message sink that takes the progress line off the terminal before each
// message, so that a message never runs on from the progress text.
class ProgressAwareSink : public platform::MessageSink {
  public:
    ProgressAwareSink(platform::MessageSink& inner, FrmElab& window)
        : inner_(inner), window_(window) {}
    int Show(const std::string& text, int style, const std::string& title) override {
        window_.ClearProgressLine();
        return inner_.Show(text, style, title);
    }

  private:
    platform::MessageSink& inner_;
    FrmElab& window_;
};

}  // namespace xfr::run
