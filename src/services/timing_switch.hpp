#pragma once
// The timing switch of the suite's programs and the small log of its errors.
// Timing is enabled when the installation's switch file exists; the transfer
// program only names its timing log, it never writes timings.
// Module: Lib_PROFILE.
#include <ctime>
#include <string>
#include <string_view>

#include "platform/installation.hpp"

namespace xfr::services {

class Profile {
  public:
    // `switch_file` and `error_log` are Windows paths: the switch file
    // ("PROFILE.INI" in the CFG folder) and the profile error log
    // ("LogProfileError.txt" in the LOG folder's "PROFILE" folder).
    Profile(const platform::Installation& installation, std::string switch_file,
            std::string error_log);

    // True when the switch file exists. When the test itself fails the reason
    // goes to the error log with the tag "EsisteFileProfileINI" and the answer
    // is false.
    bool TimingEnabled();

    // Keeps the name of the timing log.
    void SetTimingLog(std::string name) { timing_log_ = std::move(name); }
    const std::string& TimingLog() const { return timing_log_; }

    // Appends "dd/mm/yyyy hh.nn.ss - [tag] description" to the error log; no
    // brackets when the tag is blank, nothing at all when the description is.
    // Errors while writing are ignored.
    void WriteProfileError(std::string_view description, std::string_view tag);

  private:
    platform::Installation installation_;
    std::string switch_file_;
    std::string error_log_;
    std::string timing_log_;
};

// One line of the error log, without its line end; empty when the description
// is blank.
std::string ProfileErrorLine(const std::tm& when, std::string_view description,
                             std::string_view tag);

}  // namespace xfr::services
