// The catalogue loader on catalogue files built on disk: the merge of the two
// field vectors, the fatal conditions, the batched reads of the layout files,
// the list values and the lookups with their range checks.
#include <gmock/gmock.h>

#include <fstream>
#include <functional>

#include "catalogue_fixture.hpp"
#include "services/catalogue_file.hpp"
#include "services/message_file.hpp"

namespace xfr::archive::test {
namespace {

using ::testing::ElementsAre;

SourceMessage Msg(int id, int style, const std::string& text) {
    SourceMessage m;
    m.id = id;
    m.style = style;
    m.text = text;
    return m;
}

// "760" holds layout 1 (stored) and 5; "TCO" holds layout 801 (an input
// layout without a file).
CatalogueSource TwoCatalogues() {
    CatalogueSource s;
    SourceCatalogue a;
    a.name = "760";
    a.files.push_back(File(1, 40, 1));
    a.keys.push_back({1, 1, 1, 4, 0});
    a.segments.push_back({1, 1, 1, 13, 4, 2, 0, 0});
    a.tables.push_back(
        Table(1, 1, 40, {Field(1, 0, 1, 12), Field(2, 24, 1, 4), Field(3, 32, 6, 2)}));
    a.tables.push_back(Table(5, 1, 40, {Field(1, 0, 1, 40)}, 6, 1));
    SourceCatalogue b;
    b.name = "TCO";
    b.tables.push_back(
        Table(801, 0, 30, {Field(1, 0, 1, 3), Field(2, 6, 2, 12, 1), Field(3, 30, 1, 15, 2)}));
    s.catalogues = {a, b};
    // Message 90042 is the text the range checks later show: %1 becomes the table name and %2 the
    // index.
    s.messages = {Msg(90042, 48, "Indice %2 fuori dai limiti della tabella %1.")};
    return s;
}

TEST_F(LoaderFixture, SecondFieldVectorIsAppendedWithShiftedIndex) {
    Build(TwoCatalogues());
    ASSERT_TRUE(Load({"760", "TCO"}));
    EXPECT_TRUE(sink.shown.empty());

    // 760's vector: the empty entry 0, then layout 1 (entries 1-3) and 5 (entry 4).
    EXPECT_EQ(catalogue.FirstEntry(1), 1);
    EXPECT_EQ(catalogue.FieldCount(1), 3);
    // 760's vector has entry 0, three entries for layout 1 (1-3) and one for layout 5 (4), which
    // makes 5 entries.
    EXPECT_EQ(catalogue.FirstEntry(5), 4);
    // TCO's layout 801 began at its own entry 1; the 5 entries of 760 come first.
    EXPECT_EQ(catalogue.FirstEntry(801), 1 + 5);
    EXPECT_EQ(catalogue.FieldCount(801), 3);
    // Both vectors are kept whole, including TCO's own entry 0, at 8 bytes per entry: (5 + 4) * 8
    // = 72 bytes.
    EXPECT_EQ(catalogue.FieldVector().size(), (5u + 4u) * 8u);

    // Field 1 of a layout whose first entry is f lies at bytes 8f to 8f+7.
    const int f = catalogue.FirstEntry(801);
    const auto& v = catalogue.FieldVector();
    // Field(1, 0, 1, 3) is stored with bits at byte 0, number at byte 1, type at byte 3 and length
    // at byte 4.
    EXPECT_THAT(std::vector<uint8_t>(v.begin() + 8 * f, v.begin() + 8 * f + 8),
                ElementsAre(3, 1, 0, 1, 3, 0, 0, 0));

    FieldEntry e = catalogue.GetFieldEntry(801, 2);
    EXPECT_EQ(e.number, 2);
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.length, 12);
    EXPECT_EQ(e.position, 6);
    EXPECT_EQ(e.bits, 1);
    EXPECT_EQ(catalogue.GetFieldEntry(801, 3).bits, 2);
    EXPECT_EQ(catalogue.GetFieldEntry(1, 3).type, 6);
    // Not a field of the layout: the number only, no length.
    EXPECT_EQ(catalogue.GetFieldEntry(801, 4).length, 0);
    EXPECT_EQ(catalogue.GetFieldEntry(801, 4).number, 4);
    // Layout 1000 falls outside the index, so no field count is found for it.
    EXPECT_EQ(catalogue.FieldCount(1000), 0);
}

TEST_F(LoaderFixture, LayoutInBothIndexesStopsTheProgram) {
    CatalogueSource s = TwoCatalogues();
    // TCO now also lists layout 5, which 760's index already holds, so merging TCO's index hits a
    // layout that is already there.
    s.catalogues[1].tables.push_back(Table(5, 0, 10, {Field(1, 0, 1, 10)}));
    Build(s);
    ASSERT_TRUE(catalogue.LoadFieldVector("760", dir.path()));
    EXPECT_FALSE(catalogue.LoadFieldVector("TCO", dir.path()));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "Errore caricamento del file " +
                                      (dir.path() / "ILI_TCO.TAB").string() + " Tabella n. 5");
    EXPECT_EQ(sink.shown[0].style, platform::kMbIconError);
    EXPECT_EQ(aborts, 1);
    // Nothing more is loaded after the stop.
    EXPECT_FALSE(catalogue.LoadCatalogue("760", dir.path()));
    EXPECT_EQ(sink.shown.size(), 1u);
}

TEST_F(LoaderFixture, MissingOrEmptyVectorFilesStopTheProgram) {
    struct Case {
        const char* remove;
        const char* empty;
        const char* reported;
    } cases[] = {
        {"VET_760.TAB", nullptr, "VET_760.TAB"},
        {nullptr, "VET_760.TAB", "VET_760.TAB"},
        {"ILI_760.TAB", nullptr, "ILI_760.TAB"},
        {nullptr, "ILI_760.TAB", "ILI_760.TAB"},
    };
    // Each case builds into a fresh folder and uses its own MessageTable and Catalogue, so
    // messages and stops are counted for that case only. The engine is shared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        TempFolder folder;
        std::vector<std::string> errors;
        ASSERT_TRUE(BuildCatalogue(TwoCatalogues(), engine, folder.path(), errors));
        if (c.remove) std::filesystem::remove(folder.path() / c.remove);
        // Truncating to zero bytes is reported with the same "non trovato" text as a removed file.
        if (c.empty) std::ofstream(folder.path() / c.empty, std::ios::trunc);
        platform::CapturingMessageSink s;
        int stops = 0;
        services::MessageTable m(s, [&] { ++stops; });
        Catalogue cat(engine, m, services::MessageLoader(engine, m));
        EXPECT_FALSE(cat.LoadFieldVector("760", folder.path()));
        ASSERT_EQ(s.shown.size(), 1u);
        EXPECT_EQ(s.shown[0].text,
                  "File " + (folder.path() / c.reported).string() + " non trovato");
        EXPECT_EQ(s.shown[0].style, platform::kMbIconError);
        EXPECT_EQ(stops, 1);
    }
}

TEST_F(LoaderFixture, MissingOrUnreadableLayoutFilesStopTheProgram) {
    // Without its files the catalogue describes no archive: one message, one
    // stop, and nothing loaded after it.
    struct Case {
        const char* file;
        const char* bytes;  // nullptr: the file is removed
        const char* message;
    } cases[] = {
        {"FIL_760.BTR", nullptr, "File %s non trovato"},
        {"IND_760.BTR", nullptr, "File %s non trovato"},
        {"TAB_760.BTR", nullptr, "File %s non trovato"},
        {"FIL_760.BTR", "not a record-manager file", "Errore nel caricamento del file %s (stato "},
        {"TAB_760.BTR", "", "Errore nel caricamento del file %s (stato "},
    };
    // The three catalogue files are each removed, or replaced by bytes the engine cannot open as a
    // record-manager file.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.bytes ? " damaged" : " missing"));
        TempFolder folder;
        std::vector<std::string> errors;
        ASSERT_TRUE(BuildCatalogue(TwoCatalogues(), engine, folder.path(), errors));
        const std::filesystem::path file = folder.path() / c.file;
        std::filesystem::remove(file);
        if (c.bytes) std::ofstream(file, std::ios::binary) << c.bytes;
        platform::CapturingMessageSink s;
        int stops = 0;
        services::MessageTable m(s, [&] { ++stops; });
        Catalogue cat(engine, m, services::MessageLoader(engine, m));
        EXPECT_FALSE(cat.LoadCatalogue("760", folder.path()));
        ASSERT_EQ(s.shown.size(), 1u);
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, file.string());
        // Only the prefix is compared, because an engine status follows "(stato ".
        EXPECT_EQ(s.shown[0].text.substr(0, expected.size()), expected);
        EXPECT_EQ(s.shown[0].style, platform::kMbIconError);
        EXPECT_EQ(stops, 1);
        // A load after the stop fails without a second message.
        EXPECT_FALSE(cat.LoadCatalogue("TCO", folder.path()));
        EXPECT_EQ(s.shown.size(), 1u);
    }
}

TEST_F(LoaderFixture, CatalogueFilesAreLoadedAndMerged) {
    Build(TwoCatalogues());
    ASSERT_TRUE(Load({"760", "TCO"}));
    // File, key and segment counts come from 760 alone, because TCO has none.
    EXPECT_EQ(catalogue.FileCount(), 1);
    EXPECT_EQ(catalogue.GetFileDescriptor(1).TrimmedName(), "F1.BTR");
    EXPECT_EQ(catalogue.GetFileDescriptor(1).location, "ARC");
    EXPECT_EQ(catalogue.GetFileDescriptor(1).record_length, 40);
    ASSERT_EQ(catalogue.KeyCount(), 1);
    // Key codes are three digits of file, two of key and "00"; segment codes end in the segment
    // number instead.
    EXPECT_EQ(catalogue.GetKeyDescriptor(1).code, "0010100");
    EXPECT_EQ(catalogue.GetKeyDescriptor(1).length, 4);
    ASSERT_EQ(catalogue.SegmentCount(), 1);
    EXPECT_EQ(catalogue.GetSegmentDescriptor(1).position, 13);
    EXPECT_EQ(catalogue.GetSegmentDescriptor(1).ext_type, 0);
    // TableCount is the highest layout number, 801, not the three layouts defined.
    EXPECT_EQ(catalogue.TableCount(), 801);
    EXPECT_EQ(catalogue.TableFile(1), 1);
    EXPECT_EQ(catalogue.TableFile(801), 0);
    EXPECT_EQ(catalogue.TableRecordLength(801), 30);
    EXPECT_EQ(catalogue.TableParent(5), 1);
    EXPECT_EQ(catalogue.TableFlags(5), 6);
    // Layout 5 was built with flags 6 and parent 1. Layout 1 was built with flags 0.
    EXPECT_TRUE(catalogue.TableIsMovement(5));
    EXPECT_FALSE(catalogue.TableIsMovement(1));
    EXPECT_EQ(catalogue.TableMemo(1), 0);
    // The message file was read after each catalogue.
    EXPECT_NE(messages.Find(90042), nullptr);
    // No list file: no lists, no message.
    EXPECT_TRUE(catalogue.Combos().empty());
    EXPECT_EQ(catalogue.FindCombo(1, 3), nullptr);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(LoaderFixture, TableNumberDefinedTwiceInLayoutFilesStopsTheProgram) {
    CatalogueSource s = TwoCatalogues();
    // TCO's layout 5 has a file as well; the vectors are not loaded here.
    s.catalogues[1].tables.push_back(Table(5, 1, 10, {}));
    Build(s);
    ASSERT_TRUE(catalogue.LoadCatalogue("760", dir.path()));
    EXPECT_FALSE(catalogue.LoadCatalogue("TCO", dir.path()));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "Errore nel caricamento elemento Num 5 del file " +
                                      (dir.path() / "TAB_TCO.BTR").string());
    // This stop uses the plain OK style, not the error icon that the vector errors use. It still
    // calls the stop callback once.
    EXPECT_EQ(sink.shown[0].style, platform::kMbOk);
    EXPECT_EQ(aborts, 1);
}

// More records than one batch of the extended reads holds, in each of the three
// files: 14998 / (38 + 6) = 340 files, 14998 / (15 + 6) = 714 key records,
// 14998 / (54 + 6) = 249 layouts.
TEST_F(LoaderFixture, BatchedReadsCrossBatchBoundaries) {
    CatalogueSource s;
    SourceCatalogue c;
    c.name = "760";
    // Only the first 40 files declare a key. Those 40 get one key each, with 30 one-byte segments
    // and 30 bytes in all, so there are 40 * 30 = 1200 segments.
    for (int f = 1; f <= 700; ++f) c.files.push_back(File(f, 100, f <= 40 ? 1 : 0));
    for (int f = 1; f <= 40; ++f) {
        c.keys.push_back({f, 1, 30, 30, 0});
        for (int seg = 1; seg <= 30; ++seg) c.segments.push_back({f, 1, seg, seg, 1, 18, 0, 0});
    }
    // Record lengths of 51 to 650 make each layout's record distinguishable after loading.
    for (int t = 1; t <= 600; ++t) c.tables.push_back(Table(t, 1 + t % 700, 50 + t, {}));
    s.catalogues = {c};
    Build(s);
    ASSERT_TRUE(catalogue.LoadCatalogue("760", dir.path()));
    EXPECT_EQ(catalogue.FileCount(), 700);
    for (int f : {1, 340, 341, 700}) {
        EXPECT_EQ(catalogue.GetFileDescriptor(f).number, f);
    }
    EXPECT_EQ(catalogue.KeyCount(), 40);
    EXPECT_EQ(catalogue.SegmentCount(), 1200);
    // In the order of their codes: file, key, segment.
    EXPECT_EQ(catalogue.GetSegmentDescriptor(1).code, "0010101");
    // The last code, "0400130", is file 40, key 1, segment 30.
    EXPECT_EQ(catalogue.GetSegmentDescriptor(1200).code, "0400130");
    EXPECT_EQ(catalogue.KeySegments(17, 1).size(), 30u);
    EXPECT_EQ(catalogue.TableCount(), 600);
    for (int t : {1, 249, 250, 498, 499, 600}) EXPECT_EQ(catalogue.TableRecordLength(t), 50 + t);
    EXPECT_TRUE(sink.shown.empty());
}

// Keys and segments are found by file and key number, in both catalogues,
// segments in catalogue order; a key another file has is not this file's.
TEST_F(LoaderFixture, KeysAndSegmentsAreFoundByFileAndKey) {
    CatalogueSource s = TwoCatalogues();
    SourceCatalogue& a = s.catalogues[0];
    a.files.push_back(File(2, 60, 2));
    // Key 22 of file 1 has 3 segments of 2 + 4 + 3 = 9 bytes, matching the three segments that
    // follow.
    a.keys.push_back({1, 22, 3, 9, 0});
    a.keys.push_back({2, 1, 1, 6, 0});
    a.segments.push_back({1, 22, 1, 21, 2, 0, 1, 0});
    a.segments.push_back({1, 22, 2, 5, 4, 2, 0, 0});
    a.segments.push_back({1, 22, 3, 31, 3, 32, 0, 0});
    a.segments.push_back({2, 1, 1, 1, 6, 0, 0, 0});
    SourceCatalogue& b = s.catalogues[1];
    b.files.push_back(File(3, 20, 1));
    b.keys.push_back({3, 2, 1, 8, 0});
    b.segments.push_back({3, 2, 1, 3, 8, 0, 0, 0});
    Build(s);
    ASSERT_TRUE(Load({"760", "TCO"}));
    struct Case {
        int file, key, length;  // length 0: no such key
    };
    // {2, 22} asks for a key that only file 1 has; {1, 2} and {3, 1} ask for key numbers those
    // files lack; {4, 1} and {0, 0} name no file at all.
    const Case cases[] = {{1, 1, 4}, {1, 22, 9}, {2, 1, 6}, {3, 2, 8}, {2, 22, 0},
                          {1, 2, 0}, {3, 1, 0},  {4, 1, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + "/" + std::to_string(c.key));
        const KeyDescriptor* k = catalogue.FindKey(c.file, c.key);
        if (c.length == 0) {
            EXPECT_EQ(k, nullptr);
            EXPECT_TRUE(catalogue.KeySegments(c.file, c.key).empty());
            continue;
        }
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->File(), c.file);
        EXPECT_EQ(k->Key(), c.key);
        EXPECT_EQ(k->length, c.length);
    }
    std::vector<int> positions;
    for (const SegmentDescriptor& seg : catalogue.KeySegments(1, 22)) {
        positions.push_back(seg.position);
    }
    // The segments are ordered by segment number, not by position, which is why 5 comes after 21.
    EXPECT_THAT(positions, ElementsAre(21, 5, 31));  // segments 1, 2, 3
    // File 3's key comes from the second catalogue, so lookups span both catalogues.
    EXPECT_EQ(catalogue.KeySegments(3, 2).at(0).length, 8);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(LoaderFixture, ListsOfBothCataloguesAreSortedOnce) {
    CatalogueSource s = TwoCatalogues();
    SourceCombo late;
    late.table = 801;
    late.field = 1;
    late.type = 1;
    late.length = 3;
    late.check = '0';
    late.name = "F1";
    late.values = {"AAA", "B"};
    SourceCombo early;
    early.table = 1;
    early.field = 3;
    early.type = 6;
    early.length = 2;
    early.check = '0';
    early.name = "F3";
    early.description = "Tipo";
    early.values = {"0", "1", "-2"};
    s.catalogues[1].combos = {late};
    s.catalogues[0].combos = {early};
    Build(s);
    // TCO first, so that only the final sort puts the lists in order.
    ASSERT_TRUE(catalogue.LoadCatalogue("TCO", dir.path()));
    ASSERT_TRUE(catalogue.LoadCatalogue("760", dir.path()));
    ASSERT_EQ(catalogue.Combos().size(), 2u);
    EXPECT_EQ(catalogue.Combos()[0].Key(), "0001003");
    EXPECT_EQ(catalogue.Combos()[1].Key(), "0801001");

    const ComboEntry* e = catalogue.FindCombo(1, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->CheckFlag(), '0');
    EXPECT_EQ(e->FieldType(), 6);
    // Type-6 values take 2 bytes each, so three values make 6 bytes. Mki packs each integer into
    // those 2 bytes.
    EXPECT_EQ(e->ListLength(), 6);
    EXPECT_EQ(e->List(), Mki(0) + Mki(1) + Mki(-2));
    // The description is padded with spaces, so only its start is compared.
    EXPECT_EQ(e->Description().substr(0, 5), "Tipo ");
    const ComboEntry* t = catalogue.FindCombo(801, 1);
    ASSERT_NE(t, nullptr);
    // Text values are padded to the field length: "AAA" + "B  " gives "AAAB  ".
    EXPECT_EQ(t->List(), "AAAB  ");
    EXPECT_EQ(catalogue.FindCombo(801, 2), nullptr);
}

TEST_F(LoaderFixture, LookupsOutOfRangeShowMessage90042) {
    Build(TwoCatalogues());
    ASSERT_TRUE(Load({"760", "TCO"}));
    struct Case {
        std::function<int()> call;
        const char* table;
        const char* index;
    } cases[] = {
        {[&] { return catalogue.TableFile(0); }, "g_aTree NRTABIDX", "0"},
        {[&] { return catalogue.TableFile(802); }, "g_aTree NRTABIDX", "802"},
        {[&] { return catalogue.TableMemo(0); }, "g_aTree NRTABMEMO", "0"},
        {[&] { return static_cast<int>(catalogue.TableSkipCombo(0)); }, "g_aTree SKIPCMBVALUE",
         "0"},
        {[&] { return static_cast<int>(catalogue.TableIsMovement(900)); }, "g_aTree TABMOV", "900"},
        {[&] { return static_cast<int>(catalogue.TableFileLength(-1)); }, "g_aTree TABMOV", "-1"},
        {[&] { return catalogue.TableRecordLength(802); }, "g_aTree NRTABLEN", "802"},
        {[&] { return catalogue.TableParent(-3); }, "g_aTree GETPADRE", "-3"},
        {[&] { return catalogue.TableFlags(1000); }, "g_aTree GETFLAGKEY", "1000"},
        {[&] { return catalogue.GetFileDescriptor(2).number; }, "g_aDesFile", "2"},
        {[&] { return static_cast<int>(catalogue.GetKeyDescriptor(0).code.size()); }, "g_aDesKey",
         "0"},
        {[&] { return static_cast<int>(catalogue.GetSegmentDescriptor(2).length); }, "g_aDesSeg",
         "2"},
    };
    // Each out-of-range lookup returns 0 and shows message 90042, with the table name as %1 and
    // the index as %2. The sink is cleared so each call shows exactly one message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        sink.shown.clear();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].text, std::string("Indice ") + c.index +
                                          " fuori dai limiti della tabella " + c.table + ".");
    }
    // In range, including the layouts above 0 that the index-0 rule excludes.
    sink.shown.clear();
    // Index 0 is valid for TableParent, and TableRecordLength(801) is valid even though 802 is
    // not. The upper bound is the highest layout number, 801.
    EXPECT_EQ(catalogue.TableParent(0), 0);
    EXPECT_EQ(catalogue.TableRecordLength(801), 30);
    EXPECT_TRUE(sink.shown.empty());
    // Showing message 90042 does not call the stop callback.
    EXPECT_EQ(aborts, 0);
}

TEST_F(LoaderFixture, LoadMessagesReadsTheBuiltMessageFile) {
    CatalogueSource s;
    s.messages = {Msg(95147, 48, "Il file %1 è troppo corto."), Msg(90016, 16, "Errore %1"),
                  Msg(90067, -2, "")};
    Build(s);
    // This table has no stop callback, unlike the fixture's.
    services::MessageTable table(sink);
    EXPECT_EQ(services::LoadMessages(engine, dir.path() / "MSGTAB.BTR", table), 9);
    ASSERT_EQ(table.Size(), 3u);
    const services::ClsMsg* m = table.Find(95147);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Buttons, 48);
    EXPECT_EQ(m->Msg, "Il file %1 \xE8 troppo corto.");  // Windows-1252 in the file
    EXPECT_EQ(table.Find(90067)->Buttons, -2);
    EXPECT_EQ(table.Find(90067)->Msg, "");

    // A second load replaces the table; the messages stay available.
    table.Add(services::ClsMsg{1, 0, "vecchio"});
    services::LoadMessages(engine, dir.path() / "MSGTAB.BTR", table);
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_EQ(table.Size(), 3u);

    // In key order, as a list.
    std::vector<services::ClsMsg> list;
    // The list overload returns records in key order, so 90016 comes before 95147.
    services::LoadMessages(engine, dir.path() / "MSGTAB.BTR", list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Id, 90016);
    EXPECT_EQ(list[2].Id, 95147);

    // No message file: an empty table.
    EXPECT_NE(services::LoadMessages(engine, dir.path() / "NONE.BTR", table), 0);
    EXPECT_TRUE(table.Empty());
}

}  // namespace
}  // namespace xfr::archive::test
