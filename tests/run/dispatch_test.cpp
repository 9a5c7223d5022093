// The run's dispatch of section records on real archives: the checks and
// preparations of each file, the IRAP procedure around the IRAP sections,
// the rows of an earlier transfer cleared once per return, and what the run
// writes afterwards. The sections themselves are stand-ins that record their
// calls and write one field, so that the run's part can be seen alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue_source.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/message_box.hpp"
#include "run/archives_fixture.hpp"
#include "run/startup_fixture.hpp"
#include "run/transfer_run.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntity = "01234567897";   // a return of an entity
constexpr const char* kCompany = "09876543217";  // a return of a company

class DispatchTest : public xfr::testing::RunArchivesTest {
  protected:
    void SetUp() override {
        RunArchivesTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(report.Create(prefix.Path() / "report.txt"));
        state.options.SectionSwitch1 = "S1";
        state.options.SectionSwitch2 = "S2";
    }
    void TearDown() override {
        if (HasFailure()) {
            report.Close();
            std::ifstream in(prefix.Path() / "report.txt", std::ios::binary);
            std::cerr << in.rdbuf();
        }
        RunArchivesTest::TearDown();
    }

    // A stand-in section: notes its call and, for the IRAP files, writes one
    // amount of the IRAP record.
    SectionProcedure Recorder(std::string name, int archive = 0, int position = 0) {
        return [this, name, archive, position](transfer::SectionEnv& env, const SectionArgs& a) {
            calls.push_back(name + "/" + std::to_string(a.kind) + "/" + a.switch1 +
                            (a.irap_record_new ? "/new" : ""));
            if (archive != 0) env.archives.SetText(archive, position, 4, false, "1234");
        };
    }

    // The run, with the stand-in sections, on two returns: 0001 of an entity,
    // 0002 of a company.
    void Start(std::map<std::string, SectionProcedures, std::less<>> sections) {
        TransferServices services;
        services.sections = std::move(sections);
        services.clock = [] { return transfer::LocalTime{2021, 3, 4, 5, 6, 7}; };
        services.forced_file = [this](const std::string& number) {
            return prefix.Path() / ("COLORDATA" + number + ".XML");
        };
        run = std::make_unique<TransferRun>(state, *ctx, report, forced, std::move(services));
        StoreReturn("0001", kEntity, 1);
        StoreReturn("0002", kCompany, 0);
    }

    // A return of type 1 as the front page stores it: its number, the
    // identity key of the first probe, its subject type.
    void StoreReturn(const std::string& number, const char* code, int16_t subject) {
        const RecordHead head = ReadRecordHead(Record("RG-ENTI", code, subject));
        xfr::testing::StoreReturnRecord(*ctx, number, IdentityKey(ProbeSequence(1)[0], head, 0),
                                        subject, 1);
    }

    std::string Record(std::string_view file, const char* code, int subject,
                       std::string_view tail = {}) {
        const int length = catalogue.TableRecordLength(FindInputFile(file)->archive);
        std::string r(static_cast<std::size_t>(length), ' ');
        r.replace(3, 11, code);
        r.replace(15, 16, "0101201931122019");
        r[32] = '1';
        r[33] = static_cast<char>('0' + subject);
        r.replace(34, tail.size(), tail);
        return r;
    }

    void Feed(std::string_view file, const std::string& record) {
        run->HandleRecord(*FindInputFile(file), record);
    }

    // Reads a field of the return's record of `archive` (empty: no record).
    std::string Stored(const std::string& number, int archive, int iPrg, int iLen) {
        archive::CurrentArchiveGuard guard(*ctx, archive);
        archive::ClearArea(*ctx, archive);
        std::string position, key_out;
        const int16_t s = archive::ReadGreaterOrEqual(*ctx, position, 1, number, key_out);
        if (s != 0 || key_out.substr(0, 4) != number) return {};
        return ctx->Area(archive).CampoString(iPrg, iLen, false);
    }
    // Writes a field of the return's record of `archive`.
    void Patch(const std::string& number, int archive, int iPrg, std::string value) {
        archive::SetParentKey(*ctx, 1, number);
        archive::CurrentArchiveGuard guard(*ctx, archive);
        archive::ClearArea(*ctx, archive);
        archive::ClearAreaPosition(*ctx, archive);
        int is_new = 0;
        archive::ReadDocumentRecord(*ctx, 1, is_new);
        ctx->Area(archive).SetCampoString(iPrg, static_cast<int>(value.size()), false, value);
        if (is_new != 0) {
            archive::InsertCurrentRecord(*ctx);
        } else {
            archive::UpdateCurrentRecord(*ctx);
        }
    }

    // A row of an earlier transfer of `rows_archive` (a row archive of the
    // return's record 39 or 40): number, table, row, origin integer.
    void StoreRow(int rows_archive, const std::string& parent, int row, int origin_iPrg,
                  int16_t origin) {
        std::string rec(static_cast<std::size_t>(catalogue.TableRecordLength(rows_archive)), '\0');
        std::string row_text = "000" + std::to_string(row);
        rec.replace(12, 7, parent);
        rec.replace(19, 3, std::to_string(rows_archive));
        rec.replace(22, 4, row_text.substr(row_text.size() - 4));
        rec[static_cast<std::size_t>(origin_iPrg / 2)] = static_cast<char>(origin & 0xFF);
        rec[static_cast<std::size_t>(origin_iPrg / 2 + 1)] = static_cast<char>(origin >> 8);
        archive::CurrentArchiveGuard guard(*ctx, rows_archive);
        archive::SetAreaRecord(*ctx, rows_archive, rec);
        std::string position, key_out;
        ASSERT_EQ(archive::InsertRecord(*ctx, position, 1, key_out), 0);
    }
    // The row numbers left of the return in a rows archive.
    std::vector<std::string> Rows(int rows_archive, const std::string& parent) {
        archive::CurrentArchiveGuard guard(*ctx, rows_archive);
        std::vector<std::string> rows;
        std::string position, key_out;
        int16_t s = archive::ReadGreaterOrEqual(*ctx, position, 1, parent, key_out);
        while (s == 0 && key_out.substr(0, 7) == parent) {
            rows.push_back(key_out.substr(10, 4));
            const std::string from = key_out;
            s = archive::ReadNext(*ctx, position, 1, from, key_out);
        }
        return rows;
    }

    // Body lines of the report so far, and those of one status.
    int Lines() const { return report.counts().lines; }
    int Count(int status) const { return report.counts().by_status[static_cast<size_t>(status)]; }

    std::vector<std::string> calls;
};

// Every input file is transferred: none may be read without its procedure.
TEST_F(DispatchTest, EveryInputFileHasItsSectionProcedure) {
    Start({});
    ASSERT_EQ(InputFiles().size(), 22u);
    for (const InputFile& file : InputFiles())
        EXPECT_TRUE(run->SectionAvailable(file.name)) << file.name;
    // A name that is not an input file has none.
    EXPECT_FALSE(run->SectionAvailable("XX-NONE"));
}

TEST_F(DispatchTest, IrapProcedureWritesTheIrapRecordAndMarksTheStatusRecord) {
    Start({{"IE-ENTI", {Recorder("IE", 40, 770), {}, Recorder("markIE"), {}}},
           {"IC-SOC", {Recorder("IC1"), {}, Recorder("markIC1"), {}}}});
    Feed("IE-ENTI", Record("IE-ENTI", kEntity, 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"IE/1/S1/new", "markIE/1/S1/new"}));
    EXPECT_EQ(Count(kReportTransferred), 1);
    EXPECT_EQ(Stored("0001", 40, 770, 4), "1234");
    EXPECT_EQ(Stored("0001", 88, 298, 1), "X");
    EXPECT_EQ(Stored("0001", 88, 124, 1), "X");
    EXPECT_NE(Stored("0001", 88, 142, 1), "X");
    EXPECT_EQ(Stored("0001", 88, 1084, 1), "X");
    EXPECT_EQ(Stored("0001", 88, 3506, 8), "04032021");
    EXPECT_EQ(Stored("0001", 88, 3522, 6), "050607");

    // The second time the record exists; nothing changed: no flags, but the
    // stamp and the line all the same.
    calls.clear();
    Feed("IC-SOC", Record("IC-SOC", kCompany, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"IC1/0/S1/new", "markIC1/0/S1/new"}));
    EXPECT_NE(Stored("0002", 88, 142, 1), "X");
    EXPECT_EQ(Stored("0002", 88, 3506, 8), "04032021");
    EXPECT_EQ(Stored("0002", 40, 770, 4), "");
    EXPECT_EQ(Count(kReportTransferred), 2);
}

TEST_F(DispatchTest, IrapRecordKeepsTheUsersCorrection) {
    auto write_irap = [](transfer::SectionEnv& env, const SectionArgs&) {
        env.archives.SetText(40, 5896, 1, false, "N");
        env.archives.SetText(40, 770, 4, false, "1234");
    };
    Start({{"IE-ENTI", {write_irap, {}, {}, {}}}, {"IC-SOC", {write_irap, {}, {}, {}}}});
    // The last transfer wrote "T"; the user has since typed "U". Return 0001
    // has its forced-data mark set, 0002 not.
    for (const char* number : {"0001", "0002"}) {
        std::ofstream(prefix.Path() / ("COLORDATA" + std::string(number) + ".XML"))
            << "<?xml version=\"1.0\"?><ROOT><TAB040><IP438 from=\"CTB\">T</IP438></TAB040>"
               "</ROOT>";
        Patch(number, 40, 5896, "U");
    }
    Patch("0001", 40, 38, "X");
    Feed("IE-ENTI", Record("IE-ENTI", kEntity, 1));
    Feed("IC-SOC", Record("IC-SOC", kCompany, 0));
    EXPECT_EQ(Count(kReportTransferred), 2);
    EXPECT_EQ(Stored("0001", 40, 5896, 1), "U");
    EXPECT_EQ(Stored("0001", 40, 770, 4), "1234");
    EXPECT_EQ(Stored("0002", 40, 5896, 1), "N");
    EXPECT_FALSE(run->Context().AreaForced);
}

TEST_F(DispatchTest, SectionChecksLeaveRecordsOut) {
    Start({{"IE-ENTI", {Recorder("IE"), {}, {}, {}}},
           {"IC-SOC", {Recorder("IC1"), {}, {}, {}}},
           {"ACP-SOC", {Recorder("AC"), {}, {}, {}}},
           {"ACF-ENTI", {Recorder("ACF"), {}, {}, {}}}});
    Patch("0001", 1, 192, "X");    // public-entity IRAP asked on the front page
    Patch("0002", 88, 1078, "X");  // IRAP IC not to be transferred
    struct Case {
        const char* file;
        const char* code;
        int subject;
        std::string tail;  // from column 35 on
        int status;        // the line written; 0 none
        bool called;
    };
    const Case cases[] = {
        {"IE-ENTI", kEntity, 1, "", kReportPublicIrapPresent, false},
        // Nothing at all: no section, but the records and the line as usual.
        {"IC-SOC", kCompany, 0, "", kReportTransferred, false},
        {"ACP-SOC", kCompany, 0, "", 0, false},
        {"ACP-SOC", kCompany, 0, "               X", kReportTransferred, true},
        {"ACF-ENTI", kEntity, 1, "               X", 0, false},
        {"ACF-ENTI", kEntity, 1, "                X", 0, false},
        {"ACF-ENTI", kEntity, 1, "               XX", kReportTransferred, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " [" + c.tail + "]");
        calls.clear();
        const auto before = report.counts();
        // Column 34 of the AC files is the first of the tested columns.
        std::string r = Record(c.file, c.code, c.subject);
        if (c.file[0] == 'A') {
            std::string columns = c.tail;
            columns.resize(32, ' ');
            r.replace(33, columns.size(), columns);
        }
        Feed(c.file, r);
        EXPECT_EQ(calls.size(), c.called ? 1U : 0U);
        EXPECT_EQ(report.counts().lines - before.lines, c.status == 0 ? 0 : 1);
        if (c.status != 0) {
            EXPECT_EQ(report.counts().by_status[static_cast<size_t>(c.status)],
                      before.by_status[static_cast<size_t>(c.status)] + 1);
        }
    }
    // The IE record was left out before the IRAP procedure: no IRAP stamp.
    EXPECT_NE(Stored("0001", 88, 3506, 8), "04032021");
}

TEST_F(DispatchTest, PublicEntityRecords) {
    Start({{"IR-PUBBL", {Recorder("rows"), Recorder("officers"), {}, Recorder("clear")}}});
    const std::string officer = "RSSMRA80A01H501U";
    struct Case {
        bool model;        // front page asks for the public-entity IRAP
        char kind;         // column 34
        std::string tail;  // from column 35 on
        int status;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false, '0', "", kReportPublicIrapMissing, {}},
        {true, '2', "", kReportEntityKind, {}},
        {true, '1', "", kReportNoOfficer, {}},
        {true, '0', "", kReportTransferred, {"clear/0/S1", "rows/0/S1"}},
        // The same kind again: its rows were cleared already.
        {true, '0', "", kReportTransferred, {"rows/0/S1"}},
        {true, '1', officer, kReportTransferred, {"clear/1/S1", "officers/1/S1"}},
        {true, '1', officer, kReportTransferred, {"officers/1/S1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.kind) + " " + c.tail);
        Patch("0001", 1, 192, c.model ? "X" : " ");
        calls.clear();
        const auto before = report.counts();
        std::string r = Record("IR-PUBBL", kEntity, c.kind - '0', c.tail);
        Feed("IR-PUBBL", r);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(report.counts().lines, before.lines + 1);
        EXPECT_EQ(report.counts().by_status[static_cast<size_t>(c.status)],
                  before.by_status[static_cast<size_t>(c.status)] + 1);
    }
    EXPECT_EQ(run->ClearedSections(), (std::set<std::string>{"0001IR-PUBBL0", "0001IR-PUBBL1"}));
}

TEST_F(DispatchTest, EarlierRowsAreClearedOncePerReturn) {
    // The stand-in adds a row as the transfer does (origin 2 in archive 326).
    int next_row = 10;
    auto add_row = [&](transfer::SectionEnv&, const SectionArgs&) {
        StoreRow(326, "0002039", next_row++, 148, 2);
    };
    Start({{"RF-ALTA", {add_row, {}, {}, {}}}, {"IS-QUA", {Recorder("IS"), {}, {}, {}}}});
    // Rows of an earlier run: two from the transfer, one typed by the user;
    // another return's row.
    StoreRow(326, "0002039", 1, 148, 2);
    StoreRow(326, "0002039", 2, 148, 1);
    StoreRow(326, "0002039", 3, 148, 2);
    StoreRow(326, "0001039", 1, 148, 2);

    Feed("RF-ALTA", Record("RF-ALTA", kCompany, 0));
    Feed("RF-ALTA", Record("RF-ALTA", kCompany, 0));
    // Both records' rows remain; of the old ones only the user's.
    EXPECT_EQ(Rows(326, "0002039"), (std::vector<std::string>{"0002", "0010", "0011"}));
    EXPECT_EQ(Rows(326, "0001039"), (std::vector<std::string>{"0001"}));

    // IS rows stay while the IRAP part is locked, and are cleared by the
    // first record after it is unlocked.
    StoreRow(290, "0002040", 1, 116, 1);
    Patch("0002", 40, 40, "X");
    Feed("IS-QUA", Record("IS-QUA", kCompany, 0));
    EXPECT_EQ(Rows(290, "0002040").size(), 1U);
    Patch("0002", 40, 40, " ");
    Feed("IS-QUA", Record("IS-QUA", kCompany, 0));
    EXPECT_TRUE(Rows(290, "0002040").empty());
    StoreRow(290, "0002040", 2, 116, 1);
    Feed("IS-QUA", Record("IS-QUA", kCompany, 0));
    EXPECT_EQ(Rows(290, "0002040").size(), 1U);
    EXPECT_EQ(calls.size(), 3U);
}

TEST_F(DispatchTest, ALockedSectionRfKeepsItsEarlierRows) {
    // The rows of "RF-ALTA" and "RF-EROG" belong to section RF: while its
    // lock is set the section adds nothing, so the old rows stay; the first
    // record after the lock is taken off clears them, once.
    Start(
        {{"RF-ALTA", {Recorder("ALTA"), {}, {}, {}}}, {"RF-EROG", {Recorder("EROG"), {}, {}, {}}}});
    StoreRow(326, "0002039", 1, 148, 2);
    Patch("0002", 72, 44, "X");
    Feed("RF-ALTA", Record("RF-ALTA", kCompany, 0));
    EXPECT_EQ(Rows(326, "0002039"), (std::vector<std::string>{"0001"}));
    EXPECT_TRUE(run->ClearedSections().empty());
    Patch("0002", 72, 44, " ");
    Feed("RF-ALTA", Record("RF-ALTA", kCompany, 0));
    EXPECT_TRUE(Rows(326, "0002039").empty());
    StoreRow(326, "0002039", 5, 148, 2);
    Feed("RF-ALTA", Record("RF-ALTA", kCompany, 0));
    EXPECT_EQ(Rows(326, "0002039"), (std::vector<std::string>{"0005"}));
    EXPECT_EQ(run->ClearedSections(), (std::set<std::string>{"0002RF-ALTA"}));
    EXPECT_EQ(calls.size(), 3U);
}

TEST_F(DispatchTest, ValueFilterAndSubjectChoice) {
    auto drop_value = [](transfer::SectionEnv& env, const SectionArgs&) {
        env.rc.ValuesCongruent = false;
    };
    Start({{"RF-QUA", {drop_value, {}, {}, {}}},
           {"RN-OPE", {Recorder("companies"), Recorder("entities"), {}, {}}}});
    // A value left out: "F " noted, status 15.
    Feed("RF-QUA", Record("RF-QUA", kCompany, 0));
    EXPECT_EQ(Count(kReportNotCongruent), 1);
    EXPECT_EQ(run->Context().NotTransferred, "F ");
    // RN-OPE takes its subject filter from column 34 and its procedure from
    // the return's subject type.
    Feed("RN-OPE", Record("RN-OPE", kEntity, 1));
    Feed("RN-OPE", Record("RN-OPE", kCompany, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"entities/0/S1", "companies/0/S1"}));
}

}  // namespace
}  // namespace xfr::run

namespace xfr::run {
namespace {

// Sections RE, RD and EC run their own procedures, for their subject types.
TEST_F(DispatchTest, SectionsReRdAndEcTransferForTheirSubjectTypes) {
    Start({});
    for (const char* file : {"RE-ENTI", "RD-ENTI", "EC-SOC", "EC-ENTI"})
        EXPECT_TRUE(run->SectionAvailable(file)) << file;
    auto with = [&](const char* file, const char* code, int subject, int iPrg,
                    const std::string& value) {
        std::string r = Record(file, code, subject);
        r.replace(static_cast<std::size_t>(iPrg / 2), value.size(), value);
        return r;
    };
    const struct {
        const char* file;
        const char* code;
        int subject;
        int input;    // an amount of the line
        int archive;  // its record
        int flag;     // the section's own place in the status record (-1: none)
        int status;   // the report line
    } cases[] = {
        {"RE-ENTI", kEntity, 1, 318, 15, 308, kReportTransferred},
        {"RD-ENTI", kEntity, 1, 172, 110, 306, kReportTransferred},
        {"EC-ENTI", kEntity, 1, 914, 31, -1, kReportTransferred},
        {"EC-SOC", kCompany, 0, 914, 31, -1, kReportTransferred},
        {"EC-SOC", kEntity, 1, 914, 31, -1, kReportSubjectMismatch},
        {"EC-ENTI", kCompany, 0, 914, 31, -1, kReportSubjectMismatch},
        {"RE-ENTI", kCompany, 0, 318, 15, 308, kReportSubjectMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.file << " subject " << c.subject);
        const std::string number = c.subject == 1 ? "0001" : "0002";
        const int before = Count(c.status);
        Patch(number, 88, 78, " ");
        Feed(c.file, with(c.file, c.code, c.subject, c.input, "         125"));
        EXPECT_EQ(Count(c.status), before + 1);
        const bool written = c.status == kReportTransferred;
        if (written) {
            EXPECT_FALSE(Stored(number, c.archive, 0, 4).empty());
        }
        EXPECT_EQ(Stored(number, 88, 78, 1) == "X", written);
        if (c.flag >= 0 && written) {
            EXPECT_EQ(Stored(number, 88, c.flag, 1), "X");
        }
    }
    // A locked RE record: status 20, the record as it was.
    Patch("0001", 15, 2730, "X");
    const std::string record = Stored("0001", 15, 0, 2000);
    Feed("RE-ENTI", with("RE-ENTI", kEntity, 1, 318, "         999"));
    EXPECT_EQ(Count(kReportReBlocked), 1);
    EXPECT_EQ(Stored("0001", 15, 0, 2000), record);
}

}  // namespace
}  // namespace xfr::run
