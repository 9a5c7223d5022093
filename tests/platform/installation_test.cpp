#include "platform/installation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using xfr::platform::Installation;
using xfr::platform::WildcardMatch;
using xfr::platform::test_support::TempDir;

namespace {

// An installation with drive X: (a folder) holding Root/2020/760-ana and a
// folder with an accented name, and drive D: (a symbolic link to a folder
// outside the prefix).
class DriveMapping : public ::testing::Test {
  protected:
    void SetUp() override {
        x_ = tmp_.path() / "prefix" / "dosdevices" / "x:";
        tmp_.Write("prefix/dosdevices/x:/Root/2020/760-ana", "data");
        tmp_.Write("prefix/dosdevices/x:/citt\xC3\xA0/file", "data");
        tmp_.Write("elsewhere/sub/file", "data");
        tmp_.Write("secret", "outside every drive");
        fs::create_directory_symlink(tmp_.path() / "elsewhere",
                                     tmp_.path() / "prefix/dosdevices/d:");
        // A link inside drive X: that leads out of it.
        fs::create_directory_symlink(tmp_.path() / "elsewhere/sub", x_ / "Root" / "link");
    }

    TempDir tmp_;
    fs::path x_;
    Installation inst_{tmp_.path() / "prefix"};
};

TEST_F(DriveMapping, MapsWindowsPathsUnderTheDriveFolder) {
    struct Case {
        const char* windows;
        std::optional<std::string> below_x;  // expected path under drive X:
    };
    const Case cases[] = {
        {"X:\\ROOT\\2020\\760-ANA", "Root/2020/760-ana"},
        {"x:/root/2020/760-Ana", "Root/2020/760-ana"},
        {"X:\\Root\\2020/760-ana", "Root/2020/760-ana"},
        {"X:\\ROOT\\NEW\\File.Btr", "Root/NEW/File.Btr"},  // new names keep their case
        {"X:\\ROOT\\2020\\760-ANA\\MORE", "Root/2020/760-ana/MORE"},
        {"X:\\.\\ROOT\\.\\2020\\\\", "Root/2020"},
        {"X:", ""},
        {"X:\\", ""},
        {"X:ROOT", "Root"},
        {"X:\\..\\..\\secret", "secret"},
        {"X:\\ROOT\\..\\..\\..\\2020", "2020"},
        {"X:\\ROOT\\2020\\..\\..\\ROOT", "Root"},
        // ".." is applied to the Windows path, never through a link's target.
        {"X:\\ROOT\\LINK\\..\\..\\..\\secret", "secret"},
        {"X:\\CITT\xC0\\FILE", "citt\xC3\xA0/file"},  // Windows-1252 name, UTF-8 on the host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        auto host = inst_.HostPath(c.windows);
        ASSERT_TRUE(host.has_value());
        const fs::path expected = c.below_x->empty() ? x_ : x_ / *c.below_x;
        EXPECT_EQ(host->lexically_normal(), expected.lexically_normal());
    }
}

// A name that is not there as given is looked for without regard to case
// among every entry of its folder: names of the same length, names that
// differ only by a character more or less, accented names and links.
TEST_F(DriveMapping, LettersCaseIsFoundAmongManyEntries) {
    const fs::path folder = x_ / "Many";
    for (int i = 0; i < 300; ++i)
        tmp_.Write("prefix/dosdevices/x:/Many/COLORDATA" + std::to_string(1000 + i) + ".XML", "x");
    tmp_.Write("prefix/dosdevices/x:/Many/Colordata.xm", "x");
    tmp_.Write("prefix/dosdevices/x:/Many/colordata.xmlx", "x");
    tmp_.Write("prefix/dosdevices/x:/Many/ColorData.Xml", "x");
    tmp_.Write("prefix/dosdevices/x:/Many/perch\xC3\xA9.txt", "x");  // UTF-8 on the host
    tmp_.Write("prefix/dosdevices/x:/Many/\xC3\xA0-sub/inner", "x");
    fs::create_directory_symlink(folder / "\xC3\xA0-sub", folder / "Linked");
    struct Case {
        const char* windows;
        const char* below_many;
    };
    const Case cases[] = {
        {"X:\\MANY\\COLORDATA.XML", "ColorData.Xml"},
        {"X:\\many\\colordata.xml", "ColorData.Xml"},
        {"X:\\MANY\\COLORDATA.XM", "Colordata.xm"},
        {"X:\\MANY\\COLORDATA.XMLX", "colordata.xmlx"},
        {"X:\\MANY\\COLORDATA1299.xml", "COLORDATA1299.XML"},
        {"X:\\MANY\\COLORDATA.XM_", "COLORDATA.XM_"},  // no such entry: as given
        {"X:\\MANY\\COLORDATA1300.XML", "COLORDATA1300.XML"},
        {"X:\\MANY\\PERCH\xC9.TXT", "perch\xC3\xA9.txt"},  // Windows-1252 name
        {"X:\\MANY\\PERCHE.TXT", "PERCHE.TXT"},
        {"X:\\MANY\\\xC0-SUB\\INNER", "\xC3\xA0-sub/inner"},
        {"X:\\MANY\\LINKED\\INNER", "Linked/inner"},                // through a link to a folder
        {"X:\\MANY\\COLORDATA.XML\\INNER", "ColorData.Xml/INNER"},  // a file is no folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        auto host = inst_.HostPath(c.windows);
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(*host, folder / c.below_many);
    }
}

TEST_F(DriveMapping, RefusesPathsWithoutAMappedDrive) {
    for (const char* p : {"Y:\\ROOT\\FILE", "\\ROOT\\FILE", "ROOT\\FILE", "", "X", "1:\\A",
                          "\\\\server\\share\\file", ":\\A"}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(inst_.HostPath(p).has_value());
    }
    // A drive entry that is a plain file is no mapping either.
    tmp_.Write("prefix/dosdevices/q:", "not a folder");
    EXPECT_FALSE(inst_.HostPath("Q:\\A").has_value());
}

TEST_F(DriveMapping, LinkedDriveStaysInsideItsFolder) {
    auto host = inst_.HostPath("D:\\..\\SUB\\FILE");
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(*host, tmp_.path() / "prefix/dosdevices/d:/sub/file");
    EXPECT_TRUE(fs::exists(*host));
}

TEST_F(DriveMapping, NoWindowsPathReachesOutsideItsDrive) {
    const fs::path drive = fs::canonical(x_);
    for (const char* p : {"X:\\..\\secret", "X:\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd",
                          "X:/../../prefix/../secret", "X:\\ROOT\\2020\\..\\..\\..\\secret"}) {
        SCOPED_TRACE(p);
        auto host = inst_.HostPath(p);
        ASSERT_TRUE(host.has_value());
        fs::path rel = fs::weakly_canonical(*host).lexically_relative(drive);
        ASSERT_FALSE(rel.empty());
        EXPECT_NE(*rel.begin(), "..");
    }
}

TEST_F(DriveMapping, ReverseMappingGivesTheWindowsPath) {
    EXPECT_EQ(inst_.WindowsPath(x_ / "Root" / "2020"), "X:\\Root\\2020");
    EXPECT_EQ(inst_.WindowsPath(x_), "X:\\");
    EXPECT_EQ(inst_.WindowsPath(x_ / "Root/2020/../2020/"), "X:\\Root\\2020");
    EXPECT_EQ(inst_.WindowsPath(x_ / "citt\xC3\xA0"), "X:\\citt\xE0");
    // Through the link's target as well as through the link.
    EXPECT_EQ(inst_.WindowsPath(tmp_.path() / "elsewhere" / "sub"), "D:\\sub");
    EXPECT_EQ(inst_.WindowsPath(tmp_.path() / "prefix/dosdevices/d:/sub"), "D:\\sub");
    EXPECT_FALSE(inst_.WindowsPath(tmp_.path() / "secret").has_value());
    EXPECT_FALSE(inst_.WindowsPath(x_ / "..").has_value());

    // Round trip.
    auto host = inst_.HostPath("x:\\root\\2020");
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(inst_.WindowsPath(*host), "X:\\Root\\2020");
}

TEST_F(DriveMapping, CurrentFolderIsAWindowsPathOrNothing) {
    const fs::path saved = fs::current_path();
    fs::current_path(x_ / "Root");
    auto inside = inst_.CurrentFolder();
    fs::current_path(tmp_.path());
    auto outside = inst_.CurrentFolder();
    fs::current_path(saved);
    EXPECT_EQ(inside, "X:\\Root");
    EXPECT_FALSE(outside.has_value());
}

TEST_F(DriveMapping, FindFilesMatchesLikeWindows) {
    tmp_.Write("prefix/dosdevices/x:/in/760-ANA", "");
    tmp_.Write("prefix/dosdevices/x:/in/760-ANA.OLD", "");
    tmp_.Write("prefix/dosdevices/x:/in/RF-QUA", "");
    tmp_.Write("prefix/dosdevices/x:/in/Prog.vbp", "");
    fs::create_directory(x_ / "in" / "folder.vbp");  // folders are not files

    using V = std::vector<std::string>;
    EXPECT_EQ(inst_.FindFiles("X:\\IN\\760-ana.*"), (V{"760-ANA", "760-ANA.OLD"}));
    EXPECT_EQ(inst_.FindFiles("X:\\IN\\RF-QUA.*"), (V{"RF-QUA"}));
    EXPECT_EQ(inst_.FindFiles("x:/in/*.VBP"), (V{"Prog.vbp"}));
    EXPECT_EQ(inst_.FindFiles("X:\\IN\\*.*"), (V{"760-ANA", "760-ANA.OLD", "Prog.vbp", "RF-QUA"}));
    EXPECT_EQ(inst_.FindFiles("X:\\IN\\IS-EXP.*"), V{});
    EXPECT_EQ(inst_.FindFiles("X:\\MISSING\\*.*"), V{});
    EXPECT_EQ(inst_.FindFiles("Y:\\IN\\*.*"), V{});
    EXPECT_EQ(inst_.FindFiles("X:\\IN\\"), V{});
}

TEST(Wildcard, WindowsMatchingRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README", true},  // "*.*" takes names without a dot too
        {"*.*", "a.b.c", true},
        {"*", "", true},
        {"name.*", "NAME", true},
        {"name.*", "name.txt", true},
        {"name.*", "names.txt", false},
        {"name.*", "name", true},
        {"name.", "name", true},
        {"*.VBP", "prog.vbp", true},
        {"*.VBP", "prog.vbpx", false},
        {"*.VBP", "vbp", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*ab", "aab", true},
        {"TABELLE.BTR", "tabelle.btr", true},
        {"CITT\xC0.*", "citt\xE0", true},  // accented letters fold too
        {"", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
    }
}

TEST(InstallationLayout, PrefixFromEnvironmentAndFolders) {
    xfr::platform::test_support::ScopedEnv env("XFR760_PREFIX", "/some/prefix");
    Installation inst = Installation::FromEnvironment();
    EXPECT_EQ(inst.Prefix(), "/some/prefix");
    EXPECT_EQ(inst.DriveFolder('X'), "/some/prefix/dosdevices/x:");
    EXPECT_EQ(inst.RegistryFile(), "/some/prefix/system.reg");
    EXPECT_EQ(inst.MessageLog(), "/some/prefix/log/messages.log");
    EXPECT_EQ(inst.RunFolder(), "/some/prefix/run");

    xfr::platform::test_support::ScopedEnv unset("XFR760_PREFIX", nullptr);
    xfr::platform::test_support::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(Installation::FromEnvironment().Prefix(), "/home/someone/.xfr760");

    xfr::platform::test_support::ScopedEnv relative("XFR760_PREFIX", "rel/prefix");
    EXPECT_EQ(Installation::FromEnvironment().Prefix(), fs::current_path() / "rel/prefix");
}

}  // namespace
