// The RG transfer through the work-area adapters on real archives: the sample
// catalogue built into a temporary installation, the record manager writing
// the company's files.
#include "transfer/work_area_archives.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue_source.hpp"
#include "archive/documents.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/archives_fixture.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"
#include "transfer/derived_keys.hpp"
#include "transfer/fakes.hpp"
#include "transfer/front_page.hpp"
#include "transfer/section_rg.hpp"

namespace xfr::transfer {
namespace {

namespace fs = std::filesystem;

using xfr::platform::test_support::TempDir;

// Builds a temporary installation with drive folder X and loads the sample catalogue into it. It
// then opens a context on that catalogue, with work areas for every test and the parent key of
// area 1 set to "0001".
class WorkAreaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(installation.DriveFolder('X'));
        xfr::testing::LoadSampleCatalogue(engine, catalogue, dir.path() / "cat");
        // The catalogue loader reports failures through gtest. Returning here leaves ctx null,
        // which TearDown checks.
        if (HasFatalFailure()) return;
        const archive::ArchiveSettings s = xfr::testing::SampleArchiveSettings(installation);
        ctx = std::make_unique<archive::ArchiveContext>(engine, catalogue, messages, s);
        InstallKeyFieldDeriver(*ctx);
        ctx->CreateWorkAreas();
        ctx->SetAreaSwitches(true, true);
        // Errors are not suppressed, so they reach the sink that the tests expect to stay empty.
        ctx->suppress_errors = false;
        archive::SetParentKey(*ctx, 1, "0001");
    }
    void TearDown() override {
        if (ctx) archive::CloseAllArchives(*ctx);
    }

    // Loads an RG-ENTI line into the work area of its layout.
    void LoadLine(const test::FakeInput& line) {
        // Copies the first 2337 characters of the fake line into area 806's buffer.
        ctx->Area(806).SetValue(line.TextAsWritten(0, 2337));
    }

    // Member order is construction order: installation uses dir, messages uses sink, catalogue
    // uses engine and messages, and ctx is built last in SetUp.
    TempDir dir;
    platform::Installation installation{dir.path()};
    btrieve::Engine engine;
    platform::CapturingMessageSink sink;
    services::MessageTable messages{sink};
    archive::Catalogue catalogue{engine, messages, services::MessageLoader(engine, messages)};
    std::unique_ptr<archive::ArchiveContext> ctx;
};

TEST_F(WorkAreaTest, AnRgLineIsWrittenToTheCompanysArchives) {
    test::FakeInput line(test::LoadLayout("TCO", 806));
    line.Set(68, "Associazione");
    line.Set(160, "ABC123");
    line.Set(318, "      150.00");
    line.Set(1912, "         200");
    line.Set(3694, "       12.50");
    line.Set(4266, "          77");
    LoadLine(line);

    std::vector<std::tuple<int, int, std::string>> recorded;
    // Collects each mark as archive, field and value, so it can be checked after the transfer.
    FieldMarksFn marks([&](int a, int f, const std::string& v) { recorded.emplace_back(a, f, v); });
    ReturnContext rc;
    rc.ReturnTypeCode = 1;
    rc.RecordingForced = true;
    {
        WorkAreaInput input(*ctx, 806);
        WorkAreaArchives archives(*ctx, nullptr);
        archives.ResetArea(88);
        // No archive 88 record exists yet under key 1 before the transfer.
        EXPECT_FALSE(archives.ReadKey1(88));
        SectionEnv env{input, archives, marks, rc, test::FixedClock()};
        TrasfQuadroRG(env);
        EXPECT_EQ(rc.SectionStatus, 0);
        EXPECT_EQ(archives.Text(88, 312, 1), "X");
        // The 8-character value matches the date from test::FixedClock.
        EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    }
    // gtest streams the message only on failure, so front() is not reached when the sink is empty.
    EXPECT_TRUE(sink.shown.empty()) << sink.shown.front().text;
    EXPECT_EQ(rc.TypeSlotA, 1);
    EXPECT_FALSE(recorded.empty());

    // Read back from the files.
    WorkAreaArchives archives(*ctx, nullptr);
    // Each archive the RG line feeds must now hold a record under key 1.
    for (int a : {44, 315, 244}) {
        archives.ResetArea(a);
        EXPECT_TRUE(archives.ReadKey1(a)) << a;
    }
    archive::ClsRs& rg = ctx->Area(44);
    // The text set at input 68 as "Associazione" reads back in upper case.
    EXPECT_EQ(rg.CampoString(62, 12, false), "ASSOCIAZIONE");
    EXPECT_EQ(rg.CampoString(50, 6, false), "ABC123");
    EXPECT_DOUBLE_EQ(rg.CampoDouble(328, 0, true), 150);
    EXPECT_EQ(rg.CampoInteger(1972), 1);
    EXPECT_DOUBLE_EQ(rg.CampoDouble(1976, 0, true), 200);
    EXPECT_EQ(rg.CampoInteger(38), 2);
    EXPECT_DOUBLE_EQ(ctx->Area(315).CampoDouble(46, 3, true), 12.5);
    EXPECT_DOUBLE_EQ(ctx->Area(244).CampoDouble(926, 0, true), 77);
    // The marks name the fields with the values now stored.
    bool marked = false;
    for (const auto& [a, f, v] : recorded)
        if (a == 44 && f == 12) marked = Trim(v) == "ASSOCIAZIONE";
    EXPECT_TRUE(marked);

    // The record is now locked by its check-box: status 18 and nothing read.
    archives.SetText(44, 44, 1, false, "X");
    archives.Update(44);
    // Reset, so the status and slots of the first run do not carry over into the second.
    rc = ReturnContext{};
    WorkAreaInput input(*ctx, 806);
    SectionEnv env{input, archives, marks, rc, test::FixedClock()};
    TrasfQuadroRG(env);
    EXPECT_EQ(rc.SectionStatus, kStatusRgBlocked);
}

}  // namespace
}  // namespace xfr::transfer

namespace xfr::transfer {
namespace {

TEST_F(WorkAreaTest, ANewReturnsFrontPageIsWrittenAsOneDocument) {
    // The run has inserted and positioned the new return's front page.
    ctx->form.BufState = 1;
    {
        archive::CurrentArchiveGuard guard(*ctx, 1);
        archive::NewAreaRecord(*ctx, 1);
        archive::InsertCurrentRecord(*ctx);
    }
    // The transfer expects a positioned front-page record, so the test stops here without one.
    ASSERT_TRUE(archive::AreaHasPosition(*ctx, 1));

    test::FakeInput line(test::LoadLayout("TCO", 801));
    line.Set(6, "12345678901");
    line.Set(30, "01012019");
    line.Set(46, "31122019");
    line.Set(66, "1");
    line.Set(116, "Ente di prova");
    line.Set(814, "3 ");
    // Copies the first 1634 characters of the front-page line into area 801's buffer.
    ctx->Area(801).SetValue(line.TextAsWritten(0, 1634));

    std::vector<int> marked;
    FieldMarksFn marks([&](int a, int f, const std::string&) {
        if (a == 88) marked.push_back(f);
    });
    ReturnContext rc;
    rc.RecordingForced = true;
    WorkAreaInput input(*ctx, 801);
    WorkAreaArchives archives(*ctx, nullptr);
    SectionEnv env{input, archives, marks, rc, test::FixedClock()};
    FrontPageServices services;
    // Only code "03" has a region. The "3 " set at input 814 is stored as "03" and looked up to
    // LOMBARDIA below.
    services.region = [](const std::string& code) { return code == "03" ? "LOMBARDIA" : ""; };
    services.user_name = "MARIO";
    CreaFrontespizio(env, services);
    EXPECT_TRUE(sink.shown.empty()) << sink.shown.front().text;
    // Only field 13 of archive 88 is marked, exactly once.
    EXPECT_EQ(marked, std::vector<int>{13});

    for (int a : {1, 88, 100}) {
        archives.ResetArea(a);
        EXPECT_TRUE(archives.ReadKey1(a)) << a;
    }
    EXPECT_EQ(ctx->Area(1).CampoString(336, 11, false), "12345678901");
    EXPECT_EQ(ctx->Area(1).CampoInteger(184), 1);
    EXPECT_EQ(ctx->Area(1).CampoDate(286, 8), "01012019");
    EXPECT_EQ(ctx->Area(1).CampoString(1084, 2, false), "03");
    EXPECT_EQ(Trim(ctx->Area(1).CampoString(4052, 25, false)), "LOMBARDIA");
    EXPECT_EQ(ctx->Area(88).CampoString(328, 1, false), "X");
    EXPECT_EQ(ctx->Area(88).CampoString(1300, 1, false), "X");  // field 339, by number
    // Matches the year and month of the date set at input 30, "01012019".
    EXPECT_EQ(ctx->Area(88).CampoString(3684, 6, false), "201901");
    // The user name from the services is stored in archive 100.
    EXPECT_EQ(ctx->Area(100).CampoString(648, 5, false), "MARIO");
}

}  // namespace
}  // namespace xfr::transfer
