// The two parsers on their own: a Create buffer as the access layer builds it,
// and arbitrary bytes, which must give a status and never read out of bounds.
#include "btrieve/buffers.hpp"

#include <random>

#include "btr_helpers.hpp"

namespace xfr::btrieve::test {
namespace {

TEST(SpecsTest, CreateBufferOfTheAccessLayerParses) {
    // Record 120, page 1024, two keys; file flags 1024 + 8 + 1; key 0 of two
    // segments (the first alternate-collating), key 1 an integer; UPPER ACS.
    std::vector<uint8_t> b =
        CreateBuffer(120,
                     {{{1, 17, kKeyAlternate, 0}, {18, 2, kKeyExtendedType, kTypeInteger}},
                      {{20, 4, kKeyDuplicates | kKeyModifiable | kKeyExtendedType, kTypeInteger}}},
                     kFileManualKeyNumbers | kFileCompress | kFileVariable);
    FileSpec spec;
    ASSERT_EQ(ParseCreateBuffer(b.data(), b.size(), &spec), kOk);
    EXPECT_EQ(spec.record_length, 120);
    EXPECT_TRUE(spec.Variable());
    ASSERT_EQ(spec.keys.size(), 2u);
    ASSERT_EQ(spec.keys[0].segments.size(), 2u);
    EXPECT_EQ(spec.keys[0].Length(), 19);
    EXPECT_EQ(spec.keys[0].segments[1].EffectiveType(), kTypeInteger);
    EXPECT_EQ(spec.keys[0].segments[0].EffectiveType(), kTypeString);
    EXPECT_TRUE(spec.keys[1].Duplicates());
    EXPECT_EQ(spec.keys[1].number, 1);
    ASSERT_EQ(spec.acs.size(), 1u);
    EXPECT_EQ(spec.acs[0].map['q'], 'Q');
    EXPECT_EQ(spec.acs[0].map[0xE0], 0xE0);
    // Built back, the buffer is the same bytes but for the blanks of the spare fields.
    std::vector<uint8_t> again = BuildCreateBuffer(spec);
    ASSERT_EQ(again.size(), b.size());
    std::fill(b.begin() + 6, b.begin() + 10, 0);
    EXPECT_EQ(again, b);
}

TEST(SpecsTest, ArbitraryBytesNeverCrashEitherParser) {
    std::mt19937 rng(99);
    const std::vector<uint8_t> valid =
        CreateBuffer(40, {{{1, 4, kKeyAlternate, 0}}, {{5, 2, 0, 0}}});
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> b;
        if (i % 2) {
            b = valid;  // mutate a valid buffer
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) b[rng() % b.size()] = static_cast<uint8_t>(rng());
            b.resize(rng() % (b.size() + 1));
        } else {
            b.resize(rng() % 300);
            for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8);
            if (b.size() >= 4 && rng() % 2) {
                b[2] = rng() % 2 ? 'U' : 'E';
                b[3] = b[2] == 'U' ? 'C' : 'G';
            }
        }
        FileSpec spec;
        const int16_t cs = ParseCreateBuffer(b.data(), b.size(), &spec);
        if (cs == kOk) {
            for (const KeySpec& k : spec.keys) {
                for (const SegmentSpec& s : k.segments) {
                    ASSERT_LE(s.position + s.length - 1u, spec.record_length);
                }
            }
        }
        ExtendedDescriptor d;
        const int16_t ds = ParseExtendedDescriptor(b.data(), b.size(), &d);
        if (ds == kOk) {
            ASSERT_GE(d.descriptor_length, 8u);
            ASSERT_GT(d.max_records, 0u);
        }
    }
}

}  // namespace
}  // namespace xfr::btrieve::test
