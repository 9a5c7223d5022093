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

namespace xfr::testing {

class TempPrefix {
  public:
    TempPrefix() {
        std::string templ = (std::filesystem::temp_directory_path() / "xfr760-XXXXXX").string();
        char* made = ::mkdtemp(templ.data());
        if (made == nullptr) std::abort();
        root_ = made;
        std::filesystem::create_directories(root_ / "dosdevices" / "x:");
    }
    ~TempPrefix() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Path() const { return root_; }
    std::filesystem::path DriveX() const { return root_ / "dosdevices" / "x:"; }

    // Writes system.reg with the given "name"="value" lines under the
    // installation-root key (none: the key without values).
    void WriteRegistry(const std::string& values) const {
        std::ofstream reg(root_ / "system.reg", std::ios::binary);
        reg << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VudeDoruzUved_Udod\\InstalledProcInfo\\RootPath]\r\n"
            << values << "\r\n";
    }

  private:
    std::filesystem::path root_;
};

inline std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace xfr::testing
