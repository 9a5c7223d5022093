// A record's transaction on real archives: committed by End, undone by
// Abandon, and undone by its destructor when a path leaves it without End,
// so no early return carries an open transaction into the next record.
#include "run/record_transaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "run/archives_fixture.hpp"

namespace xfr::run {
namespace {

class RecordTransactionTest : public xfr::testing::RunArchivesTest {
  protected:
    // Stores return `number` in the returns archive (a write of the record).
    void StoreReturn(const std::string& number) {
        xfr::testing::StoreReturnRecord(*ctx, number, number + std::string(60, 'K'));
    }
    // The returns' numbers in archive 1.
    std::vector<std::string> Numbers() {
        archive::CurrentArchiveGuard guard(*ctx, 1);
        std::vector<std::string> out;
        std::string position, key, next;
        for (int16_t s = archive::ReadFirst(*ctx, position, 1, key); s == 0;
             s = archive::ReadNext(*ctx, position, 1, key, next), key = next) {
            out.push_back(key.substr(0, 4));
        }
        return out;
    }
};

TEST_F(RecordTransactionTest, EndCommitsAndAPathLeftWithoutEndIsUndone) {
    {
        RecordTransaction writes(*ctx);
        ASSERT_TRUE(writes.Open());
        StoreReturn("0001");
        EXPECT_EQ(writes.End(), Writes::kWritten);
        EXPECT_FALSE(writes.Open());
        // Ended once: a second End commits nothing more.
        EXPECT_EQ(writes.End(), Writes::kNotWritten);
    }
    // A record that gives up half-way: its early return leaves the
    // transaction to the destructor.
    auto give_up_after_a_write = [&](bool give_up) {
        RecordTransaction writes(*ctx);
        StoreReturn("0002");
        if (give_up) return Writes::kNotWritten;
        return writes.End();
    };
    EXPECT_EQ(give_up_after_a_write(true), Writes::kNotWritten);
    EXPECT_EQ(Numbers(), std::vector<std::string>{"0001"});
    // No transaction stayed open: the next record's transaction begins and
    // commits as usual.
    EXPECT_EQ(give_up_after_a_write(false), Writes::kWritten);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"0001", "0002"}));

    {
        RecordTransaction writes(*ctx);
        StoreReturn("0003");
        writes.Abandon();
        EXPECT_FALSE(writes.Open());
    }
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"0001", "0002"}));
}

TEST_F(RecordTransactionTest, AFailedWriteUndoesTheWholeRecord) {
    RecordTransaction writes(*ctx);
    StoreReturn("0004");
    // The archive layer counts a write the record manager refused: the
    // record's other writes go with it, and the outcome names the cause.
    ++ctx->failed_writes;
    ctx->last_failed_write = btrieve::kDiskFull;
    EXPECT_EQ(writes.End(), Writes::kDiskFull);
    EXPECT_TRUE(Numbers().empty());
}

}  // namespace
}  // namespace xfr::run
