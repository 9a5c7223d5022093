// xfr760-admin inspect end to end: a sample installation, a real xfr760 run
// on it, then the real tool shows what the run wrote. Decoded values are
// compared with the exports the run read, the JSON is parsed by Python's
// own parser, and the archives must come out of the tool unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "e2e/spawn.hpp"
#include "run/startup_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;
using xfr::testing::SpawnProgram;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

const std::string kAdmin = XFR760_BINARY_DIR "/bin/xfr760-admin";
const std::string kXfr760 = XFR760_BINARY_DIR "/bin/xfr760";
const std::string kPython = "/usr/bin/python3";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads the sample's JSON through Python: prefix, cwd, the environment and
// the ten arguments, one per line.
constexpr const char* kReadSample = R"(import json, sys
d = json.load(sys.stdin)
print(d["prefix"]); print(d["cwd"]); print(d["company_dir"]); print(d["input_dir"])
print(len(d["env"]))
for k, v in d["env"].items(): print(k + "=" + v)
for a in d["args"]: print(a)
)";

// Checks an inspect JSON document against itself (every hex is the bytes of
// its record at the field's offset, lengths agree, numbers are numbers) and
// prints: the count, then per record the key's first four characters and the
// value of the field given as argument, as JSON.
constexpr const char* kReadListing = R"(import json, sys
d = json.load(sys.stdin)
want = int(sys.argv[1])
assert d["count"] == len(d["records"])
print(d["archive"], d["file"], d["count"], d["return"] if d["return"] is not None else "-")
for r in d["records"]:
    raw = bytes.fromhex(r["hex"])
    assert len(raw) == r["length"]
    assert bytes.fromhex(r["key_hex"]).decode("cp1252", "replace")[:4] == r["key"][:4]
    value = None
    for f in r["fields"]:
        assert f["offset"] * 2 == f["position"]
        field = bytes.fromhex(f["hex"])
        assert len(field) == f["length"]
        inside = raw[f["offset"]:f["offset"] + f["length"]]
        assert field[:len(inside)] == inside
        if f["kind"] in ("integer", "long", "single", "double"):
            assert isinstance(f["value"], (int, float)), f
        else:
            assert isinstance(f["value"], str), f
        if f["number"] == want: value = f["value"]
    print(r["key"][:4], json.dumps(value, ensure_ascii=False))
)";

struct Installation {
    fs::path prefix, cwd, company_dir, input_dir;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
};

class InspectE2E : public ::testing::Test {
  protected:
    // One sample and one run for the whole suite: the tests only read it,
    // apart from the one that writes a record of its own (and puts back
    // what it changed before it ends).
    static void SetUpTestSuite() {
        if (!fs::exists(kPython)) return;
        scratch_ = new TempPrefix();
        const fs::path dir = scratch_->Path() / "sample";
        SpawnResult s = SpawnProgram(
            scratch_->Path(), {kAdmin, "sample", dir.string(), "--returns", "8", "--seed", "5"},
            {{"PATH", "/usr/bin:/bin"}, {"HOME", scratch_->Path().string()}});
        if (s.status != 0) {
            setup_error_ = "sample: " + s.err;
            return;
        }
        SpawnResult p = SpawnProgram(scratch_->Path(), {kPython, "-c", kReadSample},
                                     {{"PYTHONIOENCODING", "utf-8"}}, {}, &s.out);
        std::vector<std::string> lines = Lines(p.out);
        if (p.status != 0 || lines.size() < 5) {
            setup_error_ = "sample JSON: " + p.err + s.out;
            return;
        }
        inst_ = new Installation();
        inst_->prefix = lines[0];
        inst_->cwd = lines[1];
        inst_->company_dir = lines[2];
        inst_->input_dir = lines[3];
        const std::size_t env_count = std::stoul(lines[4]);
        std::size_t at = 5;
        for (; at < 5 + env_count && at < lines.size(); ++at) {
            const std::size_t eq = lines[at].find('=');
            inst_->env[lines[at].substr(0, eq)] = lines[at].substr(eq + 1);
        }
        for (; at < lines.size(); ++at) inst_->args.push_back(lines[at]);
        while (inst_->args.size() < 10) inst_->args.push_back("");
        inst_->env["PATH"] = "/usr/bin:/bin";
        inst_->env["HOME"] = scratch_->Path().string();

        std::vector<std::string> argv = {kXfr760};
        argv.insert(argv.end(), inst_->args.begin(), inst_->args.end());
        SpawnResult r = SpawnProgram(scratch_->Path(), argv, inst_->env, inst_->cwd);
        if (r.status != 0) setup_error_ = "xfr760: " + r.err;
    }
    static void TearDownTestSuite() {
        delete inst_;
        inst_ = nullptr;
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << "needs " << kPython;
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        ASSERT_NE(inst_, nullptr);
    }

    // The tool with the run's arguments and the options given; `args` ahead
    // of the run's arguments when `options_first`.
    SpawnResult Inspect(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {kAdmin, "inspect", "--prefix", inst_->prefix.string()};
        argv.insert(argv.end(), inst_->args.begin(), inst_->args.end());
        argv.insert(argv.end(), options.begin(), options.end());
        return SpawnProgram(scratch_->Path(), argv,
                            {{"PATH", "/usr/bin:/bin"}, {"HOME", scratch_->Path().string()}});
    }

    // The JSON listing through Python: the summary line and one line per
    // record (key's first four characters, value of `field` as JSON).
    std::vector<std::string> JsonListing(const std::vector<std::string>& options, int field) {
        std::vector<std::string> with = options;
        with.push_back("--json");
        SpawnResult r = Inspect(with);
        EXPECT_EQ(r.status, 0) << r.err;
        SpawnResult p =
            SpawnProgram(scratch_->Path(), {kPython, "-c", kReadListing, std::to_string(field)},
                         {{"PYTHONIOENCODING", "utf-8"}}, {}, &r.out);
        EXPECT_EQ(p.status, 0) << p.err << r.out.substr(0, 2000);
        return Lines(p.out);
    }

    // The fiscal code of the first record of "760-ANA" (columns 4-14).
    std::string FirstFiscalCode() {
        const std::string ana = ReadWholeFile(inst_->input_dir / "760-ANA");
        std::string code = ana.substr(3, 11);
        code.erase(0, code.find_first_not_of(' '));
        return code;
    }

    // The return whose identity (archive 1, field 11) starts with the first
    // exported fiscal code.
    std::string FirstReturn() {
        const std::string code = FirstFiscalCode();
        for (const std::string& line : JsonListing({"--archive", "1"}, 11)) {
            if (line.find("\"" + code) != std::string::npos) return line.substr(0, 4);
        }
        ADD_FAILURE() << "no return with fiscal code " << code;
        return "0000";
    }

    static TempPrefix* scratch_;
    static Installation* inst_;
    static std::string setup_error_;
};

TempPrefix* InspectE2E::scratch_ = nullptr;
Installation* InspectE2E::inst_ = nullptr;
std::string InspectE2E::setup_error_;

// Sizes and modification times of every file under a folder.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().string();
        // The record manager's and SQLite's own companions of an open file
        // come and go with every reader.
        if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
        files[name] = {e.file_size(), e.last_write_time()};
    }
    return files;
}

TEST_F(InspectE2E, FrontPageOfAReturnCarriesTheExportedFiscalCode) {
    const std::string code = FirstFiscalCode();
    ASSERT_EQ(code.size(), 11u);
    const std::string number = FirstReturn();

    // Text: one block for the one record, its key, the identity field and
    // the hex dump beginning at offset 0.
    SpawnResult r = Inspect({"--archive", "1", "--return", number});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("archive 1 (FRONTESPIZIO), file 1: X:\\"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("records of return " + number), std::string::npos);
    EXPECT_NE(r.out.find("record 1: position "), std::string::npos);
    EXPECT_NE(r.out.find("key 1 \"" + number + "\""), std::string::npos);
    EXPECT_EQ(r.out.find("record 2:"), std::string::npos);
    EXPECT_NE(r.out.find("\n1 record\n"), std::string::npos);
    bool identity = false, dump = false;
    for (const std::string& line : Lines(r.out)) {
        // field 11, iPrg 112, offset 56, 17 characters, a text.
        std::istringstream in(line);
        std::string field, iprg, offset, len, type, kind;
        in >> field >> iprg >> offset >> len >> type >> kind;
        if (field == "11" && iprg == "112") {
            identity = true;
            EXPECT_EQ(offset, "56");
            EXPECT_EQ(len, "17");
            EXPECT_EQ(type + " " + kind, "1 text");
            EXPECT_NE(line.find("\"" + code), std::string::npos) << line;
        }
        if (line.rfind("       0  ", 0) == 0) dump = true;
    }
    EXPECT_TRUE(identity) << r.out.substr(0, 3000);
    EXPECT_TRUE(dump);

    // JSON: the same record, the same value.
    std::vector<std::string> j = JsonListing({"--archive", "1", "--return", number}, 11);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0], "1 1 1 " + number);
    EXPECT_EQ(j[1].substr(0, 4), number);
    EXPECT_NE(j[1].find("\"" + code), std::string::npos) << j[1];
}

TEST_F(InspectE2E, ReturnSelectsThatReturnsRecordsOfEachArchive) {
    const std::string number = FirstReturn();
    for (int archive : {1, 88, 44}) {
        SCOPED_TRACE("archive " + std::to_string(archive));
        const std::vector<std::string> all = JsonListing({"--archive", std::to_string(archive)}, 1);
        const std::vector<std::string> one =
            JsonListing({"--archive", std::to_string(archive), "--return", number}, 1);
        ASSERT_FALSE(all.empty());
        ASSERT_FALSE(one.empty());
        std::size_t of_return = 0;
        for (std::size_t i = 1; i < all.size(); ++i) of_return += all[i].rfind(number, 0) == 0;
        EXPECT_EQ(one.size() - 1, of_return);
        for (std::size_t i = 1; i < one.size(); ++i) EXPECT_EQ(one[i].substr(0, 4), number);
        if (archive != 44) {
            EXPECT_GE(one.size(), 2u) << "the run wrote the return's record";
        }
        // The text listing counts the same records.
        SpawnResult t = Inspect({"--archive", std::to_string(archive)});
        ASSERT_EQ(t.status, 0) << t.err;
        const std::size_t n = all.size() - 1;
        EXPECT_NE(t.out.find("\n" + std::to_string(n) + (n == 1 ? " record\n" : " records\n")),
                  std::string::npos);
    }
    // A caller that signed its user in (argument 9) finds the user store
    // through DrvUte.ini instead, and the same archive.
    SpawnResult by_store = Inspect({"--archive", "88"});
    inst_->args[8] = "100";
    SpawnResult by_user = Inspect({"--archive", "88"});
    inst_->args[8] = "0";
    EXPECT_EQ(by_user.status, 0) << by_user.err;
    EXPECT_EQ(by_user.out, by_store.out);

    // A number without a return gives an empty listing, not an error.
    const std::vector<std::string> none = JsonListing({"--archive", "1", "--return", "9998"}, 1);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], "1 1 0 9998");
}

TEST_F(InspectE2E, TextsWithQuotesControlBytesAndAccentsAreEscaped) {
    const std::string number = FirstReturn();
    // A record of our own making: the search name (field 10, offset 16, 40
    // characters) and a memo (field 13, offset 74, 18 bytes) with what JSON
    // and the terminal must escape. Written through the record manager.
    const fs::path file = inst_->company_dir / "R760001.BTR";
    xfr::btrieve::Engine engine;
    char block[xfr::btrieve::kPositionBlockSize] = {};
    std::string path = file.string() + '\0';
    uint32_t length = 0;
    ASSERT_EQ(engine.Call(xfr::btrieve::kOpOpen, block, nullptr, &length, path.data(),
                          static_cast<uint8_t>(path.size()), 0),
              0);
    std::string record(4096, '\0');
    std::string key = number + std::string(251, '\0');
    length = static_cast<uint32_t>(record.size());
    ASSERT_EQ(engine.Call(xfr::btrieve::kOpGetEqual, block, record.data(), &length, key.data(),
                          static_cast<uint8_t>(key.size()), 0),
              0);
    record.resize(length);
    const std::string original = record;
    const std::string name = std::string("Q\"B\\E\xE9\x80\x01") + std::string(32, ' ');
    const std::string memo = std::string("\0M\x1F", 3) + std::string(15, '\0');
    record.replace(16, 40, name);
    record.replace(74, 18, memo);
    auto write = [&](std::string data) {
        uint32_t n = static_cast<uint32_t>(data.size());
        return engine.Call(xfr::btrieve::kOpUpdate, block, data.data(), &n, key.data(),
                           static_cast<uint8_t>(key.size()), 0);
    };
    ASSERT_EQ(write(record), 0);

    const std::vector<std::string> names = JsonListing({"--archive", "1", "--return", number}, 10);
    const std::vector<std::string> memos = JsonListing({"--archive", "1", "--return", number}, 13);
    SpawnResult text = Inspect({"--archive", "1", "--return", number});

    // Put the record back before anything can stop the test.
    length = static_cast<uint32_t>(record.size());
    ASSERT_EQ(engine.Call(xfr::btrieve::kOpGetEqual, block, record.data(), &length, key.data(),
                          static_cast<uint8_t>(key.size()), 0),
              0);
    EXPECT_EQ(write(original), 0);
    length = 0;
    engine.Call(xfr::btrieve::kOpClose, block, nullptr, &length, nullptr, 0, 0);

    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1],
              number + " \"Q\\\"B\\\\E\xC3\xA9\xE2\x82\xAC\\u0001" + std::string(32, ' ') + "\"");
    ASSERT_EQ(memos.size(), 2u);
    EXPECT_EQ(
        memos[1], number + " \"\\u0000M\\u001f" + [] {
            std::string s;
            for (int i = 0; i < 15; ++i) s += "\\u0000";
            return s;
        }() + "\"");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\"Q\\\"B\\\\E\xC3\xA9\xE2\x82\xAC\\x01\"\n"), std::string::npos)
        << text.out.substr(0, 2000);
    EXPECT_NE(text.out.find("\"\\x00M\\x1f\"\n"), std::string::npos);
}

TEST_F(InspectE2E, MissingArchiveFileIsReportedNeverCreatedAndNothingIsWritten) {
    const auto before = Snapshot(inst_->prefix);
    // Archive 255 is in the catalogue, but the run never opened it.
    const fs::path never = inst_->company_dir / "R760255.BTR";
    ASSERT_FALSE(fs::exists(never));
    SpawnResult r = Inspect({"--archive", "255"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("archive 255 has no file at X:\\"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(never.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(never));
    // Nor is the folder of a company without archives.
    const fs::path company2 = inst_->company_dir.parent_path() / "002";
    inst_->args[3] = "2";
    SpawnResult r2 = Inspect({"--archive", "1"});
    inst_->args[3] = "1";
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.err.find("archive 1 has no file at X:\\SUITE\\2020\\760-2020\\ARCHIVI\\002\\"),
              std::string::npos)
        << r2.err;
    EXPECT_FALSE(fs::exists(company2));

    // Listings of archives that exist leave every file of the installation
    // (archives, user store, logs) as it was.
    for (const char* archive : {"1", "88", "44"}) {
        EXPECT_EQ(Inspect({"--archive", archive}).status, 0);
        EXPECT_EQ(Inspect({"--archive", archive, "--json", "--return", "0001"}).status, 0);
    }
    EXPECT_EQ(Snapshot(inst_->prefix), before);
}

TEST_F(InspectE2E, WrongUseAndMissingInstallation) {
    struct Case {
        std::vector<std::string> args;  // after "inspect"
        int status;
        const char* says;
    };
    const std::string prefix = inst_->prefix.string();
    const fs::path empty = scratch_->Path() / "empty";
    fs::create_directories(empty);
    std::vector<std::string> run = inst_->args;
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), run.begin(), run.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    std::vector<std::string> eleven = with({"--prefix", prefix, "--archive", "1"}, {"X"});
    const Case cases[] = {
        {{}, 2, "--prefix is missing"},
        {with({"--archive", "1"}, {}), 2, "--prefix is missing"},
        {with({"--prefix", prefix}, {}), 2, "--archive is missing"},
        {with({"--prefix", prefix, "--archive", "x1"}, {}), 2, "--archive needs"},
        {with({"--prefix", prefix, "--archive", "1", "--return", "12345"}, {}), 2,
         "--return needs"},
        {with({"--prefix", prefix, "--archive", "1", "--return"}, {}), 2, "--return needs"},
        {with({"--prefix", prefix, "--archive", "1", "--colour"}, {}), 2, "unknown option"},
        {eleven, 2, "ten arguments"},
        {{"--prefix", prefix, "--archive", "1", "C:"}, 2, "ten arguments"},
        {with({"--prefix", (scratch_->Path() / "nowhere").string(), "--archive", "1"}, {}), 1,
         "no installation at"},
        {with({"--prefix", empty.string(), "--archive", "1"}, {}), 1, "no installation root"},
        {with({"--prefix", prefix, "--archive", "9999"}, {}), 1, "not an archive of the catalogue"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kAdmin, "inspect"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SpawnResult r =
            SpawnProgram(scratch_->Path(), argv,
                         {{"PATH", "/usr/bin:/bin"}, {"HOME", scratch_->Path().string()}});
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(empty));
}

}  // namespace
