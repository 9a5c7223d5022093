// Get Next Extended as the catalogue loader uses it (batches starting with
// "UC" then "EG", one filter term, one extracted field), the filter logic,
// the reject count and malformed descriptors.
#include "btr_helpers.hpp"
#include "btrieve/buffers.hpp"

namespace xfr::btrieve::test {
namespace {

struct Term {
    uint8_t type;
    uint16_t length;
    uint16_t offset;
    uint8_t comparison;
    uint8_t connector;
    std::string value;
};

std::string Descriptor(const char* how, uint16_t reject, const std::vector<Term>& terms,
                       uint16_t records, uint16_t field_len, uint16_t field_off) {
    std::vector<uint8_t> b;
    Put16(b, 0);  // length, filled below
    b.push_back(static_cast<uint8_t>(how[0]));
    b.push_back(static_cast<uint8_t>(how[1]));
    Put16(b, reject);
    Put16(b, static_cast<uint16_t>(terms.size()));
    for (const Term& t : terms) {
        b.push_back(t.type);
        Put16(b, t.length);
        Put16(b, t.offset);
        b.push_back(t.comparison);
        b.push_back(t.connector);
        b.insert(b.end(), t.value.begin(), t.value.end());
    }
    Put16(b, records);
    Put16(b, 1);
    Put16(b, field_len);
    Put16(b, field_off);
    b[0] = static_cast<uint8_t>(b.size());
    b[1] = static_cast<uint8_t>(b.size() >> 8);
    return std::string(b.begin(), b.end());
}

struct Batch {
    int16_t status;
    std::vector<std::pair<uint32_t, std::string>> records;  // position, extracted bytes
};

Batch Extended(Handle& h, const std::string& descriptor, uint16_t records, uint16_t field_len,
               int8_t key = 0, uint16_t op = kOpGetNextExtended) {
    std::string d = descriptor;
    d.resize(std::max<std::size_t>(d.size(), records * (field_len + 6u) + 2), '\0');
    std::string k;
    Batch out;
    out.status = h.Call(op, &d, &k, key);
    if (d.size() < 2) return out;
    const std::size_t count = static_cast<uint8_t>(d[0]) | (static_cast<uint8_t>(d[1]) << 8);
    std::size_t at = 2;
    for (std::size_t i = 0; i < count && at + 6 <= d.size(); ++i) {
        const std::size_t len =
            static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8);
        out.records.emplace_back(FromLe32(d.substr(at + 2, 4)), d.substr(at + 6, len));
        at += 6 + len;
    }
    return out;
}

class ExtendedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Like a file catalogue: a 3-digit code as key 0, 60-byte records.
        ASSERT_EQ(Handle::Create(engine, path, CreateBuffer(60, {{{1, 3, 0, 0}}})), kOk);
        ASSERT_EQ(h.Open(path, kOpenNormal), kOk);
        for (int i = 100; i >= 1; --i) {
            char buf[4];
            snprintf(buf, sizeof buf, "%03d", i);
            std::string rec = std::string(buf) + std::string(57, static_cast<char>('A' + i % 26));
            ASSERT_EQ(h.Insert(rec), kOk);
        }
    }
    TempDir dir;
    Engine engine;
    std::string path = dir.File("FIL_760.BTR");
    Handle h{engine};
};

TEST_F(ExtendedTest, CatalogueLoadReadsEveryRecordInBatches) {
    std::string r;
    ASSERT_EQ(h.Get(kOpGetGreaterOrEqual, std::string(3, '\0'), 0, &r), kOk);
    const Term gt_nuls{kTypeString, 3, 0, kCmpGreater, kConnectorLast, std::string(3, '\0')};
    const uint16_t per_batch = 14998 / (38 + 6) / 10;  // small batches to cross several
    std::vector<std::pair<uint32_t, std::string>> all;
    Batch b = Extended(h, Descriptor("UC", 0, {gt_nuls}, per_batch, 38, 0), per_batch, 38);
    while (true) {
        all.insert(all.end(), b.records.begin(), b.records.end());
        if (b.status != kOk && b.status != kRejectCountReached) break;
        b = Extended(h, Descriptor("EG", 0, {gt_nuls}, per_batch, 38, 0), per_batch, 38);
    }
    EXPECT_EQ(b.status, kEndOfFile);
    ASSERT_EQ(all.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        char buf[4];
        snprintf(buf, sizeof buf, "%03d", i + 1);
        EXPECT_EQ(all[i].second.substr(0, 3), buf);
        EXPECT_EQ(all[i].second.size(), 38u);
        std::string direct;
        ASSERT_EQ(h.Direct(all[i].first, 0, &direct), kOk);
        EXPECT_EQ(direct.substr(0, 38), all[i].second);
    }
}

TEST_F(ExtendedTest, FilterConnectorsEvaluateLeftToRight) {
    std::string r;
    // (code = "010" OR code = "020") AND byte 3 = 'K' : 010 has 'K' (10 % 26), 020 has 'U'.
    const std::vector<Term> terms = {
        {kTypeString, 3, 0, kCmpEqual, kConnectorOr, "010"},
        {kTypeString, 3, 0, kCmpEqual, kConnectorAnd, "020"},
        {kTypeString, 1, 3, kCmpEqual, kConnectorLast, "K"},
    };
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    Batch b = Extended(h, Descriptor("UC", 0, terms, 50, 3, 0), 50, 3);
    EXPECT_EQ(b.status, kEndOfFile);
    ASSERT_EQ(b.records.size(), 1u);
    EXPECT_EQ(b.records[0].second, "010");

    // Integer comparison on a 2-byte field: bytes 3-4 hold 'AA'.. as a number.
    const uint16_t kk = static_cast<uint16_t>('K' | ('K' << 8));
    std::string v(2, '\0');
    v[0] = static_cast<char>(kk & 0xFF);
    v[1] = static_cast<char>(kk >> 8);
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    b = Extended(h,
                 Descriptor("UC", 0, {{kTypeInteger, 2, 3, kCmpGreaterOrEqual, 0, v}}, 200, 1, 3),
                 200, 1);
    EXPECT_EQ(b.status, kEndOfFile);
    for (const auto& rec : b.records) EXPECT_GE(rec.second[0], 'K');
    std::size_t expected = 0;
    for (int i = 1; i <= 100; ++i) expected += ('A' + i % 26) >= 'K';
    EXPECT_EQ(b.records.size(), expected);
}

TEST_F(ExtendedTest, RejectCountStopsWithStatus60AndKeepsPosition) {
    std::string r;
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    const Term never{kTypeString, 3, 0, kCmpEqual, kConnectorLast, "xyz"};
    Batch b = Extended(h, Descriptor("UC", 10, {never}, 5, 3, 0), 5, 3);
    EXPECT_EQ(b.status, kRejectCountReached);
    EXPECT_TRUE(b.records.empty());
    // The cursor stands on the last record examined (the 10th).
    std::string k;
    ASSERT_EQ(h.Get(kOpGetNext, "", 0, &r, &k), kOk);
    EXPECT_EQ(k.substr(0, 3), "011");
    // The wrong key number is refused, and so is a cursor without currency.
    EXPECT_EQ(Extended(h, Descriptor("EG", 0, {never}, 5, 3, 0), 5, 3, 1).status,
              kInvalidKeyNumber);
    Handle fresh(engine);
    ASSERT_EQ(fresh.Open(path), kOk);
    EXPECT_EQ(Extended(fresh, Descriptor("EG", 0, {never}, 5, 3, 0), 5, 3).status,
              kInvalidPositioning);
}

TEST_F(ExtendedTest, MalformedDescriptorsGiveStatusNeverACrash) {
    std::string r;
    ASSERT_EQ(h.Get(kOpGetFirst, "", 0, &r), kOk);
    const Term t{kTypeString, 3, 0, kCmpEqual, kConnectorLast, "001"};
    std::string good = Descriptor("UC", 0, {t}, 5, 3, 0);
    struct Case {
        const char* name;
        std::string descriptor;
        int16_t status;
    };
    std::string bad_sig = good;
    bad_sig[2] = 'X';
    std::string bad_connector =
        Descriptor("UC", 0, {{kTypeString, 3, 0, kCmpEqual, 1, "001"}}, 5, 3, 0);
    std::string bad_comparison = Descriptor("UC", 0, {{kTypeString, 3, 0, 9, 0, "001"}}, 5, 3, 0);
    std::string no_records = Descriptor("UC", 0, {t}, 0, 3, 0);
    std::string too_long_terms = good;
    too_long_terms[6] = 50;  // 50 terms announced
    std::string short_length = good;
    short_length[0] = 4;
    std::string claims_more = good;
    claims_more[0] = static_cast<char>(good.size() + 40);  // longer than the buffer given
    const std::vector<Case> cases = {
        {"signature", bad_sig, kIncorrectDescriptor},
        {"connector of last term", bad_connector, kIncorrectDescriptor},
        {"comparison code", bad_comparison, kIncorrectDescriptor},
        {"zero records", no_records, kIncorrectDescriptor},
        {"terms beyond the buffer", too_long_terms, kIncorrectDescriptor},
        {"descriptor length too small", short_length, kIncorrectDescriptor},
        {"descriptor longer than the buffer", claims_more, kDataBufferTooShort},
    };
    for (const Case& c : cases) {
        std::string d = c.descriptor;
        std::string k;
        EXPECT_EQ(h.Call(kOpGetNextExtended, &d, &k, 0), c.status) << c.name;
    }
    // A buffer too small for the records asked for.
    std::string d = Descriptor("UC", 0, {t}, 100, 3, 0);
    std::string k;
    EXPECT_EQ(h.Call(kOpGetNextExtended, &d, &k, 0), kDataMessageTooSmall);
    // Truncated descriptors of every length.
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::string part = good.substr(0, n);
        const int16_t st = h.Call(kOpGetNextExtended, &part, &k, 0);
        EXPECT_TRUE(st == kIncorrectDescriptor || st == kDataBufferTooShort) << n;
    }
}

TEST_F(ExtendedTest, StepNextExtendedWalksPhysicalOrder) {
    std::string d(60, '\0');
    ASSERT_EQ(h.Call(kOpStepFirst, &d, nullptr, 0), kOk);
    EXPECT_EQ(d.substr(0, 3), "100");  // inserted first
    Batch b = Extended(h, Descriptor("UC", 0, {}, 200, 3, 0), 200, 3, 0, kOpStepNextExtended);
    EXPECT_EQ(b.status, kEndOfFile);
    ASSERT_EQ(b.records.size(), 100u);
    EXPECT_EQ(b.records.front().second, "100");
    EXPECT_EQ(b.records.back().second, "001");
}

}  // namespace
}  // namespace xfr::btrieve::test
