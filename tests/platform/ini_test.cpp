#include "platform/ini.hpp"

#include <gtest/gtest.h>

#include "platform/installation.hpp"
#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using xfr::platform::Installation;
using xfr::platform::ProfileFilePath;
using xfr::platform::ReadProfileString;
using xfr::platform::WriteProfileString;
using xfr::platform::test_support::ReadAll;
using xfr::platform::test_support::TempDir;

namespace {

constexpr char kSample[] =
    "; setup file\r\n"
    "top=before any section\r\n"
    "[Drive]\r\n"
    "DbUtenti = X: \r\n"
    "  ArchiviUNC=\\\\server\\share\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "no equals sign here\r\n"
    "=no key\r\n"
    ";Commented=1\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "[ APPLICATION ]\r\n"
    "VERSION=5.1.0.2\r\n"
    "Accent=citt\xE0\r\n"
    "[drive]\r\n"
    "Later=section of the same name\r\n"
    "[broken\r\n"
    "Last=no line end";

TEST(IniRead, ProfileSemantics) {
    TempDir tmp;
    const fs::path file = tmp.Write("setup.ini", kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Drive", "DbUtenti", "X:"},
        {"DRIVE", "dbutenti", "X:"},
        {"drive", "ArchiviUNC", "\\\\server\\share"},
        {"Drive", "Quoted", "  spaced  "},
        {"Drive", "Single", "x"},
        {"Drive", "Empty", ""},            // present but empty: not the default
        {"Drive", "Dup", "first"},         // the first of two keys
        {"Drive", "Later", "<def>"},       // only the first section of a name counts
        {"Drive", ";Commented", "<def>"},  // comments are no keys
        {"Drive", "Missing", "<def>"},
        {"Missing", "DbUtenti", "<def>"},
        {"Application", "version", "5.1.0.2"},  // blanks inside brackets do not count
        {"APPLICATION", "ACCENT", "citt\xE0"},
        {"Drive", "top", "<def>"},  // keys before any section belong to none
        {"broken", "Last", "<def>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ReadProfileString(file, c.section, c.key, "<def>"), c.expected);
    }
}

TEST(IniRead, ValueAndDefaultCutToTheBuffer) {
    TempDir tmp;
    const fs::path file = tmp.Write("a.ini", "[S]\nK=0123456789\n");
    EXPECT_EQ(ReadProfileString(file, "S", "K", "", 256), "0123456789");
    EXPECT_EQ(ReadProfileString(file, "S", "K", "", 11), "0123456789");
    EXPECT_EQ(ReadProfileString(file, "S", "K", "", 10), "012345678");
    EXPECT_EQ(ReadProfileString(file, "S", "K", "", 1), "");
    EXPECT_EQ(ReadProfileString(file, "S", "K", "", 0), "");
    EXPECT_EQ(ReadProfileString(file, "S", "X", "default", 4), "def");
    // The default loses trailing blanks, as the profile functions do.
    EXPECT_EQ(ReadProfileString(file, "S", "X", "0.0.0.0  "), "0.0.0.0");
}

TEST(IniRead, MissingOrMalformedFilesGiveTheDefault) {
    TempDir tmp;
    EXPECT_EQ(ReadProfileString(tmp.path() / "none.ini", "S", "K", "d"), "d");
    EXPECT_EQ(ReadProfileString(tmp.path(), "S", "K", "d"), "d");  // a folder
    std::string garbage("\0\xFF[\0]=\n\r\r[[[]]]==\n[S\n=\n", 23);
    const fs::path bad = tmp.Write("bad.ini", garbage);
    EXPECT_EQ(ReadProfileString(bad, "S", "K", "d"), "d");
    EXPECT_EQ(ReadProfileString(bad, "", "", "d"), "d");
}

TEST(IniWrite, CreatesFileAndSection) {
    TempDir tmp;
    const fs::path file = tmp.path() / "new.ini";
    ASSERT_TRUE(WriteProfileString(file, "Drive", "DbUtenti", "X:"));
    EXPECT_EQ(ReadAll(file), "[Drive]\r\nDbUtenti=X:\r\n");
    ASSERT_TRUE(WriteProfileString(file, "Other", "K", "v"));
    EXPECT_EQ(ReadAll(file), "[Drive]\r\nDbUtenti=X:\r\n\r\n[Other]\r\nK=v\r\n");
    EXPECT_EQ(ReadProfileString(file, "drive", "dbutenti"), "X:");
}

TEST(IniWrite, ChangesOneKeyAndKeepsEverythingElse) {
    TempDir tmp;
    const fs::path file = tmp.Write("a.ini", kSample);
    ASSERT_TRUE(WriteProfileString(file, "DRIVE", "dbutenti", "Y:"));
    std::string expected = kSample;
    expected.replace(expected.find("DbUtenti = X: "), 14, "dbutenti=Y:");
    EXPECT_EQ(ReadAll(file), expected);

    // A new key goes to the end of its section, not to the end of the file.
    ASSERT_TRUE(WriteProfileString(file, "application", "BUILD", "12"));
    EXPECT_EQ(ReadProfileString(file, "APPLICATION", "Build"), "12");
    EXPECT_NE(ReadAll(file).find("Accent=citt\xE0\r\nBUILD=12\r\n[drive]"), std::string::npos);

    // The file's last line had no line end: it gets one before a new section.
    ASSERT_TRUE(WriteProfileString(file, "New", "K", "v"));
    EXPECT_NE(ReadAll(file).find("Last=no line end\r\n\r\n[New]\r\nK=v\r\n"), std::string::npos);
}

TEST(IniRead, ByteOrderMarkBeforeTheFirstSection) {
    TempDir tmp;
    const fs::path file = tmp.Write("bom.ini", "\xEF\xBB\xBF[Server]\r\nName=db1\r\n");
    EXPECT_EQ(ReadProfileString(file, "Server", "Name"), "db1");
    ASSERT_TRUE(WriteProfileString(file, "Server", "Name", "db2"));
    EXPECT_EQ(ReadAll(file), "\xEF\xBB\xBF[Server]\r\nName=db2\r\n");
}

TEST(IniWrite, LfFilesStayLf) {
    TempDir tmp;
    const fs::path file = tmp.Write("lf.ini", "[A]\nx=1\n");
    ASSERT_TRUE(WriteProfileString(file, "A", "y", "2"));
    EXPECT_EQ(ReadAll(file), "[A]\nx=1\ny=2\n");
}

TEST(IniWrite, RefusesWhatWouldBreakTheFile) {
    TempDir tmp;
    const fs::path file = tmp.Write("a.ini", "[A]\r\nx=1\r\n");
    EXPECT_FALSE(WriteProfileString(file, "A", "x", "1\r\n[B]\r\ny=2"));
    EXPECT_FALSE(WriteProfileString(file, "A\n", "x", "1"));
    EXPECT_FALSE(WriteProfileString(file, "A]", "x", "1"));
    EXPECT_FALSE(WriteProfileString(file, "A", "x=y", "1"));
    EXPECT_FALSE(WriteProfileString(file, "A", "", "1"));
    EXPECT_FALSE(WriteProfileString(file, "", "x", "1"));
    EXPECT_EQ(ReadAll(file), "[A]\r\nx=1\r\n");
    // No folder is created for a file.
    EXPECT_FALSE(WriteProfileString(tmp.path() / "missing" / "a.ini", "A", "x", "1"));
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

TEST(ProfileFile, NameWithoutFolderLivesInTheWindowsFolder) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "dosdevices/c:/windows");
    fs::create_directories(tmp.path() / "dosdevices/x:/ROOT");
    Installation inst(tmp.path());
    EXPECT_EQ(ProfileFilePath(inst, "qrscapture.ini"),
              tmp.path() / "dosdevices/c:/windows/qrscapture.ini");
    EXPECT_EQ(ProfileFilePath(inst, "X:\\Root\\Options.ini"),
              tmp.path() / "dosdevices/x:/ROOT/Options.ini");
    EXPECT_EQ(ProfileFilePath(inst, "Y:\\Options.ini"), fs::path());
    EXPECT_EQ(ProfileFilePath(inst, ""), fs::path());

    TempDir bare;
    EXPECT_EQ(ProfileFilePath(Installation(bare.path()), "qrscapture.ini"), fs::path());
}

}  // namespace
