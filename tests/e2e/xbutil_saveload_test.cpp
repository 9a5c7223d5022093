// xbutil -save, -load and -copy: the unformatted sequential format.
#include <signal.h>

#include <cstdio>

#include "e2e/xbutil_support.hpp"

namespace xbutil_test {
namespace {

std::string Fixed(const std::string& code, int32_t number, const std::string& text) {
    std::string rec = code;
    rec.resize(6, ' ');
    for (int i = 0; i < 4; ++i) rec.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    rec += text;
    rec.resize(20, ' ');
    return rec;
}

TEST_F(XbutilTest, SaveWritesTheSequentialFormat) {
    Create("f.btr", kFixedDescription);
    const std::string a = Fixed("A", 2, "first"), b = Fixed("B", 1, "second");
    Insert("f.btr", {a, b});
    RunResult r = Run({"-save", Path("f.btr"), Path("f.seq")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadAll(Path("f.seq")), "20," + a + "\r\n20," + b + "\r\n\x1a");
    EXPECT_NE(r.out.find("2 records saved"), std::string::npos);
}

TEST_F(XbutilTest, SaveLoadRoundTripKeepsEveryByte) {
    // Variable-length records holding the bytes the format itself uses.
    const char* description =
        "record=8 variable=y key=1\n"
        "position=1 length=4 duplicates=n modifiable=n type=unsigned binary\n";
    Create("src.btr", description);
    std::vector<std::string> records;
    const std::string nasty[] = {std::string("\r\n", 2),   std::string("\0\0\0", 3),
                                 std::string("\x1a", 1),   std::string("12,\r\n\x1a", 6),
                                 std::string(300, '\xff'), std::string("\n\r", 2)};
    for (uint32_t i = 0; i < 60; ++i) {
        std::string rec(4, '\0');
        for (int k = 0; k < 4; ++k) rec[k] = static_cast<char>((i * 2654435761u) >> (8 * k));
        rec += std::string(4, static_cast<char>(i));  // the fixed part is 8 bytes
        rec += nasty[i % 6];
        rec.append(i * 7, static_cast<char>(i));
        records.push_back(rec);
    }
    Insert("src.btr", records);
    RunResult r = Run({"-save", Path("src.btr"), Path("src.seq")});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    Create("dst.btr", description);
    r = Run({"-load", Path("src.seq"), Path("dst.btr")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("60 records loaded"), std::string::npos) << r.out;
    EXPECT_EQ(Records("dst.btr"), records);

    // Saving the copy gives the same sequential file.
    r = Run({"-save", Path("dst.btr"), Path("dst.seq")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadAll(Path("dst.seq")), ReadAll(Path("src.seq")));
}

TEST_F(XbutilTest, LoadAppendsToTheRecordsAlreadyThere) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {Fixed("A", 1, "old")});
    WriteAll(Path("in.seq"),
             "20," + Fixed("B", 2, "new") + "\r\n20," + Fixed("C", 3, "new") + "\r\n\x1a");
    RunResult r = Run({"-LOAD", Path("in.seq"), Path("f.btr")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Records("f.btr"),
              (std::vector<std::string>{Fixed("A", 1, "old"), Fixed("B", 2, "new"),
                                        Fixed("C", 3, "new")}));
}

TEST_F(XbutilTest, SaveInKeyOrder) {
    Create("f.btr", kFixedDescription);
    // Physical order A, B, C, D; key 1 (integer, duplicates) order 3, -5, 7, 3.
    Insert("f.btr",
           {Fixed("A", 3, "a"), Fixed("B", -5, "b"), Fixed("C", 7, "c"), Fixed("D", 3, "d")});
    RunResult r = Run({"-save", Path("f.btr"), Path("k1.seq"), "N", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string expected;
    for (const auto& rec :
         {Fixed("B", -5, "b"), Fixed("A", 3, "a"), Fixed("D", 3, "d"), Fixed("C", 7, "c")})
        expected += "20," + rec + "\r\n";
    EXPECT_EQ(ReadAll(Path("k1.seq")), expected + "\x1a");

    r = Run({"-save", Path("f.btr"), Path("k9.seq"), "N", "9"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no key 9"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("k9.seq")));
}

TEST_F(XbutilTest, BadSequentialFilesLoadNothing) {
    const std::string good = "20," + Fixed("A", 1, "x") + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"truncated record", good + "20,short", "record 2 (byte offset 25): the file ends inside"},
        {"no comma", good + "20;" + Fixed("B", 1, "x") + "\r\n", "expected a comma"},
        {"no length", good + "," + Fixed("B", 1, "x") + "\r\n", "expected a record length"},
        {"length too short for the bytes", "19," + Fixed("A", 1, "x") + "\r\n",
         "record 1 (byte offset 0): the record is not followed by CR LF"},
        {"LF only", "20," + Fixed("A", 1, "x") + "\n", "not followed by CR LF"},
        {"zero length", good + "0,\r\n", "record length 0"},
        {"huge length", "99999999999,", "too many digits"},
        // Well-formed, but the file's records are 20 bytes: the record
        // manager would keep only 20 of the 25.
        {"record longer than the file's", good + "25," + std::string(25, 'L') + "\r\n",
         "record 2 (byte offset 25): length 25 differs from the file's record length 20"},
        {"record shorter than the file's", "10,0123456789\r\n" + good, "length 10 differs"},
    };
    Create("f.btr", kFixedDescription);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Path("bad.seq"), c.bytes);
        RunResult r = Run({"-load", Path("bad.seq"), Path("f.btr")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing loaded"), std::string::npos) << r.err;
        EXPECT_TRUE(Records("f.btr").empty());
    }
}

TEST_F(XbutilTest, LoadStopsAtTheFirstRecordTheFileRefuses) {
    Create("f.btr", kFixedDescription);
    // The third record repeats the unique key of the first.
    WriteAll(Path("dup.seq"), "20," + Fixed("A", 1, "1") + "\r\n20," + Fixed("B", 2, "2") +
                                  "\r\n20," + Fixed("A", 3, "3") + "\r\n\x1a");
    RunResult r = Run({"-load", Path("dup.seq"), Path("f.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("record 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("status 5 (duplicate key value)"), std::string::npos) << r.err;
    EXPECT_EQ(Records("f.btr").size(), 2u);

    r = Run({"-load", Path("dup.seq"), Path("missing.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("status 12"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("missing.btr")));
}

// -load commits by batches of 1000 records: a refused record keeps the
// records before it, and a load killed on the way keeps whole batches only.
TEST_F(XbutilTest, LoadCommitsByBatches) {
    constexpr int kRecords = 2600;
    std::string seq;
    for (int i = 0; i < kRecords; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%06d", i == 2300 ? 7 : i);  // 2301st repeats a key
        seq += "20," + Fixed(code, i, "batch") + "\r\n";
    }
    WriteAll(Path("big.seq"), seq + "\x1a");
    Create("f.btr", kFixedDescription);
    RunResult r = Run({"-load", Path("big.seq"), Path("f.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("record 2301"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2300 records loaded before it"), std::string::npos) << r.err;
    EXPECT_EQ(Records("f.btr").size(), 2300u);

    // Killed at various moments: a multiple of 1000 records, or all of them.
    std::string whole;
    for (int i = 0; i < kRecords; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%06d", i);
        whole += "20," + Fixed(code, i, "batch") + "\r\n";
    }
    WriteAll(Path("whole.seq"), whole + "\x1a");
    const std::string bin = XFR760_BINARY_DIR "/bin/xbutil";
    for (int delay_ms : {20, 60, 120, 250}) {
        const std::string file = "k" + std::to_string(delay_ms) + ".btr";
        Create(file, kFixedDescription);
        const std::string target = Path(file), input = Path("whole.seq");
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            execl(bin.c_str(), bin.c_str(), "-load", input.c_str(), target.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::size_t n = Records(file).size();
        EXPECT_TRUE(n % 1000 == 0 || n == static_cast<std::size_t>(kRecords))
            << n << " records after a kill at " << delay_ms << " ms";
        RunResult v = Run({"-verify", target});
        EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    }
}

TEST_F(XbutilTest, CopyAppendsEveryRecordToAnotherFile) {
    Create("a.btr", kFixedDescription);
    const std::vector<std::string> records{Fixed("A", 1, "a"), Fixed("B", 2, "b")};
    Insert("a.btr", records);
    ASSERT_EQ(Run({"-clone", Path("b.btr"), Path("a.btr")}).exit_code, 0);
    RunResult r = Run({"-copy", Path("a.btr"), Path("b.btr")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Records("b.btr"), records);
    // Into a file of longer records: refused rather than cut.
    Create("wide.btr", "record=30 key=1 position=1 length=6");
    r = Run({"-copy", Path("wide.btr"), Path("a.btr")});
    EXPECT_EQ(r.exit_code, 0) << r.err;  // nothing to copy yet
    Insert("wide.btr", {std::string(30, 'W')});
    r = Run({"-copy", Path("wide.btr"), Path("a.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("length 30 differs from the file's record length 20"), std::string::npos)
        << r.err;
    EXPECT_EQ(Records("a.btr"), records);
    // A second copy collides with the unique key and says which record.
    r = Run({"-copy", Path("a.btr"), Path("b.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("record 1 not inserted: status 5"), std::string::npos) << r.err;
    // A copy stopped on the way keeps the records before the one refused.
    ASSERT_EQ(Run({"-clone", Path("c.btr"), Path("a.btr")}).exit_code, 0);
    Insert("c.btr", {records[1]});
    r = Run({"-copy", Path("a.btr"), Path("c.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("record 2 not inserted: status 5"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 records copied before it"), std::string::npos) << r.err;
    EXPECT_EQ(Records("c.btr").size(), 2u);
}

TEST_F(XbutilTest, SaveAndCopyNeverWriteOverTheirSource) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {Fixed("A", 1, "a")});
    const std::string before = ReadAll(Path("f.btr"));
    RunResult r = Run({"-save", Path("f.btr"), Path("f.btr")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("is the file being saved"), std::string::npos) << r.err;
    r = Run({"-copy", Path("f.btr"), dir_.string() + "/./f.btr"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("into itself"), std::string::npos) << r.err;
    EXPECT_EQ(Records("f.btr"), std::vector<std::string>{Fixed("A", 1, "a")});

    // A save that fails leaves an earlier save as it was.
    WriteAll(Path("old.seq"), "earlier save");
    r = Run({"-save", Path("f.btr"), Path("old.seq"), "N", "5"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(ReadAll(Path("old.seq")), "earlier save");
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().string().find(".xbutil-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace xbutil_test
