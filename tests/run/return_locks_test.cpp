// The return locks of a run against another workstation: a return stays
// locked while a file's records are of it and is let go when a record names
// another return or the file ends; a return refused once is not tried again
// in the run, so its later records never go in without the earlier ones;
// every record still gets its one line. The other workstation is a second
// record-manager engine on the same archives, as another process would be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "run/archives_fixture.hpp"
#include "run/startup_fixture.hpp"
#include "run/transfer_run.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirst = "01234567897";
constexpr const char* kSecond = "01234567905";

// Another workstation's hold on returns: its own engine on the returns
// archive, locking records the way the run does (no-wait multiple-record
// locks on key 1).
class OtherWorkstation {
  public:
    OtherWorkstation(const fs::path& returns_archive, int key_length, int record_length)
        : key_length_(static_cast<std::size_t>(key_length)),
          record_length_(static_cast<uint32_t>(record_length)) {
        std::string path = returns_archive.string() + '\0';
        uint32_t length = 0;
        EXPECT_EQ(engine_.Call(btrieve::kOpOpen, block_, nullptr, &length, path.data(),
                               static_cast<uint8_t>(path.size()), btrieve::kOpenNormal),
                  btrieve::kOk);
    }
    ~OtherWorkstation() {
        uint32_t length = 0;
        engine_.Call(btrieve::kOpClose, block_, nullptr, &length, nullptr, 0, 0);
    }
    // Locks return `number`: 0, or the status of the refusal.
    int16_t Lock(const std::string& number) {
        std::string key = number;
        key.resize(key_length_, '\0');
        std::string record(record_length_, '\0');
        uint32_t length = record_length_;
        return engine_.Call(btrieve::kOpGetEqual + 400, block_, record.data(), &length, key.data(),
                            static_cast<uint8_t>(key.size()), 0);
    }
    void ReleaseAll() {
        uint32_t length = 0;
        engine_.Call(btrieve::kOpUnlock, block_, nullptr, &length, nullptr, 0, -2);
    }
    // True when `number` is free: locked and let go at once.
    bool Free(const std::string& number) {
        const bool free = Lock(number) == btrieve::kOk;
        ReleaseAll();
        return free;
    }

  private:
    btrieve::Engine engine_;
    unsigned char block_[btrieve::kPositionBlockSize] = {};
    std::size_t key_length_;
    uint32_t record_length_;
};

class ReturnLocksTest : public xfr::testing::RunArchivesTest {
  protected:
    void SetUp() override {
        RunArchivesTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(report.Create(prefix.Path() / "report.txt"));
        TransferServices services;
        for (const char* file : {"RG-ENTI", "RD-ENTI"}) {
            SectionProcedures p;
            p.transfer = [this, file](transfer::SectionEnv&, const SectionArgs&) {
                calls.push_back(std::string(file) + " " + run->Context().ReturnNumber);
            };
            services.sections[file] = p;
        }
        services.clock = [] { return transfer::LocalTime{2021, 3, 4, 5, 6, 7}; };
        run = std::make_unique<TransferRun>(state, *ctx, report, forced, std::move(services));
        StoreReturn("0001", kFirst);
        StoreReturn("0002", kSecond);
        const int file = catalogue.TableFile(1);
        other = std::make_unique<OtherWorkstation>(archive::ArchiveHostPath(*ctx, file),
                                                   archive::KeyLength(*ctx, file, 1),
                                                   catalogue.TableRecordLength(1));
    }
    void TearDown() override {
        other.reset();
        RunArchivesTest::TearDown();
    }

    // An entity's return of type 1, as the front page stores it.
    void StoreReturn(const std::string& number, const char* code) {
        const RecordHead head = ReadRecordHead(Record("RG-ENTI", code));
        xfr::testing::StoreReturnRecord(*ctx, number, IdentityKey(ProbeSequence(1)[0], head, 0), 1,
                                        1);
    }
    std::string Record(std::string_view file, const char* code) {
        const int length = catalogue.TableRecordLength(FindInputFile(file)->archive);
        std::string r(static_cast<std::size_t>(length), ' ');
        r.replace(3, 11, code);
        r.replace(15, 16, "0101201931122019");
        r[32] = '1';
        r[33] = '1';
        return r;
    }
    void Feed(std::string_view file, const char* code) {
        run->HandleRecord(*FindInputFile(file), Record(file, code));
    }
    // The report's body lines so far: return number and X column.
    std::vector<std::string> Lines() {
        report.Close();
        std::ifstream in(prefix.Path() / "report.txt", std::ios::binary);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > 80 && line.rfind("| 000", 0) == 0) {
                const bool busy = line.find("Altro utente attivo") != std::string::npos;
                out.push_back(line.substr(2, 4) + (busy ? " busy" : " X"));
            }
        }
        return out;
    }

    std::unique_ptr<OtherWorkstation> other;
    std::vector<std::string> calls;
};

TEST_F(ReturnLocksTest, AReturnStaysLockedWhileTheFilesRecordsAreOfIt) {
    Feed("RG-ENTI", kFirst);
    EXPECT_EQ(other->Lock("0001"), btrieve::kRecordInUse);  // held after its record
    Feed("RG-ENTI", kFirst);
    EXPECT_EQ(other->Lock("0001"), btrieve::kRecordInUse);
    Feed("RG-ENTI", kSecond);  // a record of another return lets it go
    EXPECT_TRUE(other->Free("0001"));
    EXPECT_EQ(other->Lock("0002"), btrieve::kRecordInUse);

    // The end of a file lets its last return go.
    const fs::path input = prefix.Path() / "RD-ENTI";
    {
        std::ofstream out(input, std::ios::binary);
        out << Record("RD-ENTI", kFirst) << "\r\n";
    }
    run->ProcessFile(*FindInputFile("RD-ENTI"), input);
    EXPECT_TRUE(other->Free("0001"));
    EXPECT_TRUE(other->Free("0002"));

    EXPECT_EQ(calls, (std::vector<std::string>{"RG-ENTI 0001", "RG-ENTI 0001", "RG-ENTI 0002",
                                               "RD-ENTI 0001"}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0001 X", "0001 X", "0002 X", "0001 X"}));
}

TEST_F(ReturnLocksTest, AReturnRefusedOnceIsNotTriedAgainInTheRun) {
    // A front page refused: the return's sections are refused too.
    ASSERT_EQ(other->Lock("0002"), btrieve::kOk);
    Feed("760-ANA", kSecond);
    other->ReleaseAll();
    Feed("RG-ENTI", kSecond);

    ASSERT_EQ(other->Lock("0001"), btrieve::kOk);
    Feed("RG-ENTI", kFirst);
    other->ReleaseAll();
    // Free now, but its later records would go in without the refused one.
    Feed("RG-ENTI", kFirst);
    Feed("RD-ENTI", kFirst);
    EXPECT_TRUE(other->Free("0001"));  // a refused return is never held
    EXPECT_TRUE(other->Free("0002"));

    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0002 busy", "0002 busy", "0001 busy", "0001 busy",
                                                 "0001 busy"}));
}

}  // namespace
}  // namespace xfr::run
