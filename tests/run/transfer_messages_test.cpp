// The run's messages about what it could not do beside the archives: the
// tax-calculation link program that did not start or ended with a failure,
// a return's XML attachment that could not be copied, and a forced-data file
// that could not be saved. Each names what failed and the real cause, with
// the texts of the message file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "run/archives_fixture.hpp"
#include "run/transfer_run.hpp"
#include "services/message_file.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntity = "01234567897";

class TransferMessagesTest : public xfr::testing::RunArchivesTest {
  protected:
    void SetUp() override {
        RunArchivesTest::SetUp();
        if (HasFatalFailure()) return;
        // The message file built from the sample's messages.txt.
        services::LoadMessages(engine, prefix.Path() / "cat" / "MSGTAB.BTR", state.messages);
        ASSERT_NE(state.messages.Find(kMsgTaxLinkNotStarted), nullptr);
        ASSERT_TRUE(report.Create(prefix.Path() / "report.txt"));
        state.options.ProgramDrive = "X:";
        state.options.InputDrive = "X";
        state.options.InputFolder = "\\IN\\";
        state.archive_drive = "X:";
        state.paths.Root = "R";
        state.paths.CompanyFolderPattern = "\\R\\2020\\760-2020\\ARCHIVI\\xxx";
        state.options.CompanyCode = "001";
        fs::create_directories(prefix.DriveX() / "IN");
    }
    void Start(TransferServices services) {
        services.clock = [] { return transfer::LocalTime{2021, 3, 4, 5, 6, 7}; };
        run = std::make_unique<TransferRun>(state, *ctx, report, forced, std::move(services));
    }
    // The link program, as a file of the program drive.
    fs::path LinkProgram(const std::string& content, fs::perms perms) {
        const fs::path folder = prefix.DriveX() / "R" / "2020" / "IMP-2020";
        fs::create_directories(folder);
        const fs::path program = folder / "XFRIMPMINI.EXE";
        std::ofstream(program, std::ios::binary) << content;
        fs::permissions(program, perms);
        return program;
    }
    std::string LastMessage() const { return sink.shown.empty() ? "" : sink.shown.back().text; }

    static constexpr const char* kLinkLine = "X:\\R\\2020\\IMP-2020\\XFRIMPMINI     1 ";
};

TEST_F(TransferMessagesTest, TheTaxLinkProgramsFailureIsTold) {
    Start({});
    const fs::perms exec = fs::perms::owner_all;
    struct Case {
        const char* what;
        std::string content;
        fs::perms perms;
        std::string message;  // "" none
    };
    const Case cases[] = {
        {"ends well", "#!/bin/sh\nexit 0\n", exec, ""},
        {"exit status", "#!/bin/sh\nexit 3\n", exec,
         "Il programma di collegamento con Calcolo Imposte " + std::string(kLinkLine) +
             " \xe8 terminato con il codice di uscita 3."},
        {"killed", "#!/bin/sh\nkill -9 $$\n", exec,
         "Il programma di collegamento con Calcolo Imposte " + std::string(kLinkLine) +
             " \xe8 terminato con il codice di uscita 137."},
        {"not started", "not a program", fs::perms::owner_read | fs::perms::owner_write,
         "Impossibile eseguire " + std::string(kLinkLine) + "\r\nPermission denied (errno 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.shown.clear();
        LinkProgram(c.content, c.perms);
        run->RunTaxLink();
        if (c.message.empty()) {
            EXPECT_TRUE(sink.shown.empty()) << LastMessage();
        } else {
            ASSERT_EQ(sink.shown.size(), 1u);
            EXPECT_EQ(LastMessage(), c.message);
        }
    }
}

TEST_F(TransferMessagesTest, TheLinkProgramsStartIsAskedOfTheService) {
    // The service's answer is reported as the platform's would be.
    TransferServices services;
    services.run_and_wait = [](const std::vector<std::string>&) {
        return ProgramEnd{false, ENOEXEC, 0};
    };
    Start(std::move(services));
    LinkProgram("", fs::perms::owner_all);
    run->RunTaxLink();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(LastMessage(),
              "Impossibile eseguire " + std::string(kLinkLine) + "\r\nExec format error (errno 8)");
}

TEST_F(TransferMessagesTest, AnAttachmentThatCannotBeCopiedIsNamed) {
    Start({});
    const std::string identity = std::string(kEntity) + "      ";  // 17 characters
    const std::string name = std::string(kEntity) + "______.XML";
    std::ofstream(prefix.DriveX() / "IN" / name) << "<xml/>";
    // The company folder is missing: the copy fails.
    run->CopyReturnXml(identity);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(LastMessage(), "L'allegato " + name +
                                 " non \xe8 stato copiato nella cartella "
                                 "X:\\R\\2020\\760-2020\\ARCHIVI\\001:\r\n"
                                 "No such file or directory (errno 2)");
    EXPECT_EQ(sink.shown.back().style & 0xF0, platform::kMbIconWarning);

    // With the folder there it is copied, and nothing is said; a return
    // without an attachment says nothing either.
    const fs::path company = prefix.DriveX() / "R" / "2020" / "760-2020" / "ARCHIVI" / "001";
    fs::create_directories(company);
    run->CopyReturnXml(identity);
    run->CopyReturnXml("99999999999      ");
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(xfr::testing::ReadWholeFile(company / name), "<xml/>");
}

TEST_F(TransferMessagesTest, AForcedDataFileNotSavedIsNamedAndCounted) {
    TransferServices services;
    SectionProcedures rg;
    rg.transfer = [](transfer::SectionEnv&, const SectionArgs&) {};
    services.sections["RG-ENTI"] = rg;
    const fs::path forced_file = prefix.Path() / "no-such-folder" / "COLORDATA0001.XML";
    services.forced_file = [forced_file](const std::string&) { return forced_file; };
    Start(std::move(services));
    const int length = catalogue.TableRecordLength(FindInputFile("RG-ENTI")->archive);
    std::string record(static_cast<std::size_t>(length), ' ');
    record.replace(3, 11, kEntity);
    record.replace(15, 16, "0101201931122019");
    record[32] = '1';
    record[33] = '1';
    xfr::testing::StoreReturnRecord(
        *ctx, "0001", IdentityKey(ProbeSequence(1)[0], ReadRecordHead(record), 0), 1, 1);

    run->HandleRecord(*FindInputFile("RG-ENTI"), record);
    // The record is written all the same; the warning names the file and
    // why it could not be written.
    EXPECT_EQ(report.counts().transferred(), 1);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(LastMessage(), std::string(transfer::kForcedDataSaveWarning) + "\r\n" +
                                 forced_file.string() + ": No such file or directory (errno 2)");
    EXPECT_EQ(state.shortfalls.forced_data_not_saved, 1);

    // The run names the count at its end (an empty input folder here).
    run->Run();
    EXPECT_EQ(LastMessage(),
              "1 file dei dati forzati non sono stati salvati: il prossimo trasferimento di "
              "quelle dichiarazioni non potr\xe0 mantenere i valori corretti a mano.");
}

}  // namespace
}  // namespace xfr::run
