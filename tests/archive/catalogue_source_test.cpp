// The catalogue files as the builder lays them out, the consistency checks of
// a catalogue source, and the sample catalogue: it passes the checks and every
// place of the front page and of section RG resolves once it is built.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "catalogue_fixture.hpp"
#include "services/catalogue_file.hpp"

namespace xfr::archive::test {
namespace {

using ::testing::HasSubstr;

// Opens the file read-only and returns its first record. Call leaves data at the record's own
// length: a 5500-byte buffer comes back as 127 bytes. Marker strings stand in for a failed open or
// read, so the comparisons fail with a readable value.
std::string FirstRecord(btrieve::Engine& engine, const std::filesystem::path& path,
                        std::size_t length) {
    services::CatalogueFile f(engine);
    if (f.Open(path, btrieve::kOpenReadOnly) != 0) return "<not opened>";
    std::string data(length, '\0');
    std::string key(255, '\0');
    if (f.Call(btrieve::kOpGetFirst, data, key, 0) != 0) return "<no record>";
    return data;
}

// Builds raw bytes; values above 127 are narrowed to char, so 0xfc is stored as that byte.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

TEST_F(LoaderFixture, BuiltFilesHoldTheRecordLayouts) {
    CatalogueSource s;
    SourceCatalogue c;
    c.name = "760";
    SourceFile f = File(7, 300, 1);
    f.d.name = "ABCxxx.BTR";
    f.d.location = "OLD";
    f.d.group_bits = 1;
    f.d.compress = 'Y';
    f.d.open_mode = -4;
    f.d.reserved = 5;
    f.d.s_char = 'S';
    f.d.s_flag = true;
    c.files = {f};
    c.keys = {{7, 1, 1, 4, 0}};
    c.segments = {{7, 1, 1, 13, 4, 258, 0, 0}};
    c.tables = {Table(3, 7, 300, {Field(1, 0, 1, 4), Field(2, 8, 106, 2, 1)}, 6, 1)};
    c.tables[0].file_length = 'Y';
    c.tables[0].memo = 9;
    c.tables[0].name = "PROVA";
    SourceCombo combo;
    combo.table = 3;
    combo.field = 2;
    combo.type = 6;
    combo.length = 2;
    combo.check = '0';
    combo.name = "CAMPO";
    combo.description = "Descrizione";
    combo.description2 = "Altra";
    combo.values = {"1", "258"};
    c.combos = {combo};
    s.catalogues = {c};
    SourceMessage m;
    m.id = 90042;
    m.style = 48;
    m.text = "Riga 1\r\nRiga 2";
    s.messages = {m};
    Build(s);

    // Integers are little-endian: 300 is 44,1 (1*256+44), the page size 4096 is 0,16 and open mode
    // -4 is 0xfc,0xff. The name is padded to 12 characters.
    EXPECT_EQ(FirstRecord(engine, dir.path() / "FIL_760.BTR", 100),
              std::string("007") + Bytes({1, 0}) + "ABCxxx.BTR  " + "YN" + Bytes({44, 1}) +
                  Bytes({0, 16}) + Bytes({44, 1}) + Bytes({1, 0}) + Bytes({0, 0}) + "OLD" +
                  Bytes({0xfc, 0xff}) + Bytes({5}) + " S ");
    // The key record starts with its code "0070100" (file 7, key 1), followed by one segment and 4
    // bytes.
    EXPECT_EQ(FirstRecord(engine, dir.path() / "IND_760.BTR", 100),
              std::string("0070100") + Bytes({1, 0, 4, 0, 0, 0, 0, 0}));
    const std::string tab = FirstRecord(engine, dir.path() / "TAB_760.BTR", 100);
    ASSERT_EQ(tab.size(), 54u);
    EXPECT_EQ(tab.substr(0, 6), Bytes({3, 0, 7, 0, 0, 0}));
    EXPECT_EQ(tab.substr(6, 30), "PROVA" + std::string(25, ' '));
    EXPECT_EQ(tab.substr(38, 2), Bytes({1, 0}));   // parent
    EXPECT_EQ(tab.substr(44, 2), Bytes({44, 1}));  // record length
    // Flags are stored as two digits of text, so 6 becomes "06".
    EXPECT_EQ(tab.substr(46, 2), "06");            // flags
    EXPECT_EQ(tab.substr(50, 1), "Y");
    EXPECT_EQ(tab.substr(51, 2), Bytes({9, 0}));
    EXPECT_EQ(tab.substr(53, 1), "N");
    const std::string cmb = FirstRecord(engine, dir.path() / "CMB_760.BTR", 5500);
    ASSERT_EQ(cmb.size(), 127u);
    // List key "0003002" is layout 3, field 2, in the record at byte 9. The name is padded to 20
    // characters from byte 16.
    EXPECT_EQ(cmb.substr(9, 7), "0003002");
    EXPECT_EQ(cmb.substr(16, 20), "CAMPO" + std::string(15, ' '));
    EXPECT_EQ(cmb.substr(36, 11), "Descrizione");
    EXPECT_EQ(cmb.substr(76, 5), "Altra");
    // Type 6, check '0', list length 4 (two 2-byte values), then 1 as 1,0 and 258 as 2,1
    // (1*256+2).
    EXPECT_EQ(cmb.substr(116, 11), Bytes({6, 0, '0', 4, 0, 0, 0, 1, 0, 2, 1}));
    EXPECT_EQ(FirstRecord(engine, dir.path() / "MSGTAB.BTR", 4096),
              Bytes({0xba, 0x5f, 1, 0, 48, 0, 0, 0, 14, 0}) + "Riga 1\r\nRiga 2");

    std::ifstream vet(dir.path() / "VET_760.TAB", std::ios::binary);
    std::string v((std::istreambuf_iterator<char>(vet)), std::istreambuf_iterator<char>());
    // Entry 0 is 8 zero bytes, followed by one 8-byte entry per field of layout 3 in field order.
    EXPECT_EQ(v, std::string(8, '\0') + Bytes({3, 1, 0, 1, 4, 0, 0, 0}) +
                     Bytes({1, 2, 0, 106, 2, 0, 8, 0}));
    std::ifstream ili(dir.path() / "ILI_760.TAB", std::ios::binary);
    std::string i((std::istreambuf_iterator<char>(ili)), std::istreambuf_iterator<char>());
    // 7992 bytes is 999 pairs of 8 bytes. Layout n's pair starts at 8 * (n - 1), so layout 3 is at
    // byte 16.
    ASSERT_EQ(i.size(), 7992u);
    // The pair holds the first entry (1) and the field count (2) as 4-byte integers.
    EXPECT_EQ(i.substr(16, 8), Bytes({1, 0, 0, 0, 2, 0, 0, 0}));  // pair of layout 3
    // Layouts 1 and 2 are not defined, so their pairs stay zero.
    EXPECT_EQ(i.substr(0, 16), std::string(16, '\0'));
}

// A consistent little source: one stored layout, its file and key, a list.
CatalogueSource Clean() {
    CatalogueSource s;
    SourceCatalogue c;
    c.name = "760";
    c.files = {File(1, 20, 1)};
    c.keys = {{1, 1, 1, 4, 0}};
    c.segments = {{1, 1, 1, 1, 4, 2, 0, 0}};
    c.tables = {
        Table(1, 1, 20,
              {Field(1, 0, 1, 4), Field(2, 8, 106, 2), Field(3, 12, 28, 8), Field(4, 28, 12, 6)})};
    SourceCombo combo;
    combo.table = 1;
    combo.field = 2;
    combo.type = 6;
    combo.length = 2;
    combo.values = {"0", "1"};
    c.combos = {combo};
    SourceCatalogue t;
    t.name = "TCO";
    t.tables = {Table(801, 0, 10, {Field(1, 0, 1, 5), Field(2, 10, 2, 5)})};
    s.catalogues = {c, t};
    SourceRequirement q;
    q.table = 1;
    q.position = 12;
    q.length = 8;
    // The requirement names field 3 (position 12, 8 bytes, type 28) as a double.
    q.kind = "double";
    s.requirements = {q};
    return s;
}

TEST(CatalogueCheck, CleanSourcePasses) {
    // Each test below spoils one part of this source, so it must pass the checks with no problems.
    EXPECT_THAT(CheckCatalogueSource(Clean()), ::testing::IsEmpty());
}

TEST(CatalogueCheck, EachProblemGivesOneClearLine) {
    struct Case {
        const char* what;
        std::function<void(CatalogueSource&)> spoil;
        const char* line;
    } cases[] = {
        {"overlapping fields",
         [](CatalogueSource& s) { s.catalogues[1].tables[0].fields[1].position = 6; },
         "field 2 (bytes 4-8) overlaps field 1 (bytes 1-5)"},
        {"a segment outside its record",
         [](CatalogueSource& s) { s.catalogues[0].segments[0].position = 18; },
         "bytes 18-21 lie beyond the record of the file (20 bytes)"},
        {"a layout defined in both catalogues",
         [](CatalogueSource& s) {
             s.catalogues[1].tables.push_back(Table(1, 0, 10, {Field(1, 0, 1, 10)}));
         },
         "layout 1 is defined twice"},
        {"a gap in the field numbers",
         [](CatalogueSource& s) { s.catalogues[1].tables[0].fields[1].number = 3; },
         "field 3 follows field 1"},
        {"a stored layout with a hole",
         [](CatalogueSource& s) { s.catalogues[0].tables[0].fields[2].position = 14; },
         "field 3 starts at byte 8 but the fields before it end at byte 6"},
        {"a field beyond its record",
         [](CatalogueSource& s) { s.catalogues[0].tables[0].fields[3].length = 8; },
         "bytes 15-22 lie beyond the record (20 bytes)"},
        {"a key whose totals do not match",
         [](CatalogueSource& s) { s.catalogues[0].keys[0].length = 5; },
         "says 1 segments, 5 bytes; its segments make 1 segments, 4 bytes"},
        {"a list on a missing field",
         [](CatalogueSource& s) { s.catalogues[0].combos[0].field = 9; },
         "list 1.9: no such field"},
        {"an integer of the wrong length",
         [](CatalogueSource& s) { s.catalogues[0].tables[0].fields[1].length = 3; },
         "type 106 takes 2 bytes, not 3"},
        {"a place the program addresses that is missing",
         [](CatalogueSource& s) { s.requirements[0].position = 14; },
         "layout 1 position 14: no such field"},
        {"a place of another kind", [](CatalogueSource& s) { s.requirements[0].kind = "text"; },
         "has type 28, not text"},
        {"records of a layout that no file stores",
         [](CatalogueSource& s) {
             s.catalogues[1].data.push_back({801, {{"A", "1"}}, {3}, "data/0801.tsv"});
         },
         "data/0801.tsv: layout 801 is not stored in a file of catalogue TCO"},
        {"a record without a value for every field",
         [](CatalogueSource& s) {
             s.catalogues[0].data.push_back({1, {{"A"}}, {2}, "data/0001.tsv"});
         },
         "data/0001.tsv:2: 1 values, layout 1 has 4 fields"},
        {"a record value longer than its field",
         [](CatalogueSource& s) {
             s.catalogues[0].data.push_back({1, {{"ABCDE", "", "", ""}}, {4}, "data/0001.tsv"});
         },
         "data/0001.tsv:4: field 1 \"ABCDE\" is not a text of at most 4 characters"},
    };
    // Each case spoils a fresh copy of Clean(). Other problems may be reported too, so only the
    // one expected line is required.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueSource s = Clean();
        c.spoil(s);
        std::vector<std::string> problems = CheckCatalogueSource(s);
        ASSERT_FALSE(problems.empty());
        EXPECT_THAT(problems, ::testing::Contains(HasSubstr(c.line)));
    }
}

TEST(CatalogueCheck, OverlapMarkAllowsAnOverlap) {
    CatalogueSource s = Clean();
    // Position 6 puts field 2 at bytes 4-8 (6/2+1, five bytes), inside field 1's bytes 1-5.
    s.catalogues[1].tables[0].fields[1].position = 6;
    s.catalogues[1].tables[0].fields[1].overlap = true;
    EXPECT_THAT(CheckCatalogueSource(s), ::testing::IsEmpty());
}

TEST(CatalogueSourceText, ParseErrorsNameFileAndLine) {
    TempFolder dir;
    std::filesystem::create_directories(dir.path() / "760" / "layouts");
    std::ofstream(dir.path() / "760" / "layouts" / "0001.txt")
        << "# a comment\n\ntable 1 file 0 parent 0 reclen 10 flags 0 filelen N memo 0 skipcombo N "
           "name A\nfield 1 0 1 x 0 3 NAME\nfield 2 0 1 1 0 3 NAME extra\n";
    std::ofstream(dir.path() / "760" / "keys.txt") << "key 1 1 segments 1\n";
    std::vector<std::string> errors;
    // Errors are collected in the vector and the returned source is ignored. The keys line is
    // missing "length", so it adds a third error.
    ReadCatalogueSource(dir.path(), errors);
    const std::string layout = (dir.path() / "760" / "layouts" / "0001.txt").string();
    EXPECT_THAT(errors, ::testing::Contains(HasSubstr(layout + ":4: a field line is")));
    EXPECT_THAT(errors, ::testing::Contains(HasSubstr(layout + ":5: unknown word \"extra\"")));
    EXPECT_THAT(errors, ::testing::Contains(HasSubstr("keys.txt:1: missing \"length\"")));
}

// ---- the sample catalogue -----------------------------------------------------

const std::filesystem::path kSample =
    std::filesystem::path(XFR760_SOURCE_DIR) / "sample" / "catalog";

TEST(SampleCatalogue, PassesTheChecks) {
    std::vector<std::string> errors;
    CatalogueSource s = ReadCatalogueSource(kSample, errors);
    EXPECT_THAT(errors, ::testing::IsEmpty());
    EXPECT_THAT(CheckCatalogueSource(s), ::testing::IsEmpty());
    // The sample must contain 760 first and TCO second, which the loader tests assume.
    ASSERT_EQ(s.catalogues.size(), 2u);
    EXPECT_EQ(s.catalogues[0].name, "760");
    EXPECT_EQ(s.catalogues[1].name, "TCO");
    EXPECT_FALSE(s.messages.empty());
}

// Every place of the front page and of section RG (the return archives and the
// input columns), and the keys the run
// relies on, read back through the loader from the built sample.
TEST_F(LoaderFixture, SampleFrontPageAndRgPlacesResolveWhenBuilt) {
    std::vector<std::string> errors;
    CatalogueSource s = ReadCatalogueSource(kSample, errors);
    ASSERT_THAT(errors, ::testing::IsEmpty());
    Build(s);
    ASSERT_TRUE(Load({"760", "TCO"}));
    EXPECT_EQ(aborts, 0);
    int checked = 0;
    for (const SourceRequirement& q : s.requirements) {
        SCOPED_TRACE(q.line_text);
        // Key requirements only need the key to exist; a key length below 0 means the length is
        // not checked.
        if (q.key >= 0) {
            const KeyDescriptor* k = catalogue.FindKey(q.table, q.key);
            ASSERT_NE(k, nullptr);
            if (q.key_length >= 0) {
                EXPECT_EQ(k->length, q.key_length);
            }
            continue;
        }
        const int t = q.table;
        // Only requirements on these layouts are checked; all others are skipped.
        if (t != 1 && t != 88 && t != 100 && t != 44 && t != 63 && t != 315 && t != 244 &&
            t != 801 && t != 806) {
            continue;
        }
        ++checked;
        if (q.position < 0) {  // a field number alone
            EXPECT_LE(q.field, catalogue.FieldCount(t));
            continue;
        }
        bool found = false;
        // A field number alone is checked against the count. Otherwise the first field at the
        // position with a nonzero length is used, since a number beyond the layout comes back with
        // length 0.
        for (int n = 1; n <= catalogue.FieldCount(t) && !found; ++n) {
            FieldEntry e = catalogue.GetFieldEntry(t, n);
            if (e.position != q.position || e.length == 0) continue;
            found = true;
            if (q.length >= 0) {
                EXPECT_EQ(e.length, q.length);
            }
            EXPECT_TRUE(FieldIsOfKind(e.type, q.kind)) << "type " << e.type;
            if (q.field >= 0) {
                EXPECT_EQ(e.number, q.field);
            }
            // The position in half-bytes divided by 2 plus the length must not pass the end of the
            // record.
            EXPECT_LE(e.position / 2 + e.length, catalogue.TableRecordLength(t));
        }
        EXPECT_TRUE(found);
    }
    // At least 400 places must be checked, so a filter that skips everything cannot pass.
    EXPECT_GT(checked, 400);
    // The identity key of the returns archive: the packed probe key's shape.
    std::vector<SegmentDescriptor> id = catalogue.KeySegments(1, 22);
    std::vector<int> lengths;
    for (const auto& seg : id) lengths.push_back(seg.length);
    EXPECT_THAT(lengths, ::testing::ElementsAre(2, 2, 2, 2, 2, 1, 8, 8, 1, 2, 2, 2, 17));
    ASSERT_EQ(id.size(), 13u);
    // Segment positions are 1-based bytes, so field position 272 becomes byte 272/2+1 = 137.
    EXPECT_EQ(id[0].position, 272 / 2 + 1);
    EXPECT_EQ(id[1].position, 240 / 2 + 1);
    EXPECT_EQ(id[2].position, 252 / 2 + 1);
    EXPECT_EQ(id[6].position, 286 / 2 + 1);
    EXPECT_EQ(id[7].position, 302 / 2 + 1);
    EXPECT_EQ(id[8].position, 318 / 2 + 1);
    EXPECT_EQ(id[12].position, 112 / 2 + 1);
    EXPECT_TRUE(sink.shown.empty());
}

}  // namespace
}  // namespace xfr::archive::test
