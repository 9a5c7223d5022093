// Module: Lib_PROFILE.
#include "services/timing_switch.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace xfr::services {
namespace {

// Only spaces count as blank, so empty text is blank but a tab is not.
bool Blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

Profile::Profile(const platform::Installation& installation, std::string switch_file,
                 std::string error_log)
    : installation_(installation),
      switch_file_(std::move(switch_file)),
      error_log_(std::move(error_log)) {}

// When the path does not map or the check fails, the result is false and the reason goes to the
// error log. A missing file simply means timing is off and is not logged.
bool Profile::TimingEnabled() {
    auto host = installation_.HostPath(switch_file_);
    if (!host) {
        WriteProfileError("Percorso non valido: " + switch_file_, "EsisteFileProfileINI");
        return false;
    }
    std::error_code ec;
    bool exists = std::filesystem::is_regular_file(*host, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        WriteProfileError(ec.message(), "EsisteFileProfileINI");
        return false;
    }
    return exists;
}

std::string ProfileErrorLine(const std::tm& when, std::string_view description,
                             std::string_view tag) {
    // A blank description gives an empty line, which `WriteProfileError` then writes nowhere.
    if (Blank(description)) return {};
    char stamp[80];
    // The month is stored from 0 and the year from 1900, so day 5 of month index 2 in year value
    // 120 prints as "05/03/2020". The hours, minutes and seconds are separated by dots.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d.%02d.%02d", when.tm_mday,
                  when.tm_mon + 1, when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    std::string line = stamp;
    line += " - ";
    if (!Blank(tag)) {
        line += '[';
        line += tag;
        line += "] ";
    }
    line += description;
    return line;
}

void Profile::WriteProfileError(std::string_view description, std::string_view tag) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string line = ProfileErrorLine(tm, description, tag);
    if (line.empty()) return;
    // An error log path that does not map loses the entry, and nothing is reported.
    auto host = installation_.HostPath(error_log_);
    if (!host) return;
    // The log's folder is not created: without it the entry is lost, as any
    // other write error.
    std::ofstream out(*host, std::ios::app | std::ios::binary);
    if (!out) return;
    out << line << "\r\n";
}

}  // namespace xfr::services
