// Operations of the record manager on real files: create/open, reads in key
// order for each collation, statuses for bad input, Stat and Get Direct.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "btr_helpers.hpp"
#include "btrieve/buffers.hpp"

namespace xfr::btrieve::test {
namespace {

// Builds a record of `length` bytes laid out as NameNumberSpec expects: the name, cut to 10 bytes
// and space-padded, in bytes 0-9, then `number` little-endian in bytes 10-11. For example, -300 is
// 0xFED4, so byte 10 is 0xD4 and byte 11 is 0xFE. `length` must be at least 12, or the writes to
// r[10] and r[11] fall outside the string.
std::string Rec(const std::string& name, int16_t number, std::size_t length = 20) {
    std::string r(length, ' ');
    r.replace(0, std::min(name.size(), std::size_t{10}), name.substr(0, 10));
    r[10] = static_cast<char>(number & 0xFF);
    r[11] = static_cast<char>((number >> 8) & 0xFF);
    return r;
}

// Reads Rec's number back. Each byte is cast to uint8_t before combining so that a char holding
// 0xD4 does not sign-extend. For example, 0xD4 | (0xFE << 8) gives 0xFED4, which casts to -300.
int16_t NumberOf(const std::string& r) {
    return static_cast<int16_t>(static_cast<uint8_t>(r[10]) | (static_cast<uint8_t>(r[11]) << 8));
}

// Key 0: 10-byte string, unique. Key 1: 2-byte integer, duplicates.
std::vector<uint8_t> NameNumberSpec() {
    // Positions are 1-based: position 1, length 10 covers Rec's name bytes 0-9, and position 11,
    // length 2 covers bytes 10-11. The record length of 20 matches Rec's default.
    return CreateBuffer(20, {{{1, 10, 0, 0}}, {{11, 2, kKeyDuplicates | kKeyExtendedType, 1}}});
}

// `dir` is declared before `path`, so it is built first and `path`'s initializer can call
// dir.File. Each test gets its own directory and engine.
class EngineTest : public ::testing::Test {
  protected:
    TempDir dir;
    Engine engine;
    std::string path = dir.File("DATA.BTR");
};

// Walks both keys end to end and then probes each Get operation against the five rows below.
TEST_F(EngineTest, InsertThenReadInEveryKeyOrder) {
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    const std::vector<std::pair<std::string, int16_t>> rows = {
        {"delta", 5}, {"alpha", -300}, {"charlie", 5}, {"bravo", 300}, {"echo", -1}};
    for (const auto& [name, n] : rows) ASSERT_EQ(h.Insert(Rec(name, n)), kOk) << name;
    // Key 0 is unique, so a second "alpha" is refused even though its number differs.
    EXPECT_EQ(h.Insert(Rec("alpha", 7)), kDuplicateKey);

    std::string r, k;
    // Reads from the first record on key 0 until a Get stops returning kOk, which here is the end
    // of the file.
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    std::vector<std::string> names;
    do names.push_back(r.substr(0, 10));
    while (h.Get(kOpGetNext, "", 0, &r) == kOk);
    // Names come back space-padded to the 10 bytes of key 0.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha     ", "bravo     ", "charlie   ",
                                               "delta     ", "echo      "}));
    // Integer key: signed order; duplicates in insertion order.
    std::vector<int16_t> numbers;
    std::vector<std::string> dup_names;
    // The same walk on key 1 gives the numbers in signed order, not byte order.
    ASSERT_EQ(h.Get(kOpGetFirst, "", 1, &r), kOk);
    do {
        numbers.push_back(NumberOf(r));
        dup_names.push_back(r.substr(0, 7));
    } while (h.Get(kOpGetNext, "", 1, &r) == kOk);
    EXPECT_EQ(numbers, (std::vector<int16_t>{-300, -1, 5, 5, 300}));
    // "delta" was inserted before "charlie", and both have 5, so it sits first among the
    // duplicates at indexes 2 and 3.
    EXPECT_EQ(dup_names[2], "delta  ");
    EXPECT_EQ(dup_names[3], "charlie");

    // Reads by value; the key buffer comes back with the record's key.
    EXPECT_EQ(h.Get(kOpGetEqual, "charlie   ", 0, &r, &k), kOk);
    EXPECT_EQ(NumberOf(r), 5);
    EXPECT_EQ(h.Get(kOpGetEqual, "charliX   ", 0, &r), kKeyNotFound);
    EXPECT_EQ(h.Get(kOpGetGreater, "charlie   ", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 10), "delta     ");
    // A one-byte search value still lands on the first name that is not below it.
    EXPECT_EQ(h.Get(kOpGetGreaterOrEqual, "c", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 10), "charlie   ");
    EXPECT_EQ(h.Get(kOpGetLess, "charlie   ", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 10), "bravo     ");
    EXPECT_EQ(h.Get(kOpGetLessOrEqual, "charlie   ", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 10), "charlie   ");
    // A search past every key ends with kEndOfFile rather than kKeyNotFound.
    EXPECT_EQ(h.Get(kOpGetGreater, "zzz", 0, &r), kEndOfFile);
    EXPECT_EQ(h.Get(kOpGetLast, "", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 10), "echo      ");
    // After the failed Next, Previous returns "echo" again and not "delta", so the failed Next
    // left currency past the last record.
    EXPECT_EQ(h.Get(kOpGetNext, "", 0, &r), kEndOfFile);
    EXPECT_EQ(h.Get(kOpGetPrevious, "", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 10), "echo      ");
    // Currency was set on key 0, so Next on key 1 is refused instead of being answered.
    EXPECT_EQ(h.Get(kOpGetNext, "", 1, &r), kKeyNumberChanged);
    // Only keys 0 and 1 exist.
    EXPECT_EQ(h.Get(kOpGetEqual, "", 2, &r), kInvalidKeyNumber);

    // Key-only read: the key, no record.
    std::string untouched(20, '#');
    // kOpGetKeyBias turns Get Equal into a key-only read. The data buffer stays untouched, as the
    // check below shows, yet currency is still set on "bravo", so the following Next returns
    // "charlie".
    k = "bravo     ";
    EXPECT_EQ(h.Call(kOpGetKeyBias + kOpGetEqual, &untouched, &k, 0), kOk);
    EXPECT_EQ(untouched, std::string(20, '#'));
    EXPECT_EQ(h.Get(kOpGetNext, "", 0, &r), kOk);
    EXPECT_EQ(r.substr(0, 7), "charlie");

    // Position and direct access establish currency on the key given.
    uint32_t pos = 0;
    // Position gives the address of the current record, "charlie". Direct with key 1 sets currency
    // on key 1 there. "charlie" is the last of the 5s on key 1, so Next on key 1 returns bravo's
    // 300.
    ASSERT_EQ(h.Position(&pos), kOk);
    ASSERT_EQ(h.Direct(pos, 1, &r), kOk);
    EXPECT_EQ(r.substr(0, 7), "charlie");
    EXPECT_EQ(h.Get(kOpGetNext, "", 1, &r), kOk);
    EXPECT_EQ(NumberOf(r), 300);
    // An address with no record behind it is refused.
    EXPECT_EQ(h.Direct(pos + 1000, 0, &r), kInvalidRecordAddress);
    EXPECT_EQ(h.Close(), kOk);
    // Once the handle is closed, every Get on it reports that the file is not open.
    EXPECT_EQ(h.Get(kOpGetFirst, "", 0, &r), kFileNotOpen);
}

TEST_F(EngineTest, UpdateAndDeleteKeepCurrency) {
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    for (const char* n : {"a", "b", "c", "d"}) ASSERT_EQ(h.Insert(Rec(n, 1)), kOk);
    std::string r, k;
    ASSERT_EQ(h.Get(kOpGetEqual, "b         ", 0, &r), kOk);
    // After Delete there is no current record, so a second Delete is refused. Next and Previous
    // still work from the deleted record's place: "c" after it and "a" before it.
    ASSERT_EQ(h.Delete(), kOk);
    EXPECT_EQ(h.Delete(), kInvalidPositioning);
    EXPECT_EQ(h.Get(kOpGetNext, "", 0, &r, &k), kOk);
    EXPECT_EQ(k[0], 'c');
    EXPECT_EQ(h.Get(kOpGetPrevious, "", 0, &r, &k), kOk);
    EXPECT_EQ(k[0], 'a');
    // The non-modifiable key 0 refuses a change; key 1 may not change either.
    EXPECT_EQ(h.Update(Rec("z", 1)), kModifiableKeyValue);
    EXPECT_EQ(h.Update(Rec("a", 2)), kModifiableKeyValue);
    // Byte 15 lies outside both keys (bytes 0-11), so this update is accepted.
    r[15] = 'X';
    EXPECT_EQ(h.Update(r), kOk);
    ASSERT_EQ(h.Get(kOpGetEqual, "a         ", 0, &r), kOk);
    EXPECT_EQ(r[15], 'X');
}

// Each engine keeps its own copy of the record it read. A write based on a copy that went stale is
// refused until the record is read again.
TEST_F(EngineTest, WritesOfARecordChangedElsewhereConflictUntilReread) {
    // Two engines are two independent users of the file.
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    Engine other;
    Handle a(engine), b(other);
    ASSERT_EQ(a.Open(path), kOk);
    ASSERT_EQ(b.Open(path), kOk);
    ASSERT_EQ(a.Insert(Rec("rec", 1)), kOk);
    ASSERT_EQ(a.Insert(Rec("gone", 2)), kOk);
    std::string ra, rb;
    ASSERT_EQ(a.Get(kOpGetEqual, "rec       ", 0, &ra), kOk);
    ASSERT_EQ(b.Get(kOpGetEqual, "rec       ", 0, &rb), kOk);
    ra[15] = 'A';
    rb[15] = 'B';
    ASSERT_EQ(a.Update(ra), kOk);
    // `b` read "rec" before `a` updated it, so both of b's writes conflict.
    EXPECT_EQ(b.Update(rb), kConflict);
    EXPECT_EQ(b.Delete(), kConflict);
    // The access layer's retry: re-read by position, then write again.
    uint32_t pos = 0;
    ASSERT_EQ(b.Position(&pos), kOk);
    std::string fresh;
    ASSERT_EQ(b.Direct(pos, 0, &fresh), kOk);
    EXPECT_EQ(fresh[15], 'A');
    // After the re-read, b's write is accepted even though `rb` still carries 'B'. It replaces a's
    // change.
    EXPECT_EQ(b.Update(rb), kOk);
    // A record deleted elsewhere: conflict, and its position is no longer valid.
    ASSERT_EQ(a.Get(kOpGetEqual, "gone      ", 0, &ra), kOk);
    ASSERT_EQ(b.Get(kOpGetEqual, "gone      ", 0, &rb), kOk);
    ASSERT_EQ(a.Delete(), kOk);
    EXPECT_EQ(b.Update(rb), kConflict);
    // Position still succeeds on b's stale currency, but the address now leads to no record.
    ASSERT_EQ(b.Position(&pos), kOk);
    EXPECT_EQ(b.Direct(pos, 0, &fresh), kInvalidRecordAddress);
}

// The miss cache of a key is sized for the keys it was built from; a file
// that grows far past that (a first run's returns archive) has it rebuilt
// larger on the way. Every answer stays exact throughout: a key just
// inserted is found, a key deleted or never written is not.
TEST_F(EngineTest, MissAnswersStayExactWhileTheFileGrowsPastTheCache) {
    // After 100 keys are inserted, 200 absent names are probed. Then 6,000 more keys each get a
    // hit probe and three miss probes, half of them are deleted, and every answer is checked
    // again.
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    // Pads to the 10 bytes of key 0. The largest name used, "m17999" (from 3*5999+2), still fits.
    auto name = [](char c, int i) {
        std::string n = c + std::to_string(i);
        return n + std::string(10 - n.size(), ' ');
    };
    for (int i = 0; i < 100; ++i) ASSERT_EQ(h.Insert(Rec(name('n', i), 1)), kOk);
    std::string r;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(h.Get(kOpGetEqual, name('m', i), 0, &r), kKeyNotFound);
    // Grown by 6,000 keys (the cache was built for 100): each new key found at
    // once, an absent one missed, with misses between them as the search does.
    for (int i = 0; i < 6000; ++i) {
        ASSERT_EQ(h.Insert(Rec(name('x', i), 1)), kOk);
        ASSERT_EQ(h.Get(kOpGetEqual, name('x', i), 0, &r), kOk) << i;
        for (int j = 0; j < 3; ++j) {
            // Each 'm' name from 0 to 17999 is asked exactly once and is never written, so each
            // probe must miss.
            ASSERT_EQ(h.Get(kOpGetEqual, name('m', 3 * i + j), 0, &r), kKeyNotFound) << i;
        }
    }
    // Get Equal makes the record current, and Delete removes that current record.
    for (int i = 0; i < 6000; i += 2) {
        ASSERT_EQ(h.Get(kOpGetEqual, name('x', i), 0, &r), kOk) << i;
        ASSERT_EQ(h.Delete(), kOk);
    }
    for (int i = 0; i < 6000; ++i) {
        // Even numbers were deleted and must now miss. Odd numbers must still be found.
        EXPECT_EQ(h.Get(kOpGetEqual, name('x', i), 0, &r), i % 2 ? kOk : kKeyNotFound) << i;
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(h.Get(kOpGetEqual, name('n', i), 0, &r), kOk) << i;
}

// Key 1 allows duplicates and changes. Before the update, key 1 order is a(1), b(2), c(2). After
// "a" becomes 2, it joins the end of the 2s, giving "bca".
TEST_F(EngineTest, ModifiableKeyMovesRecordToEndOfDuplicates) {
    ASSERT_EQ(Handle::Create(engine, path,
                             CreateBuffer(20, {{{1, 10, 0, 0}},
                                               {{11, 2, kKeyDuplicates | kKeyModifiable, 0}}})),
              kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    ASSERT_EQ(h.Insert(Rec("a", 1)), kOk);
    ASSERT_EQ(h.Insert(Rec("b", 2)), kOk);
    ASSERT_EQ(h.Insert(Rec("c", 2)), kOk);
    std::string r;
    ASSERT_EQ(h.Get(kOpGetEqual, "a         ", 0, &r), kOk);
    // The second argument names the key on which currency is kept, which is key 1. That is why the
    // Next below runs on key 1.
    ASSERT_EQ(h.Update(Rec("a", 2), 1), kOk);
    // Currency follows the record to its new place: after it comes nothing.
    EXPECT_EQ(h.Get(kOpGetNext, "", 1, &r), kEndOfFile);
    std::string order;
    ASSERT_EQ(h.Get(kOpGetFirst, "", 1, &r), kOk);
    do order += r[0];
    while (h.Get(kOpGetNext, "", 1, &r) == kOk);
    EXPECT_EQ(order, "bca");
}

// Each collation, as a table: the values inserted in a scrambled order must
// come back in `expected` order by key 0.
struct CollationCase {
    const char* name;
    Seg seg;
    std::vector<std::string> expected;  // raw key values, in key order
};

// Each CollationCase below runs as its own test instance.
class CollationTest : public ::testing::TestWithParam<CollationCase> {};

// Each int is narrowed to one char, so values such as 0xE0 or 0xFF become raw bytes.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

TEST_P(CollationTest, ReadsBackInKeyOrder) {
    const CollationCase& c = GetParam();
    TempDir dir;
    Engine engine;
    const std::string path = dir.File("C.BTR");
    const uint16_t len = c.seg.length;
    // The record length is the key length plus 4, which leaves room for the "tail" appended to
    // each value.
    ASSERT_EQ(Handle::Create(engine, path, CreateBuffer(len + 4, {{c.seg}})), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    // Insert in reverse and rotated order.
    std::vector<std::string> order = c.expected;
    std::reverse(order.begin(), order.end());
    std::rotate(order.begin(), order.begin() + order.size() / 2, order.end());
    for (const std::string& v : order) {
        std::string rec = v + "tail";
        ASSERT_EQ(h.Insert(rec), kOk);
    }
    std::vector<std::string> got;
    std::string r;
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    // Only the key bytes are compared; the "tail" is dropped.
    do got.push_back(r.substr(0, len));
    while (h.Get(kOpGetNext, "", 0, &r) == kOk);
    EXPECT_EQ(got, c.expected);
}

// The lambda makes each case's `name` the instance's suffix, so every name must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, CollationTest,
    ::testing::Values(
        CollationCase{"StringBytes", {1, 3, 0, 0}, {"ABC", "AB\xE0", "abc", "b  "}},
        CollationCase{"StringAcs", {1, 3, kKeyAlternate, 0}, {"abc", "ABD", "abe", "b  "}},
        CollationCase{"StringDescending", {1, 2, kKeyDescending, 0}, {"zz", "za", "b ", "a "}},
        CollationCase{"Integer2",
                      {1, 2, kKeyExtendedType, kTypeInteger},
                      {Bytes({0x00, 0x80}), Bytes({0xFF, 0xFF}), Bytes({0, 0}), Bytes({1, 0}),
                       Bytes({0, 1}), Bytes({0xFF, 0x7F})}},
        CollationCase{
            "Integer3OddLength",
            {1, 3, kKeyExtendedType, kTypeInteger},
            {Bytes({0, 0, 0x80}), Bytes({0xFF, 0xFF, 0xFF}), Bytes({5, 0, 0}), Bytes({0, 0, 1})}},
        CollationCase{"IntegerDescending",
                      {1, 2, kKeyExtendedType | kKeyDescending, kTypeInteger},
                      {Bytes({0, 1}), Bytes({1, 0}), Bytes({0, 0}), Bytes({0xFF, 0xFF})}},
        CollationCase{
            "BinaryWithoutType",
            {1, 2, kKeyBinary, 0},
            {Bytes({0xFF, 0x00}), Bytes({0x00, 0x01}), Bytes({0x01, 0x01}), Bytes({0x00, 0xFF})}},
        CollationCase{"UnsignedBinary",
                      {1, 4, kKeyExtendedType, kTypeUnsignedBinary},
                      {Bytes({1, 0, 0, 0}), Bytes({0, 1, 0, 0}), Bytes({0, 0, 0, 0x80})}},
        CollationCase{"Float8",
                      {1, 8, kKeyExtendedType, kTypeFloat},
                      // -2.5, -0.5, 0.0, 1.0, 100.0 as little-endian doubles
                      {Bytes({0, 0, 0, 0, 0, 0, 0x04, 0xC0}), Bytes({0, 0, 0, 0, 0, 0, 0xE0, 0xBF}),
                       Bytes({0, 0, 0, 0, 0, 0, 0, 0}), Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
                       Bytes({0, 0, 0, 0, 0, 0, 0x59, 0x40})}},
        CollationCase{
            "Date",
            {1, 4, kKeyExtendedType, kTypeDate},
            // day, month, year (2 bytes): 31/12/2019, 1/1/2020, 2/1/2020
            {Bytes({31, 12, 0xE3, 0x07}), Bytes({1, 1, 0xE4, 0x07}), Bytes({2, 1, 0xE4, 0x07})}},
        CollationCase{"Zstring",
                      {1, 4, kKeyExtendedType, kTypeZstring},
                      {Bytes({'a', 0, 'z', 'z'}), Bytes({'a', 'b', 0, 0}), Bytes({'b', 0, 0, 0})}},
        CollationCase{"Lstring",
                      {1, 4, kKeyExtendedType, kTypeLstring},
                      {Bytes({1, 'a', 'z', 'z'}), Bytes({2, 'a', 'b', 0}), Bytes({1, 'b', 0, 0})}},
        CollationCase{"Decimal",
                      {1, 2, kKeyExtendedType, kTypeDecimal},
                      // -12, -1, 0, 5, 12 (packed, sign nibble D or C)
                      {Bytes({0x01, 0x2D}), Bytes({0x00, 0x1D}), Bytes({0x00, 0x0C}),
                       Bytes({0x00, 0x5C}), Bytes({0x01, 0x2C})}}),
    [](const auto& info) { return std::string(info.param.name); });

// The segments are a descending 2-byte number at bytes 0-1 and a 3-byte string at bytes 2-4 under
// the alternate sequence. Both segments carry kKeyDuplicates, so equal keys are allowed.
TEST_F(EngineTest, SegmentedKeyOfMixedTypes) {
    // Key 0: 2-byte integer descending, then 3-byte string through UPPER.
    ASSERT_EQ(Handle::Create(
                  engine, path,
                  CreateBuffer(
                      8, {{{1, 2, kKeyExtendedType | kKeyDescending | kKeyDuplicates, kTypeInteger},
                           {3, 3, kKeyAlternate | kKeyDuplicates, 0}}})),
              kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    // Builds an 8-byte record: n little-endian, then s, then "xxx" as filler.
    auto rec = [](int n, const std::string& s) {
        std::string r = Bytes({n & 0xFF, (n >> 8) & 0xFF}) + s + "xxx";
        return r;
    };
    for (const auto& r :
         {rec(1, "abc"), rec(2, "ABD"), rec(1, "ABB"), rec(2, "aba"), rec(1, "ABC")}) {
        ASSERT_EQ(h.Insert(r), kOk);
    }
    std::vector<std::string> got;
    std::string r;
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    do got.push_back(r.substr(0, 5));
    while (h.Get(kOpGetNext, "", 0, &r) == kOk);
    // The 2s come before the 1s because the number descends. Within a number, case is ignored:
    // "aba" < "ABD", and "ABB" < "abc" = "ABC". The two equal keys keep their insertion order,
    // with "abc" first.
    EXPECT_EQ(got, (std::vector<std::string>{rec(2, "aba").substr(0, 5), rec(2, "ABD").substr(0, 5),
                                             rec(1, "ABB").substr(0, 5), rec(1, "abc").substr(0, 5),
                                             rec(1, "ABC").substr(0, 5)}));
    // The alternate sequence makes lower and upper case equal for Get Equal.
    std::string k = rec(1, "ABC").substr(0, 5);
    // Case is ignored, so searching for "ABC" finds "abc", the first of the two equal keys.
    ASSERT_EQ(h.Get(kOpGetEqual, k, 0, &r), kOk);
    EXPECT_EQ(r.substr(2, 3), "abc");
}

// Key 1 covers bytes 4-5, and a value of two spaces counts as null for it. Only "XX" is indexed,
// so the walk counts 1 and a search for two spaces misses.
TEST_F(EngineTest, NullKeysStayOutOfTheIndex) {
    ASSERT_EQ(Handle::Create(engine, path,
                             CreateBuffer(10, {{{1, 4, 0, 0}},
                                               {{5, 2, kKeyNullAll | kKeyDuplicates, 0, ' '}}})),
              kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    ASSERT_EQ(h.Insert("aaaaXX1234"), kOk);
    ASSERT_EQ(h.Insert("bbbb  1234"), kOk);
    ASSERT_EQ(h.Insert("cccc  1234"), kOk);
    std::string r;
    int count = 0;
    for (int16_t st = h.Get(kOpGetFirst, "", 1, &r); st == kOk; st = h.Get(kOpGetNext, "", 1, &r)) {
        ++count;
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(h.Get(kOpGetEqual, "  ", 1, &r), kKeyNotFound);

    // Flag 512: a key with any null segment stays out; flag 8 needs them all.
    const std::string any = dir.File("ANY.BTR");
    const uint16_t null_any = kKeyNullAny | kKeyDuplicates;
    const uint16_t null_all = kKeyNullAll | kKeyDuplicates;
    ASSERT_EQ(
        Handle::Create(engine, any,
                       CreateBuffer(10, {{{1, 2, null_any, 0, ' '}, {3, 2, null_any, 0, ' '}},
                                         {{1, 2, null_all, 0, ' '}, {3, 2, null_all, 0, ' '}}})),
        kOk);
    Handle n(engine);
    ASSERT_EQ(n.Open(any), kOk);
    // Bytes 0-1 and 2-3 are the two segments. On key 0 (null_any), only "aabb" has no blank
    // segment. On key 1 (null_all), only "    " is all blank and left out. The other three sort by
    // byte, with space below 'a'.
    for (const char* rec : {"aabb......", "aa  ......", "  bb......", "    ......"}) {
        ASSERT_EQ(n.Insert(rec), kOk);
    }
    for (int key : {0, 1}) {
        std::string seen;
        for (int16_t st = n.Get(kOpGetFirst, "", key, &r); st == kOk;
             st = n.Get(kOpGetNext, "", key, &r)) {
            seen += r.substr(0, 4) + "|";
        }
        EXPECT_EQ(seen, key == 0 ? "aabb|" : "  bb|aa  |aabb|") << key;
    }
}

TEST_F(EngineTest, CreateAndOpenStatuses) {
    // Given -1 as its last argument, Create refuses a path that already exists instead of
    // replacing it.
    EXPECT_EQ(Handle::Create(engine, path, NameNumberSpec(), -1), kOk);
    EXPECT_EQ(Handle::Create(engine, path, NameNumberSpec(), -1), kFileExists);
    Handle h(engine);
    EXPECT_EQ(h.Open(dir.File("MISSING.BTR")), kFileNotFound);
    // An empty name is refused by its own status, distinct from a missing file.
    EXPECT_EQ(h.Open(""), kInvalidFileName);
    EXPECT_EQ(Handle::Create(engine, dir.File("no/such/dir/X.BTR"), NameNumberSpec()),
              kCreateIoError);

    // Replacing an existing file empties it; replacing an open file is refused.
    ASSERT_EQ(h.Open(path), kOk);
    ASSERT_EQ(h.Insert(Rec("a", 1)), kOk);
    // `h` still has the file open, so replacing it is refused. Once `h` is closed, the replacement
    // succeeds and the file reads as empty.
    EXPECT_EQ(Handle::Create(engine, path, NameNumberSpec()), kFileInUse);
    ASSERT_EQ(h.Close(), kOk);
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    ASSERT_EQ(h.Open(path), kOk);
    std::string r;
    EXPECT_EQ(h.Get(kOpGetFirst, "", 0, &r), kEndOfFile);

    // Read-only opens refuse writes.
    Handle ro(engine);
    // The refusal belongs to the read-only handle alone: `h`, on the same engine, still inserts.
    ASSERT_EQ(ro.Open(path, kOpenReadOnly), kOk);
    EXPECT_EQ(ro.Insert(Rec("b", 1)), kAccessDenied);
    EXPECT_EQ(h.Insert(Rec("b", 1)), kOk);
}

TEST_F(EngineTest, ForeignAndDamagedFilesAreRefusedUntouched) {
    struct Case {
        const char* name;
        std::string content;
    };
    // A real file of ours, cut short.
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    {
        Handle h(engine);
        ASSERT_EQ(h.Open(path), kOk);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(h.Insert(Rec("n" + std::to_string(i), i)), kOk);
    }
    // The file's bytes are read only after every handle of the engine is closed.
    engine.CloseAll();
    std::string whole;
    {
        std::ifstream in(path, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The file must exceed 4096 bytes so that the "truncated" case really cuts data off.
    ASSERT_GT(whole.size(), 4096u);
    std::string plain_sqlite;
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "just some text that is not a database\n"},
        {"btrieve-like", std::string("\0\0\0\0FC\0\0", 8) + std::string(4000, 'x')},
        {"truncated", whole.substr(0, 4096 + 100)},
        {"header-only", whole.substr(0, 100)},
    };
    // Each content is written exactly and then opened. The open must fail with one of the two
    // statuses, the bytes must be unchanged, and VerifyFile must reject the file too.
    for (const Case& c : cases) {
        const std::string p = dir.File(std::string(c.name) + ".BTR");
        {
            std::ofstream out(p, std::ios::binary);
            out << c.content;
        }
        Handle h(engine);
        const int16_t st = h.Open(p);
        EXPECT_TRUE(st == kNotABtrieveFile || st == kIoError) << c.name << " gave " << st;
        std::ifstream in(p, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(after, c.content) << c.name << " was modified";
        std::string report;
        EXPECT_NE(VerifyFile(p, &report), kOk) << c.name;
    }
}

TEST_F(EngineTest, CreateSpecErrors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        int16_t status;
    };
    std::vector<uint8_t> short_buffer = NameNumberSpec();
    // Keeps only 20 bytes of a longer spec.
    short_buffer.resize(20);
    std::vector<uint8_t> bad_acs = CreateBuffer(20, {{{1, 4, kKeyAlternate, 0}}});
    // Offset 32 is just past the 16-byte file spec and the one 16-byte key spec.
    bad_acs[16 + 16] = 0;  // signature byte
    const std::vector<Case> cases = {
        {"short", short_buffer, kDataBufferTooShort},
        {"position beyond record", CreateBuffer(20, {{{18, 4, 0, 0}}}), kInvalidKeyPosition},
        {"position zero", CreateBuffer(20, {{{0, 4, 0, 0}}}), kInvalidKeyPosition},
        {"zero length", CreateBuffer(20, {{{1, 0, 0, 0}}}), kInvalidKeyLength},
        {"zero record length", CreateBuffer(0, {}), kInvalidRecordLength},
        {"acs signature", bad_acs, kInvalidAcs},
    };
    // A refused spec must leave no file behind, so the same name is reused for every case.
    for (const Case& c : cases) {
        EXPECT_EQ(Handle::Create(engine, dir.File("E.BTR"), c.buffer), c.status) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.File("E.BTR"))) << c.name;
    }
}

// Key 0 has two segments (16 bytes each, at offsets 16 and 32), and key 1's single segment is at
// 48. The counts are at offset 6 of each spec. Key 1 sees two distinct numbers, 1 and 2.
TEST_F(EngineTest, StatReturnsTheSpecAndCounts) {
    const std::vector<uint8_t> spec =
        CreateBuffer(20, {{{1, 5, kKeyAlternate, 0}, {6, 5, 0, 0}}, {{11, 2, kKeyDuplicates, 0}}});
    ASSERT_EQ(Handle::Create(engine, path, spec), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    ASSERT_EQ(h.Insert(Rec("a", 1)), kOk);
    ASSERT_EQ(h.Insert(Rec("b", 1)), kOk);
    ASSERT_EQ(h.Insert(Rec("c", 2)), kOk);
    // The buffer starts larger than needed; Stat cuts it to the spec's size.
    std::string d(1000, '\0');
    ASSERT_EQ(h.Call(kOpStat, &d, nullptr, 0), kOk);
    ASSERT_EQ(d.size(), spec.size());
    EXPECT_EQ(FromLe32(d.substr(6, 4)), 3u);       // records
    EXPECT_EQ(FromLe32(d.substr(16 + 6, 4)), 3u);  // unique values of key 0
    EXPECT_EQ(FromLe32(d.substr(48 + 6, 4)), 2u);  // unique values of key 1
    // Apart from the counts, Stat gives back what Create was given.
    std::string expected(spec.begin(), spec.end());
    // Copies the count fields of the spec, including that of key 0's second segment at 32+6, so
    // the rest compares byte for byte.
    for (std::size_t off : {6, 16 + 6, 32 + 6, 48 + 6}) d.replace(off, 4, expected.substr(off, 4));
    EXPECT_EQ(d, expected);
    std::string small(40, '\0');
    // A 40-byte buffer cannot hold what Stat returns.
    EXPECT_EQ(h.Call(kOpStat, &small, nullptr, 0), kDataBufferTooShort);
}

TEST_F(EngineTest, ManualKeyNumbersNameTheKeys) {
    // File flag 1024: each key spec carries its key number (byte 14).
    std::vector<uint8_t> spec =
        CreateBuffer(20, {{{1, 10, 0, 0}}, {{11, 2, kKeyDuplicates, 0}}}, kFileManualKeyNumbers);
    // Byte 14 of the second key spec (16 bytes of file spec plus 16 of the first key) names that
    // key 3. The first key stays 0.
    spec[16 + 16 + 14] = 3;
    ASSERT_EQ(Handle::Create(engine, path, spec), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    ASSERT_EQ(h.Insert(Rec("a", 9)), kOk);
    std::string r, k;
    // Key 1 no longer exists; the key is reached as 3. Insert's key argument follows the same
    // rule.
    EXPECT_EQ(h.Get(kOpGetFirst, "", 1, &r), kInvalidKeyNumber);
    ASSERT_EQ(h.Get(kOpGetFirst, "", 3, &r, &k), kOk);
    EXPECT_EQ(NumberOf(r), 9);
    EXPECT_EQ(h.Insert(Rec("b", 9), 1), kInvalidKeyNumber);
    EXPECT_EQ(h.Insert(Rec("b", 9), 3), kOk);
    std::string d(1000, '\0');
    ASSERT_EQ(h.Call(kOpStat, &d, nullptr, 0), kOk);
    EXPECT_EQ(d[16 + 16 + 14], 3);
    // Both keys now claim number 0, and Create refuses the spec.
    spec[16 + 16 + 14] = 0;  // two keys numbered 0
    EXPECT_EQ(Handle::Create(engine, dir.File("TWICE.BTR"), spec), kInvalidKeyNumber);
}

TEST_F(EngineTest, ShortBuffers) {
    ASSERT_EQ(Handle::Create(engine, path, NameNumberSpec()), kOk);
    Handle h(engine);
    ASSERT_EQ(h.Open(path), kOk);
    // Nineteen bytes is shorter than the record length of 20.
    EXPECT_EQ(h.Insert(Rec("a", 1).substr(0, 19)), kDataBufferTooShort);
    ASSERT_EQ(h.Insert(Rec("a", 1)), kOk);
    std::string r;
    // The record of 20 bytes does not fit the 19 bytes offered.
    EXPECT_EQ(h.Get(kOpGetFirst, "", 0, &r, nullptr, 19), kDataBufferTooShort);
    std::string d(20, '\0'), k(5, '\0');
    uint8_t pb_dummy[128] = {};
    uint32_t len = 20;
    // A zeroed position block belongs to no open file.
    EXPECT_EQ(engine.Call(kOpGetFirst, pb_dummy, d.data(), &len, k.data(), 5, 0), kFileNotOpen);
    EXPECT_EQ(engine.Call(77, pb_dummy, d.data(), &len, k.data(), 5, 0), kInvalidOperation);
}

}  // namespace
}  // namespace xfr::btrieve::test
