// xbutil -create, -stat and -clone on real files.
#include "e2e/xbutil_support.hpp"

namespace xbutil_test {
namespace {

TEST_F(XbutilTest, CreateThenStatShowsTheDescribedFile) {
    Create("cust.btr",
           "/* customers: code, region + name, balance */\n"
           "RECORD=100 variable=n key=3 page=4096\n"
           "position=1 length=8 duplicates=n modifiable=n type=string\n"
           "position=9 length=2 duplicates=y modifiable=y type=unsigned binary segment=y\n"
           "position=11 length=20 duplicates=y modifiable=y type=zstring descending=y "
           "alternate=y segment=n name=upper.alt\n"
           "position=31 length=8 duplicates=y modifiable=y type=flo null=y value=20\n");
    Insert("cust.btr", {std::string(100, 'a'), std::string(100, 'b')});
    // Commands are accepted in either letter case.
    RunResult r = Run({"-STAT", Path("cust.btr")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* expected :
         {"Record length            = 100", "Page size                = 4096",
          "Variable records         = No", "Total number of records  = 2",
          "Total number of keys     = 3", "Total number of segments = 4"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    // One row per segment: key, segment, position, length, type.
    std::istringstream rows(r.out.substr(r.out.find("Key  Segment")));
    std::string header, line;
    std::getline(rows, header);
    std::vector<std::vector<std::string>> table;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (!f.empty()) table.push_back(f);
    }
    ASSERT_EQ(table.size(), 4u) << r.out;
    EXPECT_EQ((std::vector<std::string>{table[0][0], table[0][2], table[0][3], table[0][4]}),
              (std::vector<std::string>{"0", "1", "8", "String"}));
    EXPECT_EQ((std::vector<std::string>{table[1][0], table[1][1], table[1][4], table[1][5]}),
              (std::vector<std::string>{"1", "1", "Unsigned", "Binary"}));
    EXPECT_EQ(table[2][4], "ZString");
    EXPECT_NE(r.out.find("UPPER"), std::string::npos);
    EXPECT_NE(table[2].back().find("descending"), std::string::npos);
    EXPECT_NE(table[2].back().find("alternate"), std::string::npos);
    EXPECT_EQ(table[3][4], "Float");
    EXPECT_EQ(table[3][5], "20");  // null value
}

TEST_F(XbutilTest, DescriptionElementsReachTheFileSpec) {
    struct Case {
        const char* file;     // file elements
        const char* segment;  // elements of the one segment, at position 1 length 4
        const char* shown;    // what -stat shows for them
    };
    const Case cases[] = {
        {"variable=y", "", "Variable records         = Yes"},
        {"variable=y truncate=y", "", "Blank truncation         = Yes"},
        {"compress=y", "", "Record compression       = Yes"},
        {"allocation=10", "", "Preallocated pages       = 10"},
        {"page=1024", "", "Page size                = 1024"},
        {"", "caseinsensitive=y", "case-insensitive"},
        {"", "duplicates=y repeatdup=y", "duplicates,repeating-duplicates"},
        {"", "nullkey=anyseg value=2A", "String           2A    0"},
        {"", "manual=y", "null-any"},
        {"", "null=y", "null-all"},
        {"", "TYPE=TIM", " Time "},
        {"", "type=num", " Numeric "},
        {"", "type=autoinc", " AutoInc "},
        {"", "type=binary", " Binary "},
        {"", "type=unsigned_binary descending=y",
         "Unsigned Binary  -     0       -        descending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.segment);
        fs::remove(Path("e.btr"));
        Create("e.btr", std::string("record=40 key=1 ") + c.file + "\nposition=1 length=4 " +
                            c.segment + "\n");
        RunResult r = Run({"-stat", Path("e.btr")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
}

TEST_F(XbutilTest, BadDescriptionFilesGiveAClearErrorAndNoFile) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"no record length", "key=1 position=1 length=4 type=string", "record="},
        {"no key count", "record=10", "key="},
        {"unknown keyword", "record=10 key=0 colour=red", "line 1: unknown element colour="},
        {"not a number", "record=ten key=0", "record=ten is not a number"},
        {"page not a multiple of 512", "record=10 key=0 page=1000", "multiple of 512"},
        {"key beyond the record", "record=10 key=1\nposition=8 length=4 type=string",
         "line 2: the segment at position 8 with length 4 ends beyond the record length 10"},
        {"fewer keys than announced", "record=10 key=2 position=1 length=4 type=string",
         "key=2 but 1 key is defined"},
        {"more keys than announced", "record=10 key=1 position=1 length=4\nposition=5 length=4",
         "line 2: key=1"},
        {"unknown type", "record=10 key=1 position=1 length=4 type=blob", "unknown key type"},
        {"integer of length 3", "record=10 key=1 position=1 length=3 type=integer",
         "length=3 is not valid for type Integer"},
        {"segment=y on the last segment", "record=10 key=1 position=1 length=4 segment=y",
         "segment=y but no segment follows"},
        {"segment element before a position", "record=10 key=1 length=4", "before the position="},
        {"file element inside a key", "record=10 key=1 position=1 length=4 page=512",
         "page= must come before the first key"},
        {"bad yes/no", "record=10 key=1 position=1 length=4 duplicates=maybe", "expected y or n"},
        {"alternate without a sequence",
         "record=10 key=1 position=1 length=4 type=string alternate=y", "name="},
        {"missing sequence file", "record=10 key=1 position=1 length=4 alternate=y name=nosuch.alt",
         "cannot read the alternate collating sequence file nosuch.alt"},
        {"unterminated comment", "/* open\nrecord=10 key=0", "comment /* is never closed"},
        {"bare word", "record=10 key=0 hello", "'hello' is not a keyword=value element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Path("bad.des"), c.text);
        RunResult r = Run({"-create", Path("bad.btr"), Path("bad.des")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Path("bad.btr")));
    }
}

TEST_F(XbutilTest, AcsFileIsReadBesideTheDescription) {
    std::string acs(1, '\xAC');
    acs += "REVERSE ";
    for (int i = 0; i < 256; ++i) acs.push_back(static_cast<char>(255 - i));
    WriteAll(Path("rev.alt"), acs);
    Create("rev.btr", "record=10 key=1 position=1 length=4 type=string alternate=y name=rev.alt");
    RunResult r = Run({"-stat", Path("rev.btr")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("REVERSE"), std::string::npos) << r.out;

    WriteAll(Path("short.alt"), acs.substr(0, 100));
    WriteAll(Path("short.des"), "record=10 key=1 position=1 length=4 alternate=y name=short.alt");
    r = Run({"-create", Path("short.btr"), Path("short.des")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not an alternate collating sequence file"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("short.btr")));
}

TEST_F(XbutilTest, CreateKeepsAnExistingFileUnlessReplaceIsGiven) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {std::string("AAAAAA\1\0\0\0text......", 20)});
    RunResult r = Run({"-create", Path("f.btr"), Path("f.btr.des")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("status 59"), std::string::npos) << r.err;
    EXPECT_EQ(Records("f.btr").size(), 1u);

    WriteAll(Path("replace.des"), std::string("replace=y ") + kFixedDescription);
    // replace= belongs with the file elements, before record=... is fine too.
    r = Run({"-create", Path("f.btr"), Path("replace.des")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Records("f.btr").empty());
}

TEST_F(XbutilTest, CloneMakesAnEmptyFileWithTheSameSpec) {
    Create("src.btr",
           "record=30 variable=y key=2\n"
           "position=1 length=4 duplicates=n type=integer\n"
           "position=5 length=10 duplicates=y modifiable=y type=lstring alternate=y segment=y\n"
           "position=15 length=2 duplicates=y modifiable=y type=uns descending=y name=upper\n");
    RunResult r = Run({"-clone", Path("copy.btr"), Path("src.btr")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    RunResult a = Run({"-stat", Path("src.btr")});
    RunResult b = Run({"-stat", Path("copy.btr")});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    auto without_name = [](const std::string& out) { return out.substr(out.find('\n')); };
    EXPECT_EQ(without_name(a.out), without_name(b.out));
    EXPECT_NE(b.out.find("UPPER"), std::string::npos) << b.out;

    // The clone is empty, and never replaces a file.
    Insert("src.btr", {std::string(30, '\1'), std::string(30, '\2')});
    ASSERT_EQ(Run({"-clone", Path("copy2.btr"), Path("src.btr")}).exit_code, 0);
    EXPECT_TRUE(Records("copy2.btr").empty());
    r = Run({"-clone", Path("src.btr"), Path("copy.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("status 59"), std::string::npos) << r.err;
    EXPECT_EQ(Records("src.btr").size(), 2u);
}

TEST_F(XbutilTest, UsageErrorsAndMissingFiles) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* error;
    };
    const Case cases[] = {
        {{}, 2, "usage"},
        {{"-frobnicate"}, 2, "unknown command -frobnicate"},
        {{"-stat"}, 2, "usage: xbutil -stat FILE"},
        {{"-save", "a", "b", "K", "1"}, 2, "usage"},
        {{"-stat", "/nonexistent/x.btr"}, 1, "status 12"},
        {{"-create", "x.btr", "/nonexistent/x.des"}, 1, "cannot read the description file"},
        {{"-stat", Path("text.btr")}, 1, "status 30 (not a record-manager file)"},
        {{"-save", Path("text.btr"), Path("text.seq")}, 1, "status 30"},
        {{"-clone", Path("new.btr"), Path("text.btr")}, 1, "status 30"},
    };
    WriteAll(Path("text.btr"), "an unrelated file under an archive's name\n");
    for (const Case& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("text.seq")));
    EXPECT_FALSE(fs::exists(Path("new.btr")));
    EXPECT_EQ(ReadAll(Path("text.btr")), "an unrelated file under an archive's name\n");
}

}  // namespace
}  // namespace xbutil_test
