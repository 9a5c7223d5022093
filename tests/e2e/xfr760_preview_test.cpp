// The preview of a transfer (xfr760 --preview REPORT ...) on the sample firm:
// it lists what a run would change and leaves the installation as it was;
// the run made afterwards writes exactly what it listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sample_runs.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::Json;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

// Every file under the installation with its bytes. Left out: the user
// store, which the sign-in of every start writes (the temporary user and the
// running program, both gone again at the end; its bytes are SQLite's), and
// the single-instance lock file that the first start of the program makes.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        const std::string name = entry.path().filename().string();
        // The user store is skipped by file name wherever it lies, the lock by its exact relative
        // path. `fs::relative` yields native separators, so on POSIX "run/xfr760.lock" and the
        // "spawn/" prefix match as written.
        if (name == "UTENTI.DB" || relative == "run/xfr760.lock") continue;
        // `rfind` at position 0 can only match at the start, so this is a prefix test on the
        // relative path.
        if (relative.rfind("spawn/", 0) == 0) continue;  // the test's own outputs
        // Whole contents are kept, so any rewrite counts as a change, even one that only touches a
        // time stamp inside a file. Directories are not recorded at all.
        files[relative] = xfr::testing::ReadWholeFile(entry.path());
    }
    return files;
}

// Compares two `Files` snapshots and returns an empty string when they hold the same names with
// the same bytes, so `EXPECT_EQ(..., "")` prints the offending files on failure. For example,
// `want` {a, b} and `got` {a', c} give "a: changed\nb: gone\nc: new\n".
std::string FileDifferences(const std::map<std::string, std::string>& got,
                            const std::map<std::string, std::string>& want) {
    std::string out;
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            out += name + ": gone\n";
        } else if (it->second != bytes) {
            out += name + ": changed\n";
        }
    }
    // The second pass finds names present only in `got`, which the first pass over `want` cannot
    // see.
    for (const auto& [name, bytes] : got) {
        if (want.count(name) == 0) out += name + ": new\n";
    }
    return out;
}

// One preview's outcome: the process result, the parsed lines of the ".jsonl" file written next to
// the report, and the report's plain text.
struct Preview {
    SpawnResult run;
    std::vector<Json> lines;  // the JSON lines
    std::string text;
};

// `print`: argument 7 set to 1 (the PDF too).
Preview RunPreview(const SampleInstallation& inst, const fs::path& report, bool print = false) {
    // The three leading arguments shift the installation's own arguments, so its seventh argument
    // lands at index 3 + 6.
    std::vector<std::string> argv = {xfr::testing::kXfr760Binary, "--preview", report.string()};
    argv.insert(argv.end(), inst.args.begin(), inst.args.end());
    // `at` throws when the installation has fewer than seven arguments, rather than writing past
    // the end.
    if (print) argv.at(3 + 6) = "1";
    Preview p;
    p.run = xfr::testing::SpawnProgram(inst.Scratch(), argv, inst.env, inst.cwd);
    p.text = xfr::testing::ReadWholeFile(report);
    std::istringstream in(xfr::testing::ReadWholeFile(report.string() + ".jsonl"));
    // Each line is parsed on its own. A line that fails is reported with its text but still
    // appended, so line counts stay aligned with the file.
    for (std::string line; std::getline(in, line);) {
        Json j;
        EXPECT_TRUE(xfr::testing::JsonReader(line).Parse(j)) << line;
        p.lines.push_back(std::move(j));
    }
    return p;
}

// Returns pointers into `p.lines`, valid while `p` lives; lines with no "kind" member are never
// selected.
std::vector<const Json*> OfKind(const Preview& p, const std::string& kind) {
    std::vector<const Json*> out;
    for (const Json& j : p.lines) {
        if (j.members.count("kind") && j.members.at("kind").text == kind) out.push_back(&j);
    }
    return out;
}

// Yields "" for a missing member, so callers cannot tell an absent member from an empty one; the
// `return` test in the first test relies on that.
std::string Member(const Json& j, const std::string& name) {
    auto it = j.members.find(name);
    return it == j.members.end() ? std::string() : it->second.text;
}

// Pads to three digits: 44 gives "000044", then "044", then "R760044.BTR".
std::string FileName(int file) {
    std::string n = "000" + std::to_string(file);
    return "R760" + n.substr(n.size() - 3) + ".BTR";
}

// The bytes a run changed: per archive file, the offsets that differ
// between a changed record's image before and after. Records are paired
// by their first four bytes (the return number of key 1) among the ones
// that changed.
std::map<std::string, std::set<int>> ChangedBytes(const ArchiveDump& before,
                                                  const ArchiveDump& after) {
    // Records are first cancelled out by exact equality, using multisets so duplicates count. Only
    // records left over on either side are compared byte by byte.
    std::map<std::string, std::set<int>> out;
    for (const auto& [name, records] : after) {
        auto it = before.find(name);
        // A file present only in `after` is compared against no records, so all its bytes count as
        // changed.
        const std::vector<std::string> empty;
        const std::vector<std::string>& old = it == before.end() ? empty : it->second;
        std::multiset<std::string> gone(old.begin(), old.end()), added;
        for (const std::string& r : records) {
            auto g = gone.find(r);
            if (g != gone.end()) {
                gone.erase(g);
            } else {
                added.insert(r);
            }
        }
        // Each new image is paired with the first leftover old image of the same size and the same
        // first four bytes, and that old image is consumed. For example, old "0007AB" and new
        // "0007AC" give offset 5.
        for (const std::string& a : added) {
            auto match = std::find_if(gone.begin(), gone.end(), [&](const std::string& g) {
                return g.size() == a.size() && g.compare(0, 4, a, 0, 4) == 0;
            });
            std::string previous;
            if (match != gone.end()) {
                previous = *match;
                gone.erase(match);
            }
            // With no partner, `previous` stays empty and every offset of the new record is
            // counted.
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i >= previous.size() || previous[i] != a[i]) {
                    out[name].insert(static_cast<int>(i));
                }
            }
        }
        // Old records left without a partner were removed or rewritten beyond pairing, so all
        // their offsets count.
        for (const std::string& g : gone) {
            for (std::size_t i = 0; i < g.size(); ++i) out[name].insert(static_cast<int>(i));
        }
    }
    return out;
}

// One sample is generated per suite; each test works on its own named copy under the same root, so
// tests do not see each other's runs.
class PreviewE2e : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new TempPrefix;
        json_ = new Json;
        fs::create_directories(root_->Path() / "gen");
        // An `ASSERT` failure here ends `SetUpTestSuite` early, leaving `json_` possibly unfilled
        // for every test.
        ASSERT_TRUE(
            xfr::testing::MakeSample(root_->Path() / "gen", root_->Path() / "sample", {}, *json_));
    }
    static void TearDownTestSuite() {
        delete json_;
        delete root_;
        json_ = nullptr;
        root_ = nullptr;
    }
    static SampleInstallation Copy(const std::string& name) {
        return xfr::testing::CopySample(*json_, root_->Path() / "sample", root_->Path() / name);
    }
    static fs::path Out(const std::string& name) { return root_->Path() / name; }

    static TempPrefix* root_;
    static Json* json_;
};

TempPrefix* PreviewE2e::root_ = nullptr;
Json* PreviewE2e::json_ = nullptr;

TEST_F(PreviewE2e, OnEmptyArchivesEveryReturnIsNewAndTheInstallationStaysAsItWas) {
    SampleInstallation inst = Copy("empty");
    // The snapshot is taken before the preview, so any file the preview writes, changes or removes
    // shows up.
    const auto files = Files(inst.prefix);
    const Preview p = RunPreview(inst, Out("empty.txt"));
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(FileDifferences(Files(inst.prefix), files), "");
    EXPECT_FALSE(fs::exists(inst.Report(1))) << "a preview writes no control report";

    // Every return listed is new, numbered as the run then numbers it.
    std::map<std::string, std::string> listed;  // number -> fiscal code
    for (const Json* r : OfKind(p, "return")) {
        if (Member(*r, "return").empty()) continue;  // the company's shared records
        EXPECT_EQ(Member(*r, "created"), "true") << Member(*r, "return");
        listed[Member(*r, "return")] = Member(*r, "fiscal_code");
    }
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(inst.Run().status, 0);
    // Numbered from 0001 on, one return per fiscal code the run then stores.
    std::multiset<std::string> codes, made;
    int expected = 0;
    // `listed` is ordered by its string keys, and zero-padded four-digit numbers sort like
    // integers. So the n-th key must read as n padded, for example "0001", "0002", "0003".
    for (const auto& [number, code] : listed) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d", ++expected);
        EXPECT_EQ(number, digits);
        codes.insert(code);
    }
    for (std::string id :
         xfr::testing::ReturnIdentities(xfr::testing::DumpArchives(inst.company))) {
        // Trailing spaces are stripped. An all-blank identity gives npos + 1 == 0 and is emptied
        // entirely.
        id.erase(id.find_last_not_of(' ') + 1);
        made.insert(id);
    }
    // Multisets, so a fiscal code listed twice must also have been stored twice.
    EXPECT_EQ(codes, made);
    EXPECT_NE(p.text.find("NESSUN DATO E' STATO SCRITTO"), std::string::npos);
}

TEST_F(PreviewE2e, AfterARunItListsExactlyTheChangedValuesAndTheRunWritesThem) {
    SampleInstallation inst = Copy("changed");
    ASSERT_EQ(inst.Run().status, 0);
    // Unchanged exports: nothing but the time stamps would change.
    {
        // The preview runs on the state the run just left and on unchanged input, so it must list
        // no field.
        const Preview same = RunPreview(inst, Out("same.txt"));
        ASSERT_EQ(same.run.status, 0) << same.run.err;
        EXPECT_TRUE(OfKind(same, "field").empty()) << same.text;
    }
    // One amount of RG-ENTI changed: column 160, 12 characters, of the
    // third record (fiscal code 92889821002).
    const fs::path rg = inst.input / "RG-ENTI";
    std::string bytes = xfr::testing::ReadWholeFile(rg);
    // One RG-ENTI record plus the two line-end bytes. The third record therefore starts at 2 *
    // kLine.
    constexpr std::size_t kLine = 2337 + 2;
    ASSERT_GT(bytes.size(), 3 * kLine);
    // Confirms the edit hits the record whose fiscal code the test names before overwriting
    // anything.
    ASSERT_EQ(bytes.substr(2 * kLine + 3, 11), "92889821002");
    // Column 160 counted from 1 is offset 159; the new amount is right-aligned in the 12
    // characters.
    bytes.replace(2 * kLine + 159, 12, "      123456");
    std::ofstream(rg, std::ios::binary | std::ios::trunc) << bytes;

    // The snapshot is taken after editing the input, so only the preview's own writes are
    // compared.
    const auto files = Files(inst.prefix);
    const ArchiveDump before = xfr::testing::DumpArchives(inst.company);
    const Preview p = RunPreview(inst, Out("changed.txt"));
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(FileDifferences(Files(inst.prefix), files), "");

    const auto fields = OfKind(p, "field");
    ASSERT_EQ(fields.size(), 1u) << p.text;
    EXPECT_EQ(Member(*fields[0], "archive"), "44");
    EXPECT_EQ(Member(*fields[0], "before"), "9.429");
    EXPECT_EQ(Member(*fields[0], "after"), "123.456");
    EXPECT_EQ(Member(*fields[0], "forced"), "false");

    // The run changes exactly the bytes of the fields listed.
    ASSERT_EQ(inst.Run().status, 0);
    const auto changed = ChangedBytes(before, xfr::testing::DumpArchives(inst.company));
    std::map<std::string, std::set<int>> listed;
    for (const Json* f : fields) {
        const int offset = std::stoi(Member(*f, "offset"));
        for (int i = 0; i < std::stoi(Member(*f, "length")); ++i) {
            listed[FileName(std::stoi(Member(*f, "file")))].insert(offset + i);
        }
    }
    for (const auto& [name, offsets] : changed) {
        for (int at : offsets) {
            EXPECT_TRUE(listed[name].count(at)) << name << " byte " << at << " changed, not listed";
        }
    }
    // The converse check works per file only: every file the preview named must have changed
    // somewhere.
    for (const auto& [name, offsets] : listed) {
        EXPECT_TRUE(changed.count(name)) << name << " listed, not changed";
    }
}

TEST_F(PreviewE2e, AValueTheUserForcedIsMarked) {
    SampleInstallation inst = Copy("forced");
    ASSERT_EQ(inst.Run().status, 0);
    // The user corrected by hand the value the transfer wrote into field 21
    // of archive 44 of return 0007: the forced-data file then holds another
    // value than the record.
    const fs::path xml = inst.company / "COLORDATA0007.XML";
    std::string text = xfr::testing::ReadWholeFile(xml);
    // The search is scoped: the first `<IP021` after the `<TAB044` tag, then the text between its
    // `>` and the next `<` is replaced.
    const std::size_t tab = text.find("<TAB044");
    ASSERT_NE(tab, std::string::npos);
    const std::size_t ip = text.find("<IP021", tab);
    ASSERT_NE(ip, std::string::npos);
    const std::size_t value = text.find('>', ip) + 1;
    text.replace(value, text.find('<', value) - value, "1");
    std::ofstream(xml, std::ios::binary | std::ios::trunc) << text;
    const fs::path rg = inst.input / "RG-ENTI";
    std::string bytes = xfr::testing::ReadWholeFile(rg);
    constexpr std::size_t kLine = 2337 + 2;
    // The same amount edit as in the previous test, so the transfer would overwrite the value the
    // user forced.
    bytes.replace(2 * kLine + 159, 12, "      123456");
    std::ofstream(rg, std::ios::binary | std::ios::trunc) << bytes;

    const Preview p = RunPreview(inst, Out("forced.txt"));
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    const auto fields = OfKind(p, "field");
    ASSERT_EQ(fields.size(), 1u) << p.text;
    EXPECT_EQ(Member(*fields[0], "forced"), "true");
    EXPECT_NE(p.text.find("  *  campo  21"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("Valori forzati sovrascritti: 1"), std::string::npos) << p.text;
}

// Marks archive 88 of a return as "data blocked" (byte 506, "X"), as the
// return program does; false when the record is not there.
bool BlockReturn(const fs::path& company, const std::string& number) {
    namespace bt = xfr::btrieve;
    bt::Engine engine;
    // The position block is zeroed before the open fills it.
    char block[bt::kPositionBlockSize] = {};
    std::string path = (company / "R760088.BTR").string();
    // The passed length includes the terminating NUL and is cast to `uint8_t`, so the path must
    // fit in 255 bytes.
    path.push_back('\0');
    uint32_t length = 0;
    if (engine.Call(bt::kOpOpen, block, nullptr, &length, path.data(),
                    static_cast<uint8_t>(path.size()), 0) != 0) {
        return false;
    }
    bool done = false;
    std::string data(65535, '\0'), key(255, '\0');
    // Walks the file with step-first, then step-next, and stops at the first nonzero status,
    // whether end of file or error.
    for (uint16_t op = bt::kOpStepFirst;; op = bt::kOpStepNext) {
        // Reset before every call, because each call overwrites `length` with the size of the
        // record it returned.
        length = static_cast<uint32_t>(data.size());
        if (engine.Call(op, block, data.data(), &length, key.data(), 255, 0) != 0) break;
        // `length > 506` guarantees byte 506 exists; bytes 12 to 15 are compared with the return
        // number.
        if (length > 506 && data.compare(12, 4, number) == 0) {
            data[506] = 'X';
            // The update applies to the record just stepped to, keeping its length.
            done = engine.Call(bt::kOpUpdate, block, data.data(), &length, key.data(), 255, 0) == 0;
            break;
        }
    }
    // The file is closed whether or not a record was found; `done` stays false on a missing record
    // or a failed update.
    length = 0;
    engine.Call(bt::kOpClose, block, nullptr, &length, nullptr, 0, 0);
    return done;
}

TEST_F(PreviewE2e, TheChangesOfAReturnWhoseDataAreBlockedAreMarked) {
    SampleInstallation inst = Copy("blocked");
    ASSERT_EQ(inst.Run().status, 0);
    ASSERT_TRUE(BlockReturn(inst.company, "0007"));
    const fs::path rg = inst.input / "RG-ENTI";
    std::string bytes = xfr::testing::ReadWholeFile(rg);
    // The same amount edit, so return 0007's blocked data would otherwise change.
    bytes.replace(2 * (2337 + 2) + 159, 12, "      123456");
    std::ofstream(rg, std::ios::binary | std::ios::trunc) << bytes;
    const Preview p = RunPreview(inst, Out("blocked.txt"), true);
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    // Printing mode also writes a PDF beside the report; only its header is checked.
    EXPECT_EQ(xfr::testing::ReadWholeFile(Out("blocked.txt.pdf")).substr(0, 5), "%PDF-");
    bool listed = false;
    for (const Json* r : OfKind(p, "return")) {
        if (Member(*r, "return") != "0007") continue;
        listed = true;
        EXPECT_EQ(Member(*r, "blocked"), "true");
    }
    EXPECT_TRUE(listed) << p.text;
    for (const Json* f : OfKind(p, "field")) {
        // A field line must be marked blocked exactly when it belongs to return 0007.
        EXPECT_EQ(Member(*f, "blocked"), Member(*f, "return") == "0007" ? "true" : "false");
    }
    EXPECT_NE(p.text.find("[B: DATI BLOCCATI]"), std::string::npos) << p.text;
}

// Another workstation holds return 0007 (its front page locked, as the run
// and the return program lock it): the preview finds it held, as a run
// would, and leaves the lock and the archives alone.
TEST_F(PreviewE2e, AReturnHeldByAnotherWorkstationIsReportedAsARunWouldReportIt) {
    namespace bt = xfr::btrieve;
    SampleInstallation inst = Copy("held");
    ASSERT_EQ(inst.Run().status, 0);
    const ArchiveDump before = xfr::testing::DumpArchives(inst.company);
    bt::Engine engine;
    char block[bt::kPositionBlockSize] = {};
    std::string path = (inst.company / "R760001.BTR").string();
    path.push_back('\0');
    uint32_t length = 0;
    ASSERT_EQ(engine.Call(bt::kOpOpen, block, nullptr, &length, path.data(),
                          static_cast<uint8_t>(path.size()), 0),
              0);
    std::string data(65535, '\0'), key(255, '\0');
    // Key 1 begins with the return number, so the lookup finds return 0007's front page.
    key.replace(0, 4, "0007");
    length = static_cast<uint32_t>(data.size());
    // A get-equal with a no-wait lock takes the lock and fails at once if it is already held. This
    // engine keeps the lock through the preview.
    ASSERT_EQ(engine.Call(bt::kOpGetEqual + bt::kMultipleNoWaitLock, block, data.data(), &length,
                          key.data(), 255, 0),
              0);

    const Preview p = RunPreview(inst, Out("held.txt"));
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    int held = 0;
    for (const Json* r : OfKind(p, "refused")) {
        if (Member(*r, "return") != "0007") continue;
        EXPECT_EQ(Member(*r, "message"), "Altro utente attivo");
        ++held;
    }
    EXPECT_GT(held, 0) << p.text;
    for (const Json* f : OfKind(p, "field")) EXPECT_NE(Member(*f, "return"), "0007");
    // Still held by this workstation.
    bt::Engine other;
    char other_block[bt::kPositionBlockSize] = {};
    length = 0;
    ASSERT_EQ(other.Call(bt::kOpOpen, other_block, nullptr, &length, path.data(),
                         static_cast<uint8_t>(path.size()), 0),
              0);
    std::string other_key(255, '\0');
    other_key.replace(0, 4, "0007");
    length = static_cast<uint32_t>(data.size());
    EXPECT_EQ(other.Call(bt::kOpGetEqual + bt::kMultipleNoWaitLock, other_block, data.data(),
                         &length, other_key.data(), 255, 0),
              bt::kRecordInUse);
    length = 0;
    other.Call(bt::kOpClose, other_block, nullptr, &length, nullptr, 0, 0);
    // The second handle is closed first, then the one holding the lock, which releases it before
    // the archives are compared.
    engine.Call(bt::kOpClose, block, nullptr, &length, nullptr, 0, 0);
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), before), "");
}

TEST_F(PreviewE2e, RefusedRecordsAreListedWithTheControlReportsTexts) {
    SampleInstallation inst = Copy("refused");
    // The preview runs before the run, so both see the same untouched installation and the same
    // input.
    const Preview p = RunPreview(inst, Out("refused.txt"));
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    ASSERT_EQ(inst.Run().status, 0);
    // The report's lines that do not say "transferred", as the preview names them.
    std::multiset<std::string> want;
    for (const std::string& line : xfr::testing::ReportLines(inst.Report(1))) {
        // Short lines are not record lines. Column 72 holds the transferred mark.
        if (line.size() < 130 || line[72] == 'X') continue;
        // Negative amounts are warnings on records that are transferred.
        if (line.find("' negativo.") != std::string::npos) continue;
        // The message occupies columns 74 to 128, with trailing blanks dropped. The key joins the
        // return (columns 2 to 5), the identity (34 to 50) and the message.
        std::string message = line.substr(74, 55);
        message.erase(message.find_last_not_of(' ') + 1);
        want.insert(line.substr(2, 4) + "|" + line.substr(34, 17) + "|" + message);
    }
    std::multiset<std::string> got;
    for (const Json* r : OfKind(p, "refused")) {
        // Lines with status "1" are left out of the comparison, since the wanted set is built only
        // from report lines not marked transferred.
        if (Member(*r, "status") == "1") continue;
        got.insert(Member(*r, "return") + "|" + Member(*r, "identity") + "|" +
                   Member(*r, "message"));
    }
    EXPECT_EQ(got, want);
}

// A preview killed at any moment leaves the archives as they were.
TEST_F(PreviewE2e, AKilledPreviewLeavesTheArchivesAsTheyWere) {
    XFR760_LONG_ONLY();
    SampleInstallation inst = Copy("killed");
    ASSERT_EQ(inst.Run().status, 0);
    const fs::path rg = inst.input / "RG-ENTI";
    std::string bytes = xfr::testing::ReadWholeFile(rg);
    bytes.replace(2 * (2337 + 2) + 159, 12, "      123456");
    std::ofstream(rg, std::ios::binary | std::ios::trunc) << bytes;
    const ArchiveDump before = xfr::testing::DumpArchives(inst.company);
    // Each delay kills a new preview on the archives the earlier killed previews left, so a change
    // made by any of them carries into every later check.
    for (int ms : {20, 60, 120, 250, 400, 700, 1000, 1500}) {
        std::vector<std::string> argv = {xfr::testing::kXfr760Binary, "--preview",
                                         Out("killed.txt").string()};
        argv.insert(argv.end(), inst.args.begin(), inst.args.end());
        // `StartProgram` returns without waiting, so the sleep decides how far the preview gets.
        const pid_t pid = xfr::testing::StartProgram(inst.Scratch(), argv, inst.env, inst.cwd);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(pid, SIGKILL);
        xfr::testing::FinishProgram(inst.Scratch(), pid);
        EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), before),
                  "")
            << "killed after " << ms << " ms";
    }
    // And a run afterwards still works on them.
    EXPECT_EQ(inst.Run().status, 0);
}

}  // namespace
