// New returns of front-page records on real archives: the company's creation
// hold around the search and the insert, the line of a record whose return
// could not be created, and the declaration type a new return keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/file_lock.hpp"
#include "run/archives_fixture.hpp"
#include "run/startup_fixture.hpp"
#include "run/transfer_run.hpp"
#include "services/record_locks.hpp"
#include "transfer/derived_keys.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntity = "01234567897";
constexpr const char* kCompany = "09876543217";

class ReturnCreationTest : public xfr::testing::RunArchivesTest {
  protected:
    void SetUp() override {
        RunArchivesTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(report.Create(prefix.Path() / "report.txt"));
        transfer::InstallKeyFieldDeriver(*ctx);  // the identity key, as the program has it
        MakeRun(std::chrono::milliseconds(50));
    }
    void MakeRun(std::chrono::milliseconds creation_wait) {
        TransferServices services;
        services.clock = [] { return transfer::LocalTime{2021, 3, 4, 5, 6, 7}; };
        services.creation_wait = creation_wait;
        run = std::make_unique<TransferRun>(state, *ctx, report, forced, std::move(services));
    }
    void TearDown() override {
        if (HasFailure()) {
            report.Close();
            std::ifstream in(prefix.Path() / "report.txt", std::ios::binary);
            std::cerr << in.rdbuf();
        }
        RunArchivesTest::TearDown();
    }

    // A record of `file` for the 2019 calendar year.
    std::string Record(std::string_view file, const char* code, char type, int subject) {
        const int length = catalogue.TableRecordLength(FindInputFile(file)->archive);
        std::string r(static_cast<std::size_t>(length), ' ');
        r.replace(3, 11, code);
        r.replace(15, 16, "0101201931122019");
        r[32] = type;
        r[33] = static_cast<char>('0' + subject);
        return r;
    }
    void Feed(std::string_view file, const std::string& record) {
        run->HandleRecord(*FindInputFile(file), record);
    }
    int Count(int status) const { return report.counts().by_status[static_cast<size_t>(status)]; }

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
    // Declaration-type field A of a return.
    int TypeA(const std::string& number) {
        archive::ClearArea(*ctx, 1);
        archive::ClearAreaPosition(*ctx, 1);
        archive::SetParentKey(*ctx, 1, number);
        archive::CurrentArchiveGuard guard(*ctx, 1);
        int is_new = 0;
        archive::ReadDocumentRecord(*ctx, 1, is_new);
        return is_new == 0 ? ctx->Area(1).CampoInteger(240) : -1;
    }
    fs::path HoldFile() {
        const fs::path archive = archive::ArchiveHostPath(*ctx, catalogue.TableFile(1));
        fs::create_directories(archive.parent_path());
        return services::ReturnCreationHold::HoldFile(archive);
    }
};

TEST_F(ReturnCreationTest, ANewReturnKeepsItsTypeSoARecordOfAnotherTypeIsNotItsOwn) {
    Feed("760-ANA", Record("760-ANA", kEntity, '3', 1));
    Feed("760-ANA", Record("760-ANA", kCompany, '0', 0));
    EXPECT_EQ(Count(kReportTransferred), 2);
    EXPECT_EQ(TypeA("0001"), 3);
    EXPECT_EQ(TypeA("0002"), 1);  // type 0 makes an ordinary return
    // Records of another type find the return under its own type only.
    const RecordHead other = ReadRecordHead(Record("RG-ENTI", kEntity, '2', 1));
    EXPECT_EQ(run->SearchReturn(other), SearchResult::kOtherType);
    Feed("RG-ENTI", Record("RG-ENTI", kEntity, '2', 1));
    Feed("760-ANA", Record("760-ANA", kCompany, '4', 0));
    EXPECT_EQ(Count(kReportTypeMismatch), 2);
    EXPECT_EQ(TypeA("0001"), 3);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"0001", "0002"}));
    // Its own type and the open search still find it.
    const RecordHead own = ReadRecordHead(Record("RG-ENTI", kEntity, '3', 1));
    EXPECT_EQ(run->SearchReturn(own), SearchResult::kFound);
    const RecordHead open = ReadRecordHead(Record("RG-ENTI", kEntity, '0', 1));
    EXPECT_EQ(run->SearchReturn(open), SearchResult::kFound);
}

TEST_F(ReturnCreationTest, AHoldKeptByAnotherWorkstationGivesAltroUtenteAttivo) {
    Feed("760-ANA", Record("760-ANA", kCompany, '1', 0));
    platform::ExclusiveFileLock other;
    ASSERT_EQ(other.Acquire(HoldFile(), std::chrono::milliseconds(0)), 0);
    // A new return waits for the hold, then gives up: one line, no return.
    Feed("760-ANA", Record("760-ANA", kEntity, '1', 1));
    EXPECT_EQ(Count(kReportOtherUser), 1);
    // An existing return needs no hold.
    Feed("760-ANA", Record("760-ANA", kCompany, '1', 0));
    EXPECT_EQ(Count(kReportTransferred), 2);
    EXPECT_EQ(Numbers(), std::vector<std::string>{"0001"});
    other.Release();
    Feed("760-ANA", Record("760-ANA", kEntity, '1', 1));
    EXPECT_EQ(Count(kReportTransferred), 3);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"0001", "0002"}));
    EXPECT_EQ(run->RecordsNotWritten(), 0);
    report.Close();
    const std::string text = xfr::testing::ReadWholeFile(prefix.Path() / "report.txt");
    EXPECT_NE(text.find("| 0000 |01/01/2019|31/12/2019|O| |01234567897      |E|Frontespizio     "
                        "| |Altro utente attivo"),
              std::string::npos)
        << text;
}

// Another workstation makes the record's return while the run, its search
// having found nothing, waits for the creation hold: the search is made again
// under the hold, finds that return and updates it; no second one is made.
TEST_F(ReturnCreationTest, AReturnMadeElsewhereWhileTheHoldIsAwaitedIsFoundUnderIt) {
    using namespace std::chrono_literals;
    Feed("760-ANA", Record("760-ANA", kCompany, '1', 0));  // 0001, the archives made
    const std::string record = Record("760-ANA", kEntity, '1', 1);
    const std::string made_elsewhere = xfr::testing::ReturnRecordBytes(
        *ctx, "0002", IdentityKey(ProbeSequence(1)[0], ReadRecordHead(record), 0), 1, 1);
    const std::string returns = archive::ArchiveHostPath(*ctx, catalogue.TableFile(1)).string();
    platform::ExclusiveFileLock hold;
    ASSERT_EQ(hold.Acquire(HoldFile(), 0ms), 0);
    MakeRun(20s);

    std::promise<void> feeding;
    std::future<void> fed = feeding.get_future();
    int16_t inserted = -1;
    std::thread other([&] {
        fed.wait();
        std::this_thread::sleep_for(300ms);
        btrieve::Engine engine;
        unsigned char block[btrieve::kPositionBlockSize] = {};
        std::string path = returns + '\0';
        std::string key(255, '\0');
        std::string data = made_elsewhere;
        uint32_t length = 0;
        if (engine.Call(btrieve::kOpOpen, block, nullptr, &length, path.data(),
                        static_cast<uint8_t>(path.size()), 0) == btrieve::kOk) {
            length = static_cast<uint32_t>(data.size());
            inserted = engine.Call(btrieve::kOpInsert, block, data.data(), &length, key.data(),
                                   static_cast<uint8_t>(key.size()), 0);
            engine.Call(btrieve::kOpClose, block, nullptr, &length, nullptr, 0, 0);
        }
        hold.Release();
    });
    const auto start = std::chrono::steady_clock::now();
    feeding.set_value();
    Feed("760-ANA", record);
    const auto waited = std::chrono::steady_clock::now() - start;
    other.join();
    ASSERT_EQ(inserted, btrieve::kOk);
    // The run did wait: its first search came before the other's return.
    EXPECT_GE(waited, 250ms);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"0001", "0002"}));
    EXPECT_EQ(Count(kReportTransferred), 2);
    EXPECT_EQ(run->RecordsNotWritten(), 0);
}

TEST_F(ReturnCreationTest, AHoldThatCannotBeMadeGivesTheNotWrittenLine) {
    // A folder where the hold's lock file should be.
    fs::create_directories(HoldFile());
    Feed("760-ANA", Record("760-ANA", kCompany, '1', 0));
    EXPECT_EQ(Count(kReportNotWritten), 1);
    EXPECT_EQ(run->RecordsNotWritten(), 1);
    EXPECT_TRUE(Numbers().empty());
}

}  // namespace
}  // namespace xfr::run
