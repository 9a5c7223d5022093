// Consistency of the readable layout sources of the sample catalogue: field numbering, record
// lengths and overlaps of every layout, the record head of the 22 input layouts, the field
// descriptions of print layout 955 and the list of archive fields the section rules address.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kCatalog = fs::path(XFR760_SOURCE_DIR) / "sample" / "catalog";

struct FieldSource {
    int num = 0;
    int prg = 0;
    int type = 0;
    int len = 0;
    int dec = 0;
    int bits = 0;
    std::string name;
    bool overlap = false;
};

struct LayoutSource {
    int table = -1;
    int reclen = 0;
    std::vector<FieldSource> fields;
    std::vector<std::string> errors;
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

bool ToInt(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Type codes of the catalogue once the 50/100/200 offsets are removed.
bool KnownType(int code) {
    if (code > 200)
        code -= 200;
    else if (code > 100)
        code -= 100;
    else if (code > 50)
        code -= 50;
    static const std::set<int> known{1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 28};
    return known.count(code) != 0;
}

// Parses one layout source and checks it: a single table line, fields numbered 1..N in order,
// every field inside the record, no two fields sharing bytes unless the later one says
// "overlap", names of at most 20 upper-case characters.
LayoutSource ParseLayout(const std::string& text) {
    LayoutSource lay;
    std::istringstream in(text);
    int lineNo = 0;
    auto err = [&](const std::string& what) {
        lay.errors.push_back("line " + std::to_string(lineNo) + ": " + what);
    };
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto w = Words(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "table") {
            if (lay.table >= 0) err("second table line");
            if (w.size() != 18 || w[2] != "file" || w[4] != "parent" || w[6] != "reclen" ||
                w[8] != "flags" || w[10] != "filelen" || w[12] != "memo" || w[14] != "skipcombo" ||
                w[16] != "name" || !ToInt(w[1], lay.table) || !ToInt(w[7], lay.reclen)) {
                err("malformed table line");
                lay.table = std::max(lay.table, 0);
            }
            continue;
        }
        if (w[0] != "field") {
            err("unknown line '" + w[0] + "'");
            continue;
        }
        FieldSource f;
        if ((w.size() != 8 && w.size() != 9) || !ToInt(w[1], f.num) || !ToInt(w[2], f.prg) ||
            !ToInt(w[3], f.type) || !ToInt(w[4], f.len) || !ToInt(w[5], f.dec) ||
            !ToInt(w[6], f.bits) || (w.size() == 9 && w[8] != "overlap")) {
            err("malformed field line");
            continue;
        }
        f.name = w[7];
        f.overlap = w.size() == 9;
        if (lay.table < 0) err("field before the table line");
        if (f.num != static_cast<int>(lay.fields.size()) + 1)
            err("field " + w[1] + " out of sequence, expected " +
                std::to_string(lay.fields.size() + 1));
        if (f.prg % 2 != 0) err("field " + w[1] + " has an odd position");
        if (f.len <= 0) err("field " + w[1] + " has no length");
        if (f.prg / 2 + f.len > lay.reclen) err("field " + w[1] + " ends beyond the record length");
        if (!KnownType(f.type)) err("field " + w[1] + " has an unknown type code");
        if (f.bits > 3) err("field " + w[1] + " has applicability bits above 3");
        if (f.name.size() > 20 ||
            std::any_of(f.name.begin(), f.name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            err("field " + w[1] + " has a name longer than 20 or in lower case");
        for (const auto& g : lay.fields) {
            bool shared = f.prg / 2 < g.prg / 2 + g.len && g.prg / 2 < f.prg / 2 + f.len;
            if (shared && !f.overlap)
                err("field " + w[1] + " overlaps field " + std::to_string(g.num));
        }
        lay.fields.push_back(f);
    }
    if (lay.table < 0) lay.errors.push_back("no table line");
    return lay;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + "\n";
    return s;
}

// All layout sources of both catalogues, by layout number.
std::map<int, LayoutSource> SampleLayouts(std::vector<std::string>& problems) {
    std::map<int, LayoutSource> all;
    for (const char* cat : {"760", "TCO"}) {
        fs::path dir = kCatalog / cat / "layouts";
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() != ".txt") continue;
            LayoutSource lay = ParseLayout(ReadFile(e.path()));
            std::string where = std::string(cat) + "/" + e.path().filename().string();
            for (const auto& m : lay.errors) problems.push_back(where + " " + m);
            int fromName = 0;
            if (!ToInt(e.path().stem().string(), fromName) || fromName != lay.table)
                problems.push_back(where + " does not define the layout of its name");
            if (all.count(lay.table))
                problems.push_back(where + " defines layout " + std::to_string(lay.table) +
                                   " a second time");
            all[lay.table] = lay;
        }
    }
    return all;
}

const FieldSource* FieldAt(const LayoutSource& lay, int prg, int len) {
    for (const auto& f : lay.fields)
        if (f.prg == prg && f.len == len) return &f;
    return nullptr;
}

TEST(LayoutSources, CheckerFindsEachKindOfFault) {
    const std::string head =
        "# comment\n\ntable 900 file 0 parent 0 reclen 10 flags 0 filelen N memo 0 skipcombo Y "
        "name PROVA\n";
    struct Case {
        const char* fields;
        const char* error;  // nullptr: the source is sound
    };
    const Case cases[] = {
        {"field 1 0 1 4 0 3 A\nfield 2 8 2 6 0 3 B\n", nullptr},
        {"field 1 0 1 4 0 3 A\nfield 2 4 1 2 0 3 B overlap\n", nullptr},
        {"field 1 0 1 4 0 3 A\nfield 2 6 1 2 0 3 B\n", "overlaps field 1"},
        {"field 1 0 1 4 0 3 A\nfield 2 8 1 7 0 3 B\n", "beyond the record length"},
        {"field 1 0 1 4 0 3 A\nfield 3 8 1 2 0 3 B\n", "out of sequence"},
        {"field 1 0 1 4 0 3 A\nfield 1 8 1 2 0 3 B\n", "out of sequence"},
        {"field 1 3 1 4 0 3 A\n", "odd position"},
        {"field 1 0 5 4 0 3 A\n", "unknown type code"},
        {"field 1 0 1 4 0 4 A\n", "bits above 3"},
        {"field 1 0 1 4 0 3 NOME_DI_CAMPO_TROPPO_LUNGO\n", "longer than 20"},
        {"field 1 0 1 4 0 3 Minuscolo\n", "lower case"},
        {"field 1 0 1 4 0 3 A extra\n", "malformed field line"},
        {"campo 1 0 1 4 0 3 A\n", "unknown line"},
    };
    for (const auto& c : cases) {
        LayoutSource lay = ParseLayout(head + c.fields);
        if (c.error == nullptr) {
            EXPECT_TRUE(lay.errors.empty()) << c.fields << Joined(lay.errors);
        } else {
            EXPECT_NE(Joined(lay.errors).find(c.error), std::string::npos) << c.fields << "gave:\n"
                                                                           << Joined(lay.errors);
        }
    }
    EXPECT_FALSE(ParseLayout("field 1 0 1 4 0 3 A\n").errors.empty());
    EXPECT_FALSE(ParseLayout(head + head).errors.empty());
}

TEST(LayoutSources, SampleLayoutsAreConsistent) {
    std::vector<std::string> problems;
    auto all = SampleLayouts(problems);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    EXPECT_TRUE(all.count(955));
}

TEST(LayoutSources, InputLayoutsCarryTheRecordHead) {
    std::vector<std::string> problems;
    auto all = SampleLayouts(problems);
    const int inputs[] = {801, 802, 803, 804, 806, 807, 808, 812, 813, 814, 815,
                          816, 817, 818, 823, 827, 830, 831, 832, 833, 834, 835};
    // fiscal code, its appended character, period start and end, simulation mark, declaration
    // type: the run reads these from every line before it hands the line to a section.
    const std::pair<int, int> head[] = {{6, 11}, {28, 1}, {30, 8}, {46, 8}, {62, 1}, {64, 1}};
    for (int t : inputs) {
        ASSERT_TRUE(all.count(t)) << "layout " << t << " missing";
        const LayoutSource& lay = all[t];
        for (auto [prg, len] : head) EXPECT_NE(FieldAt(lay, prg, len), nullptr) << t << " " << prg;
        EXPECT_GT(lay.reclen, 33) << t;
    }
    for (int t = 801; t <= 835; ++t) {
        if (std::find(std::begin(inputs), std::end(inputs), t) == std::end(inputs)) {
            EXPECT_FALSE(all.count(t)) << "layout " << t << " is not an input file";
        }
    }
    // the positions the run reads outside the head
    EXPECT_NE(FieldAt(all[802], 12928, 1), nullptr);  // skip mark of RF-QUA
    EXPECT_NE(FieldAt(all[830], 68, 16), nullptr);    // officer's fiscal code
    for (int t : {814, 815, 816, 817}) EXPECT_NE(FieldAt(all[t], 66, 16), nullptr) << t;
    for (int t : {815, 817}) EXPECT_NE(FieldAt(all[t], 98, 16), nullptr) << t;
    for (int t : {801, 802, 827, 830}) {
        const FieldSource* f = FieldAt(all[t], 66, 1);
        ASSERT_NE(f, nullptr) << t;
        EXPECT_EQ(f->type, 2) << t << ": the subject column is read as a number";
    }
}

TEST(LayoutSources, PrintLayoutDescribesTheNegativeValueFields) {
    std::vector<std::string> problems;
    auto all = SampleLayouts(problems);
    ASSERT_TRUE(all.count(955));
    const LayoutSource& print = all[955];
    const FieldSource* key = FieldAt(print, 8, 8);
    const FieldSource* desc = FieldAt(print, 76, 40);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(desc, nullptr);  // 40 characters at byte 38

    std::ifstream in(kCatalog / "TCO" / "data" / "0955.tsv");
    ASSERT_TRUE(in) << "records of layout 955 missing";
    std::set<std::string> refs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> col;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, '\t');) col.push_back(c);
        ASSERT_EQ(col.size(), 6u) << line;
        const std::string& ref = col[1];
        ASSERT_EQ(ref.size(), 8u) << line;
        int t = 0, n = 0;
        ASSERT_TRUE(ref[0] == 'T' && ref[4] == '.' && ToInt(ref.substr(1, 3), t) &&
                    ToInt(ref.substr(5, 3), n))
            << line;
        EXPECT_EQ(col[3], ref.substr(1, 3)) << line;
        EXPECT_EQ(col[4], ref.substr(5, 3)) << line;
        ASSERT_TRUE(all.count(t)) << line;
        ASSERT_GE(n, 1) << line;
        ASSERT_LE(n, static_cast<int>(all[t].fields.size())) << line;
        EXPECT_EQ(all[t].fields[n - 1].name, col[2]) << line;
        EXPECT_FALSE(col[5].empty()) << line;
        EXPECT_LE(col[5].size(), 37u) << line << ": the report column keeps 37 characters";
        EXPECT_TRUE(refs.insert(ref).second) << "twice: " << ref;
    }
    // the fields the IRAP transfers check for negative values
    for (const char* r : {"T803.009", "T803.012", "T803.013", "T803.014", "T803.015", "T803.016",
                          "T803.017", "T803.018", "T803.020", "T808.013", "T808.016", "T808.017",
                          "T808.018", "T808.019", "T808.020", "T808.022"})
        EXPECT_TRUE(refs.count(r)) << r;
}

TEST(LayoutSources, RequiredArchiveFieldsDoNotShareBytes) {
    std::ifstream in(kCatalog / "requirements.tsv");
    ASSERT_TRUE(in);
    struct Req {
        int prg, len, num;
    };
    std::map<int, std::vector<Req>> byArchive;
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("archive\t", 0) == 0 ||
            line.rfind("combo\t", 0) == 0)
            continue;
        std::vector<std::string> col;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, '\t');) col.push_back(c);
        ASSERT_EQ(col.size(), 7u) << line;
        int a = 0, p = -1, l = 0, n = 0;
        ASSERT_TRUE(ToInt(col[0], a)) << line;
        if (col[1].empty()) continue;  // a mark or key part without a position
        ASSERT_TRUE(ToInt(col[1], p) && ToInt(col[2], l)) << line;
        EXPECT_EQ(p % 2, 0) << line;
        if (!col[4].empty()) {
            ASSERT_TRUE(ToInt(col[4], n)) << line;
        }
        byArchive[a].push_back({p, l, n});
        ++rows;
    }
    EXPECT_GT(rows, 0);
    for (auto& [a, v] : byArchive) {
        std::sort(v.begin(), v.end(), [](const Req& x, const Req& y) { return x.prg < y.prg; });
        std::set<int> nums;
        int lastNum = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (i + 1 < v.size()) {
                EXPECT_LE(v[i].prg / 2 + v[i].len, v[i + 1].prg / 2)
                    << "archive " << a << " positions " << v[i].prg << " and " << v[i + 1].prg;
            }
            if (v[i].num == 0) continue;
            EXPECT_TRUE(nums.insert(v[i].num).second) << "archive " << a << " field " << v[i].num;
            // field numbers follow the positions, as the catalogue numbers a layout's fields
            EXPECT_GT(v[i].num, lastNum) << "archive " << a << " position " << v[i].prg;
            lastNum = v[i].num;
        }
    }
}

}  // namespace
