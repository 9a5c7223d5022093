#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using xfr::platform::Registry;
using xfr::platform::test_support::ReadAll;
using xfr::platform::test_support::TempDir;

namespace {

constexpr char kRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\InstalledProcInfo\\RootPath";

constexpr char kSample[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; installed programs\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\InstalledProcInfo\\RootPath]\r\n"
    "\"X:\"=\"ROOT\"\r\n"
    "\"Y:\" = \"C:\\\\Prog \\\"A\\\"\"\r\n"
    "\"Count\"=dword:00000010\r\n"
    "\"Bin\"=hex:01,02,\\\r\n"
    "  03,04\r\n"
    "\"After\"=\"after a continued value\"\r\n"
    "@=\"the default\"\r\n"
    "\"Broken=\"no closing quote\r\n"
    "\"Trailing\"=\"x\" junk\r\n"
    "\"Accent\"=\"citt\xE0\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework]\r\n"
    "\"InstallRoot\"=\"C:\\\\Windows\\\\Microsoft.NET\\\\Framework\\\\\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\InstalledProcInfo\\RootPath]\r\n"
    "\"Z:\"=\"from a second block\"\r\n"
    "\"Count\"=\"now a string\"\r\n"
    "\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Deleted]\r\n"
    "\"Gone\"=\"x\"\r\n";

TEST(RegistryRead, StringValuesOfTheEditorFormat) {
    TempDir tmp;
    Registry reg(tmp.Write("system.reg", kSample));
    struct Case {
        const char* key;
        const char* name;
        std::optional<std::string> expected;
    };
    const std::string root = kRoot;
    const Case cases[] = {
        {kRoot, "X:", "ROOT"},
        {"hkey_local_machine\\software\\VENDOR\\installedprocinfo\\rootpath", "x:", "ROOT"},
        {"HKLM\\SOFTWARE\\Vendor\\InstalledProcInfo\\RootPath\\", "X:", "ROOT"},
        {kRoot, "Y:", "C:\\Prog \"A\""},
        {kRoot, "After", "after a continued value"},
        {kRoot, "", "the default"},
        {kRoot, "Accent", "citt\xE0"},
        {kRoot, "Z:", "from a second block"},
        {kRoot, "Count", "now a string"},  // the later line wins
        {kRoot, "Bin", std::nullopt},      // not a string
        {kRoot, "Broken", std::nullopt},
        {kRoot, "Trailing", std::nullopt},
        {kRoot, "W:", std::nullopt},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot",
         "C:\\Windows\\Microsoft.NET\\Framework\\"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Deleted", "Gone", std::nullopt},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor", "X:", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.name);
        EXPECT_EQ(reg.GetString(c.key, c.name), c.expected);
    }
}

TEST(RegistryRead, Regedit4AndUtf16Files) {
    TempDir tmp;
    Registry v4(tmp.Write("v4.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"four\"\n"));
    EXPECT_EQ(v4.GetString("HKEY_LOCAL_MACHINE\\A", "v"), "four");

    // As the registry editor saves it: UTF-16 little-endian with a mark.
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"\xE0\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    Registry wide(tmp.Write("wide.reg", utf16));
    EXPECT_EQ(wide.GetString("HKEY_LOCAL_MACHINE\\A", "v"), "\xE0");
}

TEST(RegistryRead, MalformedFilesGiveNothing) {
    TempDir tmp;
    const char* bodies[] = {
        "",
        "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"no header\"\n",
        "REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\"\n",
        "REGEDIT4\n\"v\"=\"value before any key\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n\"v\"=\"broken key line\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\\\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\\",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        Registry reg(tmp.Write("bad.reg", body));
        EXPECT_EQ(reg.GetString("HKEY_LOCAL_MACHINE\\A", "v"), std::nullopt);
    }
    Registry binary(tmp.Write("bin.reg", std::string("\0\xFF\xFE\0[\0\0\"", 9)));
    EXPECT_EQ(binary.GetString("HKEY_LOCAL_MACHINE\\A", "v"), std::nullopt);
    EXPECT_EQ(Registry(tmp.path() / "none.reg").GetString("HKEY_LOCAL_MACHINE\\A", "v"),
              std::nullopt);
}

TEST(RegistryWrite, CreatesTheFileAndKey) {
    TempDir tmp;
    Registry reg(tmp.path() / "sub" / "system.reg");
    ASSERT_TRUE(reg.SetString("HKLM\\SOFTWARE\\Vendor", "Path", "C:\\A \"B\""));
    EXPECT_EQ(ReadAll(reg.File()),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
              "\"Path\"=\"C:\\\\A \\\"B\\\"\"\n");
    EXPECT_EQ(reg.GetString("HKEY_LOCAL_MACHINE\\software\\vendor", "PATH"), "C:\\A \"B\"");
    ASSERT_TRUE(reg.SetString("HKLM\\SOFTWARE\\Vendor", "", "default"));
    EXPECT_EQ(reg.GetString("HKLM\\SOFTWARE\\Vendor", ""), "default");
}

TEST(RegistryWrite, ReplacesOneValueAndKeepsTheRest) {
    TempDir tmp;
    const fs::path file = tmp.Write("system.reg", kSample);
    Registry reg(file);
    ASSERT_TRUE(reg.SetString(kRoot, "x:", "NEWROOT"));
    std::string expected = kSample;
    expected.replace(expected.find("\"X:\"=\"ROOT\""), 11, "\"x:\"=\"NEWROOT\"");
    EXPECT_EQ(ReadAll(file), expected);

    // A value stored on continued lines is replaced whole.
    ASSERT_TRUE(reg.SetString(kRoot, "Bin", "text"));
    EXPECT_EQ(reg.GetString(kRoot, "Bin"), "text");
    EXPECT_EQ(ReadAll(file).find("03,04"), std::string::npos);
    EXPECT_EQ(reg.GetString(kRoot, "After"), "after a continued value");

    // A new value goes into its key's block; a new key is appended.
    ASSERT_TRUE(
        reg.SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework", "New", "1"));
    EXPECT_NE(ReadAll(file).find("Framework\\\\\"\r\n\"New\"=\"1\"\r\n"), std::string::npos);
    ASSERT_TRUE(reg.SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "V", "2"));

    for (auto [name, value] : {std::pair{"X:", "NEWROOT"},
                               {"Y:", "C:\\Prog \"A\""},
                               {"Z:", "from a second block"},
                               {"", "the default"}}) {
        EXPECT_EQ(reg.GetString(kRoot, name), value);
    }
    EXPECT_EQ(
        reg.GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot"),
        "C:\\Windows\\Microsoft.NET\\Framework\\");
    EXPECT_EQ(reg.GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "V"), "2");

    // Nothing but the registry file is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(RegistryWrite, RefusesToOverwriteWhatItCannotRead) {
    TempDir tmp;
    const std::string text = "these are somebody's notes, not a registry file\n";
    Registry reg(tmp.Write("system.reg", text));
    EXPECT_FALSE(reg.SetString("HKLM\\A", "v", "x"));
    EXPECT_EQ(ReadAll(reg.File()), text);

    Registry ok(tmp.Write("ok.reg", "REGEDIT4\n"));
    EXPECT_FALSE(ok.SetString("HKLM\\A", "v", "line\nbreak"));
    EXPECT_FALSE(ok.SetString("HKLM\\A]\n[B", "v", "x"));
    EXPECT_FALSE(ok.SetString("", "v", "x"));
    EXPECT_EQ(ReadAll(ok.File()), "REGEDIT4\n");
}

}  // namespace
