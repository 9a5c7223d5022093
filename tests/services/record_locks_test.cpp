// Record locks of a return between two real processes on one archive: a
// record another process holds gives that process's lock status, a record
// deleted meanwhile is created again and locked, a failed insert gives its
// status, and the release reports its errors unless they are suppressed.
#include "services/record_locks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btrieve/btr_helpers.hpp"
#include "btrieve/buffers.hpp"
#include "services/child_process.hpp"

namespace xfr::services::test {
namespace {

using btrieve::test::CreateBuffer;
using btrieve::test::Handle;

constexpr std::size_t kRecordLength = 20;

// Key 1: the return's 10-character identity; key 2: a unique 2-byte number.
std::vector<uint8_t> ReturnsSpec() {
    return CreateBuffer(kRecordLength, {{{1, 10, 0, 0}}, {{11, 2, btrieve::kKeyExtendedType, 1}}});
}

std::string Record(const std::string& identity, int number, char fill = ' ') {
    std::string r(kRecordLength, fill);
    r.replace(0, 10, (identity + std::string(10, ' ')).substr(0, 10));
    r[10] = static_cast<char>(number & 0xFF);
    r[11] = static_cast<char>((number >> 8) & 0xFF);
    return r;
}

// The work area of one process: an open archive and its record.
struct WorkArea {
    explicit WorkArea(const std::string& path) {
        std::string key = path + '\0';
        uint32_t length = 0;
        EXPECT_EQ(engine.Call(btrieve::kOpOpen, block, nullptr, &length, key.data(),
                              static_cast<uint8_t>(key.size()), 0),
                  btrieve::kOk);
    }
    ~WorkArea() {
        uint32_t length = 0;
        engine.Call(btrieve::kOpClose, block, nullptr, &length, nullptr, 0, 0);
    }

    // The target the archive layer would hand over for `identity`; a new
    // record gets `new_number` as its number.
    RecordLockTarget Target(const std::string& identity, int new_number = 1) {
        RecordLockTarget t;
        t.engine = &engine;
        t.position_block = block;
        t.key = (identity + std::string(10, ' ')).substr(0, 10);
        t.record = &record;
        t.init_record = [this, identity, new_number](std::string& r) {
            ++inits;
            r = Record(identity, new_number, '.');
        };
        t.reset_position = [this] { ++resets; };
        t.suppress_messages = &suppress;
        t.report_error = [this](int op, int16_t status) { errors.push_back({op, status}); };
        return t;
    }

    btrieve::Engine engine;
    unsigned char block[btrieve::kPositionBlockSize] = {};
    std::string record = std::string(kRecordLength, '\0');
    bool suppress = false;
    int inits = 0, resets = 0;
    std::vector<std::pair<int, int16_t>> errors;
};

class RecordLocksTest : public ::testing::Test {
  protected:
    RecordLocksTest() {
        btrieve::Engine setup;
        EXPECT_EQ(Handle::Create(setup, path, ReturnsSpec()), btrieve::kOk);
        Handle h(setup);
        EXPECT_EQ(h.Open(path), btrieve::kOk);
        EXPECT_EQ(h.Insert(Record("RSSMRA01", 1)), btrieve::kOk);
        EXPECT_EQ(h.Insert(Record("VRDLGI02", 2)), btrieve::kOk);
        h.Close();
    }

    btrieve::test::TempDir dir;
    std::string path = dir.File("RETURNS.BTR");
};

// The second process, trying to lock `identity` on command.
Child Contender(const std::string& path, const std::string& identity) {
    return Child([path, identity](Child& self) {
        WorkArea area(path);
        while (self.Hear() == "try") {
            area.resets = area.inits = 0;
            RecordLockTarget t = area.Target(identity);
            int16_t status = LockCurrentRecord(t);
            self.Say(std::to_string(status) + " " + std::to_string(area.resets) + " " +
                     std::to_string(area.inits));
            ReleaseLocks(t);
        }
    });
}

TEST_F(RecordLocksTest, HeldRecordGivesTheHoldersLockStatus) {
    WorkArea mine(path);
    RecordLockTarget t = mine.Target("RSSMRA01");
    ASSERT_EQ(LockCurrentRecord(t), kLockedExisting);
    EXPECT_EQ(mine.record, Record("RSSMRA01", 1));
    EXPECT_FALSE(mine.suppress);  // messages are shown again after the attempt
    EXPECT_EQ(mine.inits, 0);

    Child other = Contender(path, "RSSMRA01");
    other.Say("try");
    // Locked elsewhere: the record manager's status, the work area reset and
    // a fresh record initialised.
    EXPECT_EQ(other.Hear(), std::to_string(btrieve::kRecordInUse) + " 1 1");

    // Another return of the same archive is free.
    Child third = Contender(path, "VRDLGI02");
    third.Say("try");
    EXPECT_EQ(third.Hear(), "0 0 0");

    EXPECT_EQ(ReleaseLocks(t), btrieve::kOk);
    other.Say("try");
    EXPECT_EQ(other.Hear(), "0 0 0");
    other.Say("end");
    third.Say("end");
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(third.Wait(), 0);
}

TEST_F(RecordLocksTest, RecordDeletedMeanwhileIsCreatedAgainAndLocked) {
    WorkArea mine(path);
    {
        // Another user deletes the return.
        Child deleter([this](Child& self) {
            btrieve::Engine engine;
            Handle h(engine);
            std::string r;
            int16_t open = h.Open(path);
            int16_t read = h.Get(btrieve::kOpGetEqual, "RSSMRA01  ", 0, &r);
            int16_t del = h.Delete();
            h.Close();
            self.Say(open == 0 && read == 0 && del == 0 ? "deleted" : "failed");
        });
        ASSERT_EQ(deleter.Hear(), "deleted");
        EXPECT_EQ(deleter.Wait(), 0);
    }

    mine.suppress = false;
    RecordLockTarget t = mine.Target("RSSMRA01", 3);
    ASSERT_EQ(LockCurrentRecord(t), kLockedCreated);
    EXPECT_EQ(mine.record, Record("RSSMRA01", 3, '.'));
    EXPECT_EQ(mine.inits, 1);
    EXPECT_FALSE(mine.suppress);
    EXPECT_TRUE(mine.errors.empty());

    // The new record is in the archive and locked against the others.
    Child other = Contender(path, "RSSMRA01");
    other.Say("try");
    EXPECT_EQ(other.Hear(), std::to_string(btrieve::kRecordInUse) + " 1 1");
    ReleaseLocks(t);
    other.Say("try");
    EXPECT_EQ(other.Hear(), "0 0 0");
    other.Say("end");
    EXPECT_EQ(other.Wait(), 0);
}

TEST_F(RecordLocksTest, FailedInsertGivesItsStatus) {
    WorkArea mine(path);
    // The new record would repeat the unique number of another return.
    RecordLockTarget t = mine.Target("BNCGNN03", 2);
    EXPECT_EQ(LockCurrentRecord(t), btrieve::kDuplicateKey);
    EXPECT_EQ(mine.resets, 1);
    EXPECT_EQ(mine.inits, 2);  // once for the insert, once after it failed
    EXPECT_EQ(mine.record, Record("BNCGNN03", 2, '.'));
    EXPECT_FALSE(mine.suppress);
    EXPECT_TRUE(mine.errors.empty());  // suppressed during the attempt
}

TEST_F(RecordLocksTest, ReleaseReportsItsFailureUnlessSuppressed) {
    WorkArea mine(path);
    RecordLockTarget t = mine.Target("RSSMRA01");
    unsigned char closed[btrieve::kPositionBlockSize] = {};
    t.position_block = closed;
    EXPECT_EQ(ReleaseLocks(t), btrieve::kFileNotOpen);
    ASSERT_EQ(mine.errors.size(), 1u);
    EXPECT_EQ(mine.errors[0], (std::pair<int, int16_t>{btrieve::kOpUnlock, btrieve::kFileNotOpen}));
    mine.suppress = true;
    EXPECT_EQ(ReleaseLocks(t), btrieve::kFileNotOpen);
    EXPECT_EQ(mine.errors.size(), 1u);
}

}  // namespace
}  // namespace xfr::services::test
