// The key filter of the miss cache: a key added is never denied, absent keys
// are denied but for a small share, and the filter's size follows the keys it
// was built for within its bounds.
#include "btrieve/key_filter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace xfr::btrieve::test {
namespace {

// Keys shaped like the run's: a fixed-width code and a number.
std::string KeyOf(const char* prefix, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%08d", prefix, i);
    return buf;
}

TEST(KeyFilter, AddedKeysAreNeverDeniedAndFewAbsentOnesPass) {
    struct Case {
        const char* what;
        int built_for;   // the size the filter is chosen for
        int added;       // the keys added
        double at_most;  // the share of absent keys let through
    };
    const Case cases[] = {
        {"no keys", 0, 0, 0.0},
        {"built full", 100000, 100000, 0.001},
        {"small, built full", 500, 500, 0.001},
        {"grown to twice its keys", 50000, 100000, 0.01},
    };
    for (const Case& c : cases) {
        KeyFilter f;
        f.Reset(static_cast<std::size_t>(c.built_for));
        for (int i = 0; i < c.added; ++i) f.Add(KeyOf("RSSMRA80A01H501", i));
        for (int i = 0; i < c.added; ++i) {
            ASSERT_TRUE(f.MayHold(KeyOf("RSSMRA80A01H501", i))) << c.what << ": key " << i;
        }
        int passed = 0;
        const int probes = 200000;
        for (int i = 0; i < probes; ++i) passed += f.MayHold(KeyOf("VRDGPP13A10B001", i)) ? 1 : 0;
        EXPECT_LE(passed, c.at_most * probes) << c.what;
        EXPECT_FALSE(f.Full()) << c.what;
    }
}

TEST(KeyFilter, SizeFollowsTheKeysWithinItsBoundsAndSaysWhenFull) {
    KeyFilter f;
    EXPECT_TRUE(f.MayHold("anything")) << "a filter never built denies nothing";
    EXPECT_TRUE(f.Full());
    f.Reset(0);
    EXPECT_EQ(f.Bytes(), KeyFilter::kMinBytes);
    EXPECT_FALSE(f.MayHold("anything"));
    f.Reset(200000);
    EXPECT_EQ(f.Bytes(), std::size_t{1} << 20);  // 32 bits a key, a power of two
    f.Reset(100000000);
    EXPECT_EQ(f.Bytes(), KeyFilter::kMaxBytes);

    // Built for 1,000 keys: 4 KiB (room for 1,024 at 32 bits a key), full
    // past twice that.
    f.Reset(1000);
    int added = 0;
    while (!f.Full() && added < 100000) f.Add(KeyOf("K", added++));
    EXPECT_EQ(added, 2049);
    f.Clear();
    EXPECT_EQ(f.Bytes(), 0u);
    EXPECT_TRUE(f.MayHold("anything"));
}

}  // namespace
}  // namespace xfr::btrieve::test
