#include "platform/message_box.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/codepage.hpp"

namespace xfr::platform {

int DefaultAnswer(int style) {
    int buttons = style & 0xF;
    int which = (style & kMbDefButton3) ? 2 : (style & kMbDefButton2) ? 1 : 0;
    switch (buttons) {
        case kMbOkCancel: {
            constexpr int a[] = {kIdOk, kIdCancel, kIdCancel};
            return a[which];
        }
        case kMbAbortRetryIgnore: {
            constexpr int a[] = {kIdAbort, kIdRetry, kIdIgnore};
            return a[which];
        }
        case kMbYesNoCancel: {
            constexpr int a[] = {kIdYes, kIdNo, kIdCancel};
            return a[which];
        }
        case kMbYesNo: {
            constexpr int a[] = {kIdYes, kIdNo, kIdNo};
            return a[which];
        }
        case kMbRetryCancel: {
            constexpr int a[] = {kIdRetry, kIdCancel, kIdCancel};
            return a[which];
        }
        default:
            return kIdOk;
    }
}

const char* IconName(int style) {
    switch (style & 0xF0) {
        case kMbIconError:
            return "error";
        case kMbIconQuestion:
            return "question";
        case kMbIconWarning:
            return "warning";
        case kMbIconInfo:
            return "info";
        default:
            return "";
    }
}

ConsoleMessageSink::ConsoleMessageSink(std::filesystem::path log_file)
    : log_file_(std::move(log_file)) {}

int ConsoleMessageSink::Show(const std::string& text, int style, const std::string& title) {
    std::string icon = IconName(style);
    std::string utf8 = Cp1252ToUtf8(text);
    std::string head = icon.empty() ? "xfr760" : "xfr760 " + icon;
    if (!title.empty()) head += " (" + Cp1252ToUtf8(title) + ")";
    std::fprintf(stderr, "%s: %s\n", head.c_str(), utf8.c_str());
    std::fflush(stderr);
    if (!log_file_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(log_file_.parent_path(), ec);
        std::ofstream log(log_file_, std::ios::app | std::ios::binary);
        if (log) {
            std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
            std::string one_line = utf8;
            for (char& c : one_line) {
                if (c == '\r' || c == '\n') c = ' ';
            }
            log << stamp << " pid " << ::getpid() << ' ' << (icon.empty() ? "message" : icon)
                << ": " << one_line << '\n';
        }
    }
    return DefaultAnswer(style);
}

int CapturingMessageSink::Show(const std::string& text, int style, const std::string& title) {
    shown.push_back({text, style, title});
    if (chooser) return chooser(shown.back());
    return answer != 0 ? answer : DefaultAnswer(style);
}

}  // namespace xfr::platform
