#pragma once
// A throw-away installation prefix for the start-up tests: a temporary folder
// with drive X: mapped and, when asked, the registry value of the suite's
// installation root on X:.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/temp_dir.hpp"

namespace xfr::testing {

class TempPrefix {
  public:
    TempPrefix() {
        if (dir_.path().empty()) std::abort();
        std::filesystem::create_directories(DriveX());
    }
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Path() const { return dir_.path(); }
    std::filesystem::path DriveX() const { return Path() / "dosdevices" / "x:"; }

    // Writes system.reg with the given "name"="value" lines under the
    // installation-root key (none: the key without values).
    void WriteRegistry(const std::string& values) const {
        std::ofstream reg(Path() / "system.reg", std::ios::binary);
        reg << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VudeDoruzUved_Udod\\InstalledProcInfo\\RootPath]\r\n"
            << values << "\r\n";
    }

  private:
    platform::test_support::TempDir dir_;
};

inline std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace xfr::testing
