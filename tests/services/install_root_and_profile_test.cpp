// The installation root in the registry, the timing switch and the profile
// error log.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "platform/registry.hpp"
#include "run/startup_fixture.hpp"
#include "services/installation_root.hpp"
#include "services/message_table.hpp"
#include "services/timing_switch.hpp"

namespace xfr::services {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TempPrefix;

TEST(ReadInstallRoot, ValueNamedByTheDrive) {
    TempPrefix prefix;
    prefix.WriteRegistry("\"X:\"=\"ROOT\"\r\n\"Y:\"=\"\"");
    platform::CapturingMessageSink sink;
    MessageTable messages(sink);
    platform::Registry reg(prefix.Path() / "system.reg");

    EXPECT_EQ(ReadInstallRoot(reg, "X:", messages), "ROOT");
    EXPECT_EQ(ReadInstallRoot(reg, "x:", messages), "ROOT");
    EXPECT_TRUE(sink.shown.empty());

    for (const char* drive : {"Y:", "Z:", ":"}) {
        sink.shown.clear();
        EXPECT_EQ(ReadInstallRoot(reg, drive, messages), "") << drive;
        ASSERT_EQ(sink.shown.size(), 1u) << drive;
        EXPECT_EQ(sink.shown[0].text, std::string("Nel drive ") + drive +
                                          " non \xE8 stata eseguita nessuna installazione del "
                                          "programma");
        EXPECT_EQ(sink.shown[0].style, platform::kMbOk | platform::kMbIconWarning);
    }
}

TEST(ReadInstallRoot, MissingOrMalformedRegistryWarns) {
    TempPrefix prefix;
    platform::CapturingMessageSink sink;
    MessageTable messages(sink);
    EXPECT_EQ(ReadInstallRoot(platform::Registry(prefix.Path() / "system.reg"), "X:", messages),
              "");
    std::ofstream(prefix.Path() / "bad.reg") << "[HKEY_LOCAL_MACHINE\\SOFTWARE\n\"X:\"=\"R";
    EXPECT_EQ(ReadInstallRoot(platform::Registry(prefix.Path() / "bad.reg"), "X:", messages), "");
    EXPECT_EQ(sink.shown.size(), 2u);
}

TEST(ProfileErrorLine, DateTagAndDescription) {
    std::tm when{};
    when.tm_mday = 3;
    when.tm_mon = 1;
    when.tm_year = 2021 - 1900;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 9;
    struct Case {
        const char* description;
        const char* tag;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"File non trovato", "EsisteFileProfileINI",
         "03/02/2021 14.05.09 - [EsisteFileProfileINI] File non trovato"},
        {"senza tag", "", "03/02/2021 14.05.09 - senza tag"},
        {"tag vuoto", "   ", "03/02/2021 14.05.09 - tag vuoto"},
        {" spazi ", " t ", "03/02/2021 14.05.09 - [ t ]  spazi "},
        {"", "T", ""},
        {"    ", "T", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileErrorLine(when, c.description, c.tag), c.line) << c.description;
    }
}

class ProfileTest : public ::testing::Test {
  protected:
    ProfileTest()
        : inst(prefix.Path()),
          profile(inst, "X:\\R\\ARCHIVI\\CFG\\PROFILE.INI",
                  "X:\\R\\ARCHIVI\\LOG\\PROFILE\\LogProfileError.txt") {}
    fs::path Log() const { return prefix.DriveX() / "R/ARCHIVI/LOG/PROFILE/LogProfileError.txt"; }
    TempPrefix prefix;
    platform::Installation inst;
    Profile profile;
};

TEST_F(ProfileTest, ErrorLogAppendsLinesAndIgnoresAMissingFolder) {
    profile.WriteProfileError("primo", "T");  // no PROFILE folder yet: lost, no failure
    EXPECT_FALSE(fs::exists(Log()));

    fs::create_directories(Log().parent_path());
    profile.WriteProfileError("primo", "T");
    profile.WriteProfileError("", "T");
    profile.WriteProfileError("secondo", "");
    const std::string text = ReadWholeFile(Log());
    const std::regex expected(
        "\\d\\d/\\d\\d/\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d - \\[T\\] primo\r\n"
        "\\d\\d/\\d\\d/\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d - secondo\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(ProfileTest, TimingSwitchFile) {
    EXPECT_FALSE(profile.TimingEnabled());
    fs::create_directories(prefix.DriveX() / "R/ARCHIVI/CFG");
    std::ofstream(prefix.DriveX() / "R/ARCHIVI/CFG/profile.ini") << "";
    EXPECT_TRUE(profile.TimingEnabled());
    EXPECT_TRUE(profile.TimingLog().empty());
    profile.SetTimingLog("X:\\R\\LOG\\LOG_TIMING_005.CSV");
    EXPECT_EQ(profile.TimingLog(), "X:\\R\\LOG\\LOG_TIMING_005.CSV");
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ProfileTest, FailedSwitchTestIsLoggedAndGivesFalse) {
    fs::create_directories(Log().parent_path());
    Profile unmapped(inst, "Q:\\R\\CFG\\PROFILE.INI",
                     "X:\\R\\ARCHIVI\\LOG\\PROFILE\\LogProfileError.txt");
    EXPECT_FALSE(unmapped.TimingEnabled());
    EXPECT_NE(ReadWholeFile(Log()).find(" - [EsisteFileProfileINI] "), std::string::npos);
}

}  // namespace
}  // namespace xfr::services
