// Module: FrmElab.
#include "run/progress_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/codepage.hpp"
#include "platform/message_box.hpp"

namespace xfr::run {
namespace {

// These are key codes compared against Form_KeyDown's key_code.
constexpr int kKeyReturn = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeyA = 65;
// Form_KeyDown compares shift for equality, so Alt+A matches only with Alt alone, not with Shift
// or Ctrl also held.
constexpr int kShiftAlt = 4;
// Form_QueryUnload returns true only for this mode and false for every other mode.
constexpr int kUnloadFromControlMenu = 0;

// Carriage return to the line start; erase to the end of the line.
constexpr const char* kLineStart = "\r";
// This ANSI sequence erases the rest of the line, so the leftovers of a longer earlier progress
// line do not remain.
constexpr const char* kEraseToEnd = "\x1b[K";

}  // namespace

ProgressOutput ProgressOutput::StandardError() {
    // The output counts as a terminal only when isatty returns exactly 1.
    return ProgressOutput{&std::cerr, ::isatty(STDERR_FILENO) == 1};
}

FrmElab::FrmElab(services::MessageTable& messages, ProgressOutput output, Clock clock)
    : messages_(messages), output_(output), clock_(std::move(clock)) {
    // Without a caller-supplied clock, the steady clock is used for the redraw interval and the
    // time left.
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

FrmElab::~FrmElab() { ClearLine(); }

void FrmElab::LoadFormElabora(std::string_view caption, bool show_cancel, std::string_view folder) {
    hourglass_ = true;
    cancel_requested_ = false;
    loaded_ = true;
    caption_ = std::string(caption);
    cancel_visible_ = show_cancel;
    clip_ = folder.empty() ? std::string("Loading.avi") : std::string(folder) + "\\Loading.avi";
}

void FrmElab::DisplayFormElabora(std::string_view text) {
    // Once cancel is set, or before LoadFormElabora, the call changes nothing. LoadFormElabora
    // resets the cancel flag.
    if (cancel_requested_ || !loaded_) return;
    if (!visible_) {
        open_window_ = true;
        visible_ = true;
    }
    // The label is cut to kLabelWidth characters. Unlike ShowProgress, this call draws at once,
    // with no redraw throttle.
    label_ = std::string(text.substr(0, std::min(text.size(), kLabelWidth)));
    Draw();
}

void FrmElab::UnloadFormElabora() {
    // Setting the cancel flag makes every later DisplayFormElabora and ShowProgress do nothing
    // until the window is loaded again.
    cancel_requested_ = true;
    open_window_ = false;
    hourglass_ = false;
    loaded_ = false;
    visible_ = false;
    ClearLine();
}

void FrmElab::cmdAnnulla_Click() {
    if (messages_.ShowMessage(kCancelQuestion) == platform::kIdYes) UnloadFormElabora();
}

void FrmElab::Form_KeyDown(int key_code, int shift) {
    // The keys act only while the window is loaded and the cancel control is shown.
    if (!loaded_ || !cancel_visible_) return;
    if (key_code == kKeyEscape || key_code == kKeyReturn ||
        (key_code == kKeyA && shift == kShiftAlt)) {
        cmdAnnulla_Click();
    }
}

bool FrmElab::Form_QueryUnload(int unload_mode) { return unload_mode == kUnloadFromControlMenu; }

void FrmElab::ShowProgress(std::string_view file, long long records_read,
                           long long returns_written) {
    if (!loaded_ || cancel_requested_) return;
    file_ = std::string(file);
    records_ = records_read;
    returns_ = returns_written;
    if (!output_.is_terminal || output_.out == nullptr) return;
    auto now = clock_();
    // The counters above are stored first, so a skipped redraw loses nothing and the next draw
    // shows the latest values. A change of file redraws at once.
    if (line_shown_ && file_ == drawn_file_ && now - drawn_at_ < kRedrawInterval) return;
    Draw();
}

void FrmElab::ShowProgress(const ProgressFigures& figures) {
    if (!loaded_ || cancel_requested_) return;
    // The time-left clock starts at the first call whose stored figures still have a zero total.
    // Later calls keep that start.
    if (figures_.records_total == 0) figures_since_ = clock_();
    figures_ = figures;
    ShowProgress(figures.file, figures.records_done, figures.returns_written);
}

namespace {

// The time left at the pace so far: "m:ss" or "h:mm:ss"; "--" before a
// second has passed.
std::string TimeLeftText(std::chrono::steady_clock::duration elapsed, long long done,
                         long long total) {
    // For example, 10 s elapsed with 200 of 1000 records done gives 0.05 s per record, 800 records
    // left, 40 s, "0:40". A result of 3700 s prints "1:01:40".
    if (done <= 0 || elapsed < std::chrono::seconds(1)) return "--";
    const double per_record = std::chrono::duration<double>(elapsed).count() / done;
    // Adding 0.5 before truncating rounds to the nearest second. A done count above the total
    // gives zero seconds left.
    const long long left = static_cast<long long>(per_record * std::max(0LL, total - done) + 0.5);
    char buf[32];
    if (left >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", left / 3600, left / 60 % 60,
                      left % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", left / 60, left % 60);
    }
    return buf;
}

}  // namespace

void FrmElab::Draw() {
    if (!output_.is_terminal || output_.out == nullptr) return;
    std::string text;
    if (!label_.empty()) text += label_;
    // The whole-run form is used only with a positive total, which also keeps the percentage
    // division from dividing by zero.
    if (!file_.empty() && figures_.records_total > 0) {
        const ProgressFigures& f = figures_;
        if (!text.empty()) text += "  ";
        // The share is an integer percentage: 250 of 1000 records gives 25.
        const long long share = f.records_done * 100 / f.records_total;
        text += "file " + std::to_string(f.file_number) + " di " + std::to_string(f.files) + " " +
                f.file + ": record " + std::to_string(f.records_done) + " di " +
                std::to_string(f.records_total) + " (" + std::to_string(share) +
                "%), dichiarazioni scritte " + std::to_string(f.returns_written) +
                ", tempo residuo " +
                TimeLeftText(clock_() - figures_since_, f.records_done, f.records_total);
    } else if (!file_.empty()) {
        if (!text.empty()) text += "  ";
        text += file_ + ": record letti " + std::to_string(records_) + ", dichiarazioni scritte " +
                std::to_string(returns_);
    }
    *output_.out << kLineStart << platform::Cp1252ToUtf8(text) << kEraseToEnd << std::flush;
    drawn_file_ = file_;
    drawn_at_ = clock_();
    line_shown_ = true;
}

void FrmElab::ClearLine() {
    // Nothing is written unless Draw showed a line, so the destructor and repeated unloads stay
    // silent. Draw sets line_shown_ only after checking that out is set.
    if (!line_shown_) return;
    *output_.out << kLineStart << kEraseToEnd << std::flush;
    line_shown_ = false;
}

}  // namespace xfr::run
