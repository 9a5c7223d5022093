// Records whose writes fail are never reported as transferred: their line
// says "Errore in scrittura archivi: dati non registrati"; a full disk stops
// the run after that record with one message, and every return reported
// before it is whole in the archives.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "e2e/sample_runs.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

const std::string kNotWritten = "Errore in scrittura archivi: dati non registrati";
const std::string kFrontPage = "Frontespizio     ";

std::string Message(const std::string& line) {
    return line.size() >= 129 ? line.substr(74, 55) : "";
}
bool Transferred(const std::string& line) { return line.size() > 72 && line[72] == 'X'; }
std::string Number(const std::string& line) { return line.substr(2, 4); }
std::string Section(const std::string& line) { return line.size() > 71 ? line.substr(54, 17) : ""; }

// A small file system mounted over a folder for the life of the object
// (root only; Mounted() tells).
class SmallDisk {
  public:
    SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
        const std::string options = "size=" + size;
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    // More room, the files kept (a check needs some to run).
    bool Grow(const std::string& size) {
        const std::string options = "size=" + size;
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

  private:
    fs::path folder_;
    bool mounted_ = false;
};

class WriteFailures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new TempPrefix;
        json_ = new xfr::testing::Json;
        fs::create_directories(root_->Path() / "gen");
        ASSERT_TRUE(xfr::testing::MakeSample(root_->Path() / "gen", Sample(),
                                             {"--returns", "20", "--seed", "5"}, *json_));
    }
    static void TearDownTestSuite() {
        delete json_;
        delete root_;
        json_ = nullptr;
        root_ = nullptr;
    }
    static fs::path Sample() { return root_->Path() / "sample"; }

    SampleInstallation Copy(const std::string& name) {
        return xfr::testing::CopySample(*json_, Sample(), scratch_.Path() / name);
    }

    static TempPrefix* root_;
    static xfr::testing::Json* json_;
    TempPrefix scratch_;
};

TempPrefix* WriteFailures::root_ = nullptr;
xfr::testing::Json* WriteFailures::json_ = nullptr;

TEST_F(WriteFailures, AFullDiskStopsTheRunAfterTheRecordItCouldNotWrite) {
    SampleInstallation inst = Copy("full");
    // Room for a few returns only (the archives' logs included).
    SmallDisk disk(inst.company, "3m");
    if (!disk.Mounted()) GTEST_SKIP() << "a file system cannot be mounted here";
    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 1) << r.err;  // stopped early

    const std::vector<std::string> lines = xfr::testing::ReportLines(inst.Report(1));
    ASSERT_FALSE(lines.empty());
    // Lines of transferred returns, then the one that could not be written,
    // then nothing: the run stopped.
    EXPECT_EQ(Message(lines.back()).substr(0, kNotWritten.size()), kNotWritten);
    EXPECT_FALSE(Transferred(lines.back()));
    std::set<std::string> transferred;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_NE(Message(lines[i]).substr(0, kNotWritten.size()), kNotWritten) << lines[i];
        if (Transferred(lines[i])) transferred.insert(Number(lines[i]));
    }
    EXPECT_FALSE(transferred.empty());
    std::size_t stops = 0;
    for (std::size_t at = 0; (at = r.err.find("trasferimento interrotto", at)) != std::string::npos;
         ++at) {
        ++stops;
    }
    EXPECT_EQ(stops, 1u) << r.err;

    // Every archive verifies, and every return reported transferred has its
    // front page whole: a record in each archive of the front page.
    ASSERT_TRUE(disk.Grow("64m"));
    for (const auto& entry : fs::directory_iterator(inst.company)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".BTR") continue;
        std::string report;
        EXPECT_EQ(xfr::btrieve::VerifyFile(entry.path().string(), &report), 0) << name << report;
    }
    const ArchiveDump dump = xfr::testing::DumpArchives(inst.company);
    const std::set<std::string> front_page_files = {"R760001.BTR", "R760005.BTR", "R760027.BTR",
                                                    "R760029.BTR", "R760032.BTR", "R760034.BTR",
                                                    "R760088.BTR", "R760100.BTR", "R760155.BTR"};
    auto numbers_in = [&](const std::string& file) {
        std::set<std::string> numbers;
        if (auto it = dump.find(file); it != dump.end()) {
            for (const std::string& rec : it->second) numbers.insert(rec.substr(12, 4));
        }
        return numbers;
    };
    // Where the disk filled depends on how the files grow: on a new return's
    // front page, or on a section record of a return whose front page went
    // through. Either way the record that could not be written left nothing:
    // a new return has no record anywhere; an earlier return that had only
    // its front page keeps that and nothing else.
    const std::string failed = Number(lines.back());
    const bool failed_front_page = Section(lines.back()) == kFrontPage;
    bool only_front_page_before = true;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (Number(lines[i]) == failed && Transferred(lines[i]) &&
            Section(lines[i]) != kFrontPage) {
            only_front_page_before = false;
        }
    }
    for (const std::string& file : front_page_files) {
        const std::set<std::string> numbers = numbers_in(file);
        for (const std::string& n : transferred) {
            EXPECT_EQ(numbers.count(n), 1u) << "return " << n << " has no record in " << file;
        }
        if (failed_front_page) {
            EXPECT_EQ(numbers.count(failed), 0u) << file;
        }
    }
    if (only_front_page_before) {
        for (const auto& [file, records] : dump) {
            if (front_page_files.count(file) == 0) {
                EXPECT_EQ(numbers_in(file).count(failed), 0u)
                    << "the record not written of return " << failed << " left one in " << file;
            }
        }
    }
}

TEST_F(WriteFailures, AnArchiveThatCannotBeWrittenGivesNoX) {
    SampleInstallation inst = Copy("folder");
    SpawnResult r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    // The RG archive is a folder now: the RG records cannot be written.
    for (const char* name :
         {"R760044.BTR", "R760044.BTR-lock", "R760044.BTR-wal", "R760044.BTR-shm"}) {
        fs::remove(inst.company / name);
    }
    fs::create_directory(inst.company / "R760044.BTR");
    r = inst.Run();
    EXPECT_EQ(r.status, 7) << r.err;  // records could not be written
    int rg = 0;
    for (const std::string& line : xfr::testing::ReportLines(inst.Report(1))) {
        if (Section(line) != "RG/Dati x ISA    ") continue;
        EXPECT_FALSE(Transferred(line)) << line;
        if (Message(line).substr(0, kNotWritten.size()) == kNotWritten) ++rg;
    }
    EXPECT_GT(rg, 0);
}

}  // namespace
