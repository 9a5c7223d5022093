// The forced-data file: the order rules of the entries, load and save, the
// warning of a failed save, unreadable files, and the merge that keeps the
// values a user corrected by hand.
#include "transfer/forced_data.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../services/print_sample.hpp"
#include "platform/message_box.hpp"
#include "services/message_table.hpp"

namespace xfr::transfer {
namespace {

namespace fs = std::filesystem;
using services::test::ReadFile;
using services::test::ScratchDir;
using services::test::WriteFile;

// Element names and texts of the saved file, one "TAB040/IP001=value@from"
// per entry, in document order.
std::vector<std::string> Outline(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    std::vector<std::string> out;
    pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "ROOT");
    for (pugi::xml_node tab : root.children()) {
        for (pugi::xml_node ip : tab.children()) {
            out.push_back(std::string(tab.name()) + "/" + ip.name() + "=" + ip.text().get() + "@" +
                          ip.attribute("from").value());
        }
        if (!tab.first_child()) out.push_back(std::string(tab.name()) + "/");
    }
    return out;
}

// True when a conforming, non-validating XML 1.0 parser (expat) takes the
// whole document; `error` says where it stopped otherwise.
bool WellFormed(const std::string& xml, std::string& error) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok =
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
    if (!ok) {
        error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return ok;
}

class ForcedDataTest : public ::testing::Test {
  protected:
    ForcedDataTest() : messages(sink), forced(messages) {
        forced.SetSourceTag(" ctb ");
        forced.SetFile(File());
    }
    fs::path File() const { return dir.path() / "COLORDATA0007.XML"; }

    ScratchDir dir;
    platform::CapturingMessageSink sink;
    services::MessageTable messages;
    ForcedData forced;
};

TEST(ForcedDataNames, FileNameFolderAndSourceTag) {
    EXPECT_EQ(ForcedDataFileName("X:", "\\R\\2020\\760-2020", "001", "0007"),
              "X:\\R\\2020\\760-2020\\ARCHIVI\\001\\COLORDATA0007.XML");
    EXPECT_EQ(ForcedDataFolder("CTB", "001", "LAVORO"), "001");
    EXPECT_EQ(ForcedDataFolder("ALT", "001", "LAVORO"), "LAVORO");
    EXPECT_EQ(ForcedDataFolder("ALT", "001", ""), "001");
}

TEST_F(ForcedDataTest, OrderRulesOfTheEntries) {
    EXPECT_EQ(forced.SourceTag(), "CTB");
    EXPECT_FALSE(forced.LoadForcedData(true));  // no file yet
    EXPECT_EQ(forced.LoadError(), "");

    forced.RecordWrittenValue(40, 7, "100", false);
    forced.RecordWrittenValue(1, 123, "ROMA", false);
    forced.RecordWrittenValue(40, 8, "X", false);
    forced.RecordWrittenValue(40, 7, "250", false);  // again: moved to the end
    forced.RecordWrittenValue(40, 9, "   ", true);   // empty, skipped
    forced.RecordWrittenValue(40, 10, "", false);    // empty, recorded (field marks)

    EXPECT_EQ(Outline(forced.WorkingXml()), (std::vector<std::string>{
                                                "TAB040/IP008=X@CTB",
                                                "TAB040/IP007=250@CTB",
                                                "TAB040/IP010=@CTB",
                                                "TAB001/IP123=ROMA@CTB",
                                            }));
    // A text that is not a number cannot name an element.
    forced.SetForcedValue("04<", "001", "v");
    forced.SetForcedValue("040", "", "v");
    EXPECT_EQ(Outline(forced.WorkingXml()).size(), 4u);
}

TEST_F(ForcedDataTest, SaveAndLoadKeepTheValues) {
    forced.LoadForcedData(true);
    forced.RecordWrittenValue(40, 1, "Citt\xE0 & <co> \"\x80\"", false);
    forced.RecordWrittenValue(40, 2, "  12.50", false);
    ASSERT_TRUE(forced.SaveForcedData());
    EXPECT_TRUE(sink.shown.empty());

    ForcedData next(messages);
    next.SetFile(File());
    EXPECT_TRUE(next.LoadForcedData(true));
    EXPECT_TRUE(next.ReferenceParsed());
    auto entries = next.ReferenceEntries(40);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].field, 1);
    EXPECT_EQ(entries[0].value, "Citt\xE0 & <co> \"\x80\"");
    EXPECT_EQ(entries[1].field, 2);
    EXPECT_EQ(entries[1].value, "  12.50");
    EXPECT_TRUE(next.ReferenceEntries(1).empty());

    // The working document goes on from what the file holds; the reference
    // stays as it was read.
    next.RecordWrittenValue(40, 1, "nuovo", false);
    EXPECT_EQ(next.WorkingEntries(40).back().value, "nuovo");
    EXPECT_EQ(next.ReferenceEntries(40)[0].value, "Citt\xE0 & <co> \"\x80\"");

    // Without the reference switch the reference is empty.
    next.LoadForcedData(false);
    EXPECT_FALSE(next.ReferenceParsed());
    EXPECT_TRUE(next.ReferenceEntries(40).empty());
}

TEST_F(ForcedDataTest, AFailedSaveWarnsAndTheRunGoesOn) {
    forced.SetFile(dir.path() / "no-such-folder" / "COLORDATA0007.XML");
    forced.LoadForcedData(true);
    forced.RecordWrittenValue(40, 1, "100", false);
    EXPECT_FALSE(forced.SaveForcedData());
    ASSERT_EQ(sink.shown.size(), 1u);
    // The warning, then the file and the cause.
    EXPECT_EQ(sink.shown[0].text,
              "Rilevata una mancanza di autorizzazioni nella scrittura su disco delle informazioni "
              "utili per la gestione della barratura \"Forza dati\".\r\n"
              "Verificare le autorizzazioni e ripetere il passaggio dati.\r\n" +
                  (dir.path() / "no-such-folder" / "COLORDATA0007.XML").string() +
                  ": No such file or directory (errno 2)");
    EXPECT_EQ(sink.shown[0].style & 0xF0, platform::kMbIconWarning);

    // The next return is saved as usual.
    forced.SetFile(File());
    forced.LoadForcedData(true);
    forced.RecordWrittenValue(40, 1, "200", false);
    EXPECT_TRUE(forced.SaveForcedData());
    EXPECT_EQ(Outline(ReadFile(File())), std::vector<std::string>{"TAB040/IP001=200@CTB"});
    EXPECT_EQ(sink.shown.size(), 1u);
}

TEST_F(ForcedDataTest, UnreadableFilesGiveEmptyDocumentsAndAreReplacedOnSave) {
    const struct {
        const char* name;
        const char* bytes;
        bool loads;
    } cases[] = {
        {"truncated", "<ROOT><TAB040><IP001 from=\"CTB\">100</IP001><TAB", false},
        {"binary", "\x01\x02garbage\xFF", false},
        {"foreign root", "<OTHER><TAB040><IP001>100</IP001></TAB040></OTHER>", false},
        {"empty file", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(File(), c.bytes);
        EXPECT_EQ(forced.LoadForcedData(true), c.loads);
        EXPECT_EQ(forced.LoadError().empty(), c.loads);
        if (!c.loads) {
            EXPECT_NE(forced.LoadError().find("COLORDATA0007.XML"), std::string::npos);
        }
        EXPECT_TRUE(forced.WorkingEntries(40).empty());
        EXPECT_TRUE(forced.ReferenceEntries(40).empty());
        EXPECT_EQ(forced.ReferenceParsed(), c.loads);
        EXPECT_EQ(forced.ReferenceFields(40).has_value(), c.loads);
        int calls = 0;
        forced.MergeUserCorrections(
            40, [&](int) { return std::string("999"); }, [&](int, const std::string&) { ++calls; });
        EXPECT_EQ(calls, 0);

        forced.RecordWrittenValue(40, 1, "100", false);
        ASSERT_TRUE(forced.SaveForcedData());
        EXPECT_EQ(Outline(ReadFile(File())), std::vector<std::string>{"TAB040/IP001=100@CTB"});
    }
    EXPECT_TRUE(sink.shown.empty());
}

// The file is written over in place: whatever it held before, longer or
// shorter, parsed or not, a save leaves exactly the working document.
TEST_F(ForcedDataTest, ASaveLeavesExactlyTheWorkingDocument) {
    const struct {
        const char* name;
        std::string before;
    } cases[] = {
        {"longer file", "<ROOT><TAB040><IP001 from=\"CTB\">" + std::string(4000, 'x') +
                            "</IP001></TAB040></ROOT>"},
        {"longer, damaged", "<ROOT><TAB040>" + std::string(5000, ' ')},
        {"shorter file", "<ROOT/>"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(File(), c.before);
        forced.LoadForcedData(true);
        forced.RecordWrittenValue(40, 1, "100", false);
        forced.RecordWrittenValue(72, 3, "ROMA", false);
        ASSERT_TRUE(forced.SaveForcedData());
        EXPECT_EQ(ReadFile(File()), forced.WorkingXml());
        EXPECT_EQ(Outline(ReadFile(File())),
                  (std::vector<std::string>{"TAB040/IP001=100@CTB", "TAB072/IP003=ROMA@CTB"}));
    }
    EXPECT_TRUE(sink.shown.empty());
}

// A save of what the file already holds leaves the file alone; a file that
// someone else changed since it was read is written.
TEST_F(ForcedDataTest, ASaveOfWhatTheFileHoldsLeavesItAlone) {
    forced.LoadForcedData(true);
    forced.RecordWrittenValue(40, 1, "100", false);
    ASSERT_TRUE(forced.SaveForcedData());
    const std::string saved = ReadFile(File());
    const auto past = fs::last_write_time(File()) - std::chrono::hours(1);

    fs::last_write_time(File(), past);
    forced.LoadForcedData(true);
    ASSERT_TRUE(forced.SaveForcedData());
    EXPECT_EQ(ReadFile(File()), saved);
    EXPECT_EQ(fs::last_write_time(File()), past);

    // Changed by another program after the load, to the same length.
    forced.LoadForcedData(true);
    std::string other = saved;
    other.replace(other.find("100"), 3, "999");
    WriteFile(File(), other);
    ASSERT_TRUE(forced.SaveForcedData());
    EXPECT_EQ(ReadFile(File()), saved);
    EXPECT_TRUE(sink.shown.empty());
}

// A load on the caller's word that the file is unchanged (the run holds the
// return's lock) gives the documents a read would give, record after record:
// a fresh object that reads the file is the yardstick. Values the parser
// does not give back as written (blanks only, empty, control characters)
// are among them, so a kept working document would show at once.
TEST_F(ForcedDataTest, ALoadOfTheFileAsLastSeenGivesWhatAReadGives) {
    const std::vector<std::vector<std::pair<int, std::string>>> records = {
        {{1, "100"}, {2, "   "}, {3, ""}},
        {},  // nothing new: the save leaves the file alone
        {{2, "ROMA"}, {4, "a\x01b"}, {1, "100"}},
        {{3, "   "}, {5, "Citt\xE0"}},
        {{1, "12"}},  // shorter than before
    };
    WriteFile(File(), "<ROOT><TAB040><IP009 from=\"CTB\">&#1;x</IP009></TAB040></ROOT>");
    bool unchanged = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const bool loaded = forced.LoadForcedData(true, unchanged);
        ForcedData fresh(messages);
        fresh.SetSourceTag("CTB");
        fresh.SetFile(File());
        EXPECT_EQ(loaded, fresh.LoadForcedData(true));
        EXPECT_EQ(forced.WorkingXml(), fresh.WorkingXml());
        for (int archive : {40, 72}) {
            const auto mine = forced.ReferenceEntries(archive);
            const auto theirs = fresh.ReferenceEntries(archive);
            ASSERT_EQ(mine.size(), theirs.size());
            for (std::size_t e = 0; e < mine.size(); ++e) {
                EXPECT_EQ(mine[e].field, theirs[e].field);
                EXPECT_EQ(mine[e].value, theirs[e].value);
            }
        }
        for (const auto& [field, value] : records[i]) {
            forced.RecordWrittenValue(i % 2 ? 72 : 40, field, value, false);
            fresh.RecordWrittenValue(i % 2 ? 72 : 40, field, value, false);
        }
        ASSERT_TRUE(forced.SaveForcedData(unchanged));
        EXPECT_EQ(ReadFile(File()), fresh.WorkingXml());
        unchanged = true;
    }
    EXPECT_TRUE(sink.shown.empty());
}

// Without that word every load reads the file: a change made by another
// program while the run did not hold the return is taken; another file, or a
// save that failed, is read again whatever the caller says.
TEST_F(ForcedDataTest, AFileChangedElsewhereIsReadAgain) {
    forced.LoadForcedData(true);
    forced.RecordWrittenValue(40, 1, "100", false);
    ASSERT_TRUE(forced.SaveForcedData());
    std::string other = ReadFile(File());
    other.replace(other.find("100"), 3, "999");
    WriteFile(File(), other);
    forced.LoadForcedData(true);
    EXPECT_EQ(forced.ReferenceEntries(40).at(0).value, "999");

    const fs::path second = dir.path() / "COLORDATA0008.XML";
    WriteFile(second, "<ROOT><TAB072><IP003 from=\"CTB\">ROMA</IP003></TAB072></ROOT>");
    forced.SetFile(second);
    ASSERT_TRUE(forced.LoadForcedData(true, true));
    EXPECT_EQ(forced.ReferenceEntries(72).at(0).value, "ROMA");
    EXPECT_TRUE(forced.ReferenceEntries(40).empty());

    // A save that fails leaves the file unknown: the next load reads it.
    fs::remove(second);
    fs::create_directory(second);
    EXPECT_FALSE(forced.SaveForcedData(true));
    fs::remove(second);
    WriteFile(second, "<ROOT><TAB072><IP003 from=\"CTB\">MILANO</IP003></TAB072></ROOT>");
    ASSERT_TRUE(forced.LoadForcedData(true, true));
    EXPECT_EQ(forced.ReferenceEntries(72).at(0).value, "MILANO");
}

TEST_F(ForcedDataTest, ExternalEntitiesAreNotResolved) {
    fs::path secret = dir.path() / "secret.txt";
    WriteFile(secret, "TOPSECRET");
    WriteFile(File(), "<?xml version=\"1.0\"?>\n<!DOCTYPE ROOT [<!ENTITY x SYSTEM \"file://" +
                          secret.string() +
                          "\">]>\n<ROOT><TAB040><IP001 from=\"CTB\">&x;</IP001></TAB040></ROOT>");
    forced.LoadForcedData(true);
    for (const auto& e : forced.ReferenceEntries(40)) {
        EXPECT_EQ(e.value.find("TOPSECRET"), std::string::npos);
    }
    EXPECT_EQ(forced.WorkingXml().find("TOPSECRET"), std::string::npos);
}

// Two transfers of one return: the value the user changed in between is kept,
// the others take the new transfer's values.
TEST_F(ForcedDataTest, AUsersCorrectionIsKept) {
    using Record = std::map<int, std::string>;  // field -> value as the record holds it

    // First transfer: nothing recorded yet, every field written and recorded.
    forced.LoadForcedData(true);
    Record stored = {{1, "100       "}, {2, "ROMA      "}, {3, "X"}};
    for (const auto& [f, v] : stored) forced.RecordWrittenValue(40, f, v, false);
    forced.RecordWrittenValue(72, 1, "5", false);
    ASSERT_TRUE(forced.SaveForcedData());

    // The user corrects field 2 by hand in the return program.
    stored[2] = "MILANO    ";

    // Second transfer: the record as read (pre-transfer copy), the new values.
    forced.LoadForcedData(true);
    const Record before = stored;
    Record next = {{1, "200       "}, {2, "TORINO    "}, {3, "X"}};
    std::vector<int> read_fields;
    int kept = forced.MergeUserCorrections(
        40,
        [&](int f) {
            read_fields.push_back(f);
            return before.at(f);
        },
        [&](int f, const std::string& v) { next[f] = v; });
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(read_fields, (std::vector<int>{1, 2, 3}));  // only archive 40's entries
    EXPECT_EQ(next, (Record{{1, "200       "}, {2, "MILANO    "}, {3, "X"}}));

    // What the work areas' merge reads: the recorded texts without their
    // padding, only for the archive asked.
    auto fields = forced.ReferenceFields(40);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(*fields,
              (std::vector<std::pair<int, std::string>>{{1, "100"}, {2, "ROMA"}, {3, "X"}}));
    EXPECT_EQ(forced.ReferenceFields(72)->size(), 1u);
    EXPECT_TRUE(forced.ReferenceFields(1)->empty());

    // The reference is what the first transfer wrote, however the working
    // document changes.
    forced.RecordWrittenValue(40, 2, "MILANO    ", false);
    EXPECT_EQ(forced.ReferenceEntries(40)[1].value, "ROMA      ");
}

TEST_F(ForcedDataTest, ControlCharactersAreWrittenAsBlanksSoTheFileStaysWellFormed) {
    forced.LoadForcedData(true);
    forced.RecordWrittenValue(1, 1, "ROSSI\x1aSRL", false);    // an end-of-file mark
    forced.RecordWrittenValue(1, 2, "VIA ROMA\r\n12", false);  // a line end inside a field
    forced.RecordWrittenValue(1, 3, std::string("A\x01\x1f\tB\x7f", 6), false);
    ASSERT_TRUE(forced.SaveForcedData());
    const std::string xml = ReadFile(File());
    std::string error;
    EXPECT_TRUE(WellFormed(xml, error)) << error << "\n" << xml;
    EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
    EXPECT_EQ(Outline(xml), (std::vector<std::string>{"TAB001/IP001=ROSSI SRL@CTB",
                                                      "TAB001/IP002=VIA ROMA  12@CTB",
                                                      "TAB001/IP003=A  \tB\x7f@CTB"}));
}

// Control characters that older files hold as they are, not as character
// references: each is written back as a blank, wherever it stands in the value;
// the line ends that only indent the elements stay as they are.
TEST_F(ForcedDataTest, OlderFilesWithRawControlCharactersAreWrittenBackClean) {
    const struct {
        std::string value_in_file;
        std::string written_back;
    } cases[] = {
        {"VIA\nROMA", "VIA ROMA"},
        {"ROSSI\x01SRL", "ROSSI SRL"},
        {"  \n  ABC", "    ABC"},
        {"ABC\r\n  ", "ABC"},
        {"ABC", "ABC"},
    };
    for (const auto& c : cases) {
        WriteFile(File(),
                  "<?xml version=\"1.0\"?>\r\n<ROOT>\r\n  <TAB001>\n    <IP001 "
                  "from=\"CTB\">" +
                      c.value_in_file +
                      "</IP001>\n    <IP002 from=\"CTB\">ROMA</IP002>\n  "
                      "</TAB001>\n</ROOT>\n");
        ASSERT_TRUE(forced.LoadForcedData(true));
        forced.RecordWrittenValue(1, 2, "MILANO", false);
        ASSERT_TRUE(forced.SaveForcedData());
        const std::string xml = ReadFile(File());
        std::string error;
        EXPECT_TRUE(WellFormed(xml, error)) << error << "\n" << xml;
        const std::vector<std::string> outline = Outline(xml);
        ASSERT_EQ(outline.size(), 2u) << xml;
        // Trimmed: the writer may keep or drop the blanks around a value.
        std::string first = outline[0];
        EXPECT_EQ(first.substr(0, 13), "TAB001/IP001=") << c.value_in_file;
        std::string value = first.substr(13, first.size() - 13 - 4);
        const auto b = value.find_first_not_of(' ');
        value = b == std::string::npos ? "" : value.substr(b, value.find_last_not_of(' ') - b + 1);
        std::string want = c.written_back;
        const auto wb = want.find_first_not_of(' ');
        want = want.substr(wb, want.find_last_not_of(' ') - wb + 1);
        EXPECT_EQ(value, want) << xml;
        EXPECT_EQ(xml.find_first_of(std::string("\x01", 1)), std::string::npos);
        EXPECT_EQ(outline[1], "TAB001/IP002=MILANO@CTB");
    }
}

TEST_F(ForcedDataTest, OlderFilesWithCharacterReferencesAreReadAndWrittenBackWellFormed) {
    // What earlier versions wrote for a value with an end-of-file mark: a
    // character reference that XML 1.0 does not allow.
    const std::string old_file =
        "<?xml version=\"1.0\"?>\n<ROOT>\n  <TAB001>\n    <IP001 "
        "from=\"CTB\">ROSSI&#26;SRL</IP001>\n"
        "    <IP002 from=\"CTB\">ROMA</IP002>\n  </TAB001>\n</ROOT>\n";
    WriteFile(File(), old_file);
    std::string error;
    ASSERT_FALSE(WellFormed(old_file, error));  // a strict parser refuses it

    ASSERT_TRUE(forced.LoadForcedData(true));
    ASSERT_TRUE(forced.ReferenceParsed());
    EXPECT_EQ(forced.ReferenceEntries(1)[0].value, "ROSSI\x1aSRL");  // read as it was written

    // The record still holds the value with the mark: that is no user's
    // correction, and the new value is written.
    std::map<int, std::string> next = {{1, "BIANCHI   "}, {2, "ROMA      "}};
    const int kept = forced.MergeUserCorrections(
        1, [](int f) { return f == 1 ? std::string("ROSSI\x1aSRL") : std::string("ROMA"); },
        [&](int f, const std::string& v) { next[f] = v; });
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(next[1], "BIANCHI   ");

    forced.RecordWrittenValue(1, 2, "MILANO", false);
    ASSERT_TRUE(forced.SaveForcedData());
    const std::string xml = ReadFile(File());
    EXPECT_TRUE(WellFormed(xml, error)) << error << "\n" << xml;
    EXPECT_EQ(Outline(xml),
              (std::vector<std::string>{"TAB001/IP001=ROSSI SRL@CTB", "TAB001/IP002=MILANO@CTB"}));
}

// A file in the form this program writes is held as text, one in any other
// layout as an XML tree (here the same document without line ends). Both
// must give the same entries, the same reference and the same file, edit
// after edit, and again once each has been saved and read back.
TEST_F(ForcedDataTest, AFileHeldAsTextAndTheSameFileAsATreeAgree) {
    std::mt19937 rng(3);
    auto value = [&] {
        static const std::string kBytes = "a Z0&<>\"'\t\x01\xE0\x80";
        std::string v;
        for (int n = static_cast<int>(rng() % 6); n > 0; --n) v += kBytes[rng() % kBytes.size()];
        return v;
    };
    const fs::path raw = dir.path() / "COLORDATA0008.XML";
    ForcedData tree(messages);
    tree.SetSourceTag("ctb");
    tree.SetFile(raw);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The same document in both layouts.
        ForcedData writer(messages);
        writer.SetSourceTag(round % 2 ? "A&<\"" : "CTB");
        for (int n = 1 + static_cast<int>(rng() % 20); n > 0; --n) {
            writer.RecordWrittenValue(static_cast<int>(rng() % 3), static_cast<int>(rng() % 8),
                                      value(), false);
        }
        pugi::xml_document doc;
        const std::string indented = writer.WorkingXml();
        ASSERT_TRUE(doc.load_string(indented.c_str()));
        std::ostringstream flat;
        doc.save(flat, "", pugi::format_raw, pugi::encoding_utf8);
        WriteFile(File(), indented);
        WriteFile(raw, flat.str());

        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(forced.LoadForcedData(true), tree.LoadForcedData(true));
            for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
                const int archive = static_cast<int>(rng() % 4);
                const int field = static_cast<int>(rng() % 8);
                const std::string v = value();
                const bool skip_empty = rng() % 4 == 0;
                forced.RecordWrittenValue(archive, field, v, skip_empty);
                tree.RecordWrittenValue(archive, field, v, skip_empty);
            }
            EXPECT_EQ(forced.WorkingXml(), tree.WorkingXml());
            EXPECT_EQ(forced.ReferenceParsed(), tree.ReferenceParsed());
            for (int archive = 0; archive < 4; ++archive) {
                auto same = [](const std::vector<ForcedEntry>& a,
                               const std::vector<ForcedEntry>& b) {
                    if (a.size() != b.size()) return false;
                    for (std::size_t i = 0; i < a.size(); ++i) {
                        if (a[i].field != b[i].field || a[i].value != b[i].value) return false;
                    }
                    return true;
                };
                EXPECT_TRUE(same(forced.WorkingEntries(archive), tree.WorkingEntries(archive)));
                EXPECT_TRUE(same(forced.ReferenceEntries(archive), tree.ReferenceEntries(archive)));
                EXPECT_EQ(forced.ReferenceFields(archive), tree.ReferenceFields(archive));
            }
            ASSERT_TRUE(forced.SaveForcedData());
            ASSERT_TRUE(tree.SaveForcedData());
            EXPECT_EQ(ReadFile(File()), ReadFile(raw));
        }
    }
    EXPECT_TRUE(sink.shown.empty());
}

}  // namespace
}  // namespace xfr::transfer
