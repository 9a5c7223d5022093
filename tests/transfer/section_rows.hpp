#pragma once
// One generated case per row of a section's tables: the row's input field
// alone holds a value of its shape, the section runs on a new return, and
// the row's target must hold that value afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "transfer/RuleEngine.hpp"
#include "transfer/fakes.hpp"

namespace xfr::transfer::test {

struct RowValue {
    std::string input;  // what the input line holds
    double number = 0;  // what a numeric target holds
    std::string text;   // what a text target holds
};

// A value of the row's shape, told apart from the other rows' by `n`.
inline RowValue RowValueFor(const Rule& r, int n) {
    RowValue v;
    char buf[64];
    switch (r.shape) {
        case Shape::Amount:
            std::snprintf(buf, sizeof buf, "%*d", r.srcLen, 1000 + n);
            v.input = buf;
            v.number = 1000 + n;
            break;
        case Shape::Integer:
        case Shape::Combo:
            std::snprintf(buf, sizeof buf, "%*d", r.srcLen, 1 + n % 9);
            v.input = buf;
            v.number = 1 + n % 9;
            break;
        case Shape::Check:
            v.input = "x";
            v.text = "X";
            break;
        default:
            if (r.numAscii) {
                std::snprintf(buf, sizeof buf, "%0*d", r.srcLen, (n % 9) + 1);
            } else {
                std::snprintf(buf, sizeof buf, "T%0*d", r.srcLen - 1, n % 10);
            }
            v.input = std::string(buf).substr(0, static_cast<std::size_t>(r.srcLen));
            v.text = v.input;
            break;
    }
    return v;
}

// Whether the stored record of `archive` holds the row's value.
inline bool RowHolds(FakeArchives& archives, int archive, const Rule& r, const RowValue& v) {
    if (!archives.stored.count(archive)) return false;
    switch (r.shape) {
        case Shape::Amount:
            return archives.StoredDouble(archive, r.dst) == v.number;
        case Shape::Integer:
        case Shape::Combo:
            return archives.StoredInteger(archive, r.dst) == v.number;
        default:
            return Trim(archives.StoredText(archive, r.dst, r.dstLen)) == v.text;
    }
}

// Runs `run` once per row of `table` with only that row's input set (the
// line is blank before each case, `fresh` clears the return) and checks the
// target. Gives the number of cases.
inline int CheckEveryRow(const std::string& name, const Table& table, FakeInput& input,
                         FakeArchives& archives, const std::function<void()>& fresh,
                         const std::function<void(const Group&)>& run) {
    int cases = 0;
    for (std::size_t gi = 0; gi < table.size(); ++gi) {
        const Group& g = table[gi];
        for (std::size_t ri = 0; ri < g.rules.size(); ++ri) {
            const Rule& r = g.rules[ri];
            SCOPED_TRACE(testing::Message() << name << " group " << gi << " row " << ri << " "
                                            << r.src << " -> " << g.archive << "/" << r.dst);
            fresh();
            input.line().assign(input.line().size(), ' ');
            const RowValue v = RowValueFor(r, static_cast<int>(gi * 37 + ri));
            input.Set(r.src, v.input);
            run(g);
            EXPECT_TRUE(RowHolds(archives, g.archive, r, v));
            ++cases;
        }
    }
    return cases;
}

}  // namespace xfr::transfer::test
