// The return search of the transfer run on a real returns archive: the
// sample catalogue built into a temporary installation, returns stored
// under the identity keys the probes look for.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue_source.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/message_box.hpp"
#include "run/archives_fixture.hpp"
#include "run/startup_fixture.hpp"
#include "run/transfer_run.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;

class ReturnSearchTest : public xfr::testing::RunArchivesTest {
  protected:
    void SetUp() override {
        RunArchivesTest::SetUp();
        if (HasFatalFailure()) return;
        run = std::make_unique<TransferRun>(state, *ctx, report, forced, TransferServices{});
    }

    // Stores return `number` under the identity key of probe `s`.
    void Store(const std::string& number, const std::array<int16_t, 4>& s, const RecordHead& head,
               int sequence) {
        xfr::testing::StoreReturnRecord(*ctx, number, IdentityKey(s, head, sequence));
    }

    static RecordHead Head(int type, const char* start = "01012019") {
        RecordHead h;
        h.fiscal_code = "01234567890     ";
        h.code_suffix = " ";
        h.identity = h.fiscal_code + h.code_suffix;
        h.period_start = start;
        h.period_end = "31122019";
        h.simulation = " ";
        h.declaration_type = type;
        return h;
    }

    std::string Found() { return archive::GetAreaRecord(*ctx, 1).substr(12, 4); }
};

TEST_F(ReturnSearchTest, TypedAndOpenSearches) {
    // Return 0003 of type 2 stored under the third probe's key, return 0005
    // of type 4 under the last one with sequence number 5.
    Store("0003", ProbeSequence(2)[2], Head(2), 0);
    Store("0005", ProbeSequence(4)[5], Head(4), 5);

    EXPECT_EQ(run->SearchReturn(Head(2)), SearchResult::kFound);
    EXPECT_EQ(Found(), "0003");
    // Type 1 finds it under type 2: found under another type (not closed).
    EXPECT_EQ(run->SearchReturn(Head(1)), SearchResult::kOtherType);
    EXPECT_EQ(Found(), "0003");
    // Another period: nothing.
    EXPECT_EQ(run->SearchReturn(Head(2, "01022019")), SearchResult::kNotFound);
    // Type 0 probes type 1 with sequence numbers 0 to 99 before type 2: the
    // last probe, (0, 0, 0, 0), matches 0005 at sequence number 5 before the
    // third probe of type 2 is ever tried.
    EXPECT_EQ(run->SearchReturn(Head(0)), SearchResult::kFound);
    EXPECT_EQ(Found(), "0005");
    // A typed search uses sequence number 0 only.
    EXPECT_EQ(run->ProbeReturn(4, 0, Head(4)), btrieve::kKeyNotFound);
    EXPECT_EQ(run->ProbeReturn(4, 5, Head(4)), 0);
    EXPECT_EQ(Found(), "0005");
    EXPECT_TRUE(sink.shown.empty()) << sink.shown.front().text;
}

}  // namespace
}  // namespace xfr::run
