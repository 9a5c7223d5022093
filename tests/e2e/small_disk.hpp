#pragma once
// A small tmpfs of a test's own, mounted over a folder (what the folder held
// is copied onto it) and unmounted when the test ends. Mounting needs the
// right to (root in a container); without it Mounted() is false and the test
// skips. The tests of full disks use it.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace xfr::testing {

class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& at, std::uint64_t bytes) : at_(at) {
        namespace fs = std::filesystem;
        fs::create_directories(at);
        // What the folder holds goes onto the disk.
        const fs::path keep = at.string() + ".before-mount";
        std::error_code ec;
        fs::rename(at, keep, ec);
        if (ec) return;
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (mounted_) fs::copy(keep, at, fs::copy_options::recursive, ec);
        fs::remove_all(keep, ec);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    std::uint64_t Free() const {
        struct statvfs st {};
        if (::statvfs(at_.c_str(), &st) != 0) return 0;
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    // Fills the disk with a file until `leave` bytes (or less) are free.
    void FillLeaving(std::uint64_t leave) const {
        std::ofstream out(at_ / "fill", std::ios::binary | std::ios::app);
        const std::string block(4096, 'F');
        while (Free() > leave &&
               out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            out.flush();
        }
    }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace xfr::testing
