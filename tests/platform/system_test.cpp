#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace xfr::platform;
using xfr::platform::test_support::ReadAll;
using xfr::platform::test_support::ScopedEnv;
using xfr::platform::test_support::TempDir;

namespace {

TEST(Files, FreeSpaceAndReadOnlyAttribute) {
    TempDir tmp;
    auto free = FreeDiskSpace(tmp.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(FreeDiskSpace(tmp.path() / "missing").has_value());

    const fs::path file = tmp.Write("a.btr", "x");
    ::chmod(file.c_str(), 0664);
    EXPECT_FALSE(IsReadOnly(file));
    ASSERT_TRUE(SetReadOnly(file, true));
    EXPECT_TRUE(IsReadOnly(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(SetReadOnly(file, false));
    EXPECT_FALSE(IsReadOnly(file));
    EXPECT_FALSE(IsReadOnly(tmp.path() / "missing"));
    EXPECT_FALSE(SetReadOnly(tmp.path() / "missing", true));
}

TEST(Files, CopyReplacesTheTarget) {
    TempDir tmp;
    const fs::path from = tmp.Write("from", std::string("new\0data", 8));
    const fs::path to = tmp.Write("to", "old content that is longer");
    ASSERT_TRUE(CopyFileReplace(from, to));
    EXPECT_EQ(ReadAll(to), std::string("new\0data", 8));
    EXPECT_FALSE(CopyFileReplace(tmp.path() / "missing", to));
    EXPECT_FALSE(CopyFileReplace(tmp.path(), tmp.path() / "dir-copy"));  // not a file
    EXPECT_FALSE(CopyFileReplace(from, tmp.path() / "no" / "folder"));
    EXPECT_EQ(ReadAll(to), std::string("new\0data", 8));
}

TEST(Files, ReadAndAtomicWrite) {
    TempDir tmp;
    EXPECT_FALSE(ReadFileBytes(tmp.path()).has_value());  // a folder
    EXPECT_FALSE(ReadFileBytes(tmp.path() / "missing").has_value());

    const fs::path file = tmp.Write("reg", "old");
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomically(file, std::string("new\0", 4)));
    EXPECT_EQ(ReadFileBytes(file), std::string("new\0", 4));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(WriteFileAtomically(tmp.path() / "missing" / "reg", "x"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(SystemValues, EnvironmentFolders) {
    {
        ScopedEnv t("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(TempFolder(), "/var/tmp/x");
    }
    {
        ScopedEnv t("TMPDIR", nullptr);
        EXPECT_EQ(TempFolder(), "/tmp");
    }
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv a("LOCALAPPDATA", "/data/local");
        ScopedEnv x("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(LocalAppData(), "/data/local");
    }
    {
        ScopedEnv a("LOCALAPPDATA", nullptr);
        ScopedEnv x("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(LocalAppData(), "/data/xdg");
    }
    {
        ScopedEnv a("LOCALAPPDATA", "");
        ScopedEnv x("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(LocalAppData(), "/home/someone/.local/share");
    }
    ScopedEnv v("XFR760_TEST_VALUE", "a=b");
    EXPECT_EQ(EnvironmentValue("XFR760_TEST_VALUE"), "a=b");
    EXPECT_EQ(EnvironmentValue("XFR760_TEST_UNSET_VALUE"), "");
}

TEST(SystemValues, TickCountAndProcessId) {
    const auto a = TickCount();
    const auto b = TickCount();
    EXPECT_LE(a, b);
    EXPECT_EQ(ProcessId(), static_cast<int>(::getpid()));
}

}  // namespace
