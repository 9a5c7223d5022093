#pragma once
// The sample catalogue built into a temporary folder and the archive
// settings of company 001 on drive X:, for the tests that run transfers on
// real record-manager files; and a return stored the way the front page
// stores it, for the tests that need one without a front-page transfer.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue_source.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/startup_fixture.hpp"
#include "run/transfer_run.hpp"
#include "services/message_file.hpp"

namespace xfr::testing {

// Builds the sample catalogue into `folder` and loads "760" and "TCO".
inline void LoadSampleCatalogue(btrieve::Engine& engine, archive::Catalogue& catalogue,
                                const std::filesystem::path& folder) {
    std::vector<std::string> errors;
    const auto source = archive::ReadCatalogueSource(
        std::filesystem::path(XFR760_SOURCE_DIR) / "sample" / "catalog", errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(archive::BuildCatalogue(source, engine, folder, errors)) << errors.front();
    for (const char* n : {"760", "TCO"}) ASSERT_TRUE(catalogue.LoadFieldVector(n, folder));
    for (const char* n : {"760", "TCO"}) ASSERT_TRUE(catalogue.LoadCatalogue(n, folder));
}

// The return program's folders on X: under the installation root `root`,
// with company 001.
inline archive::ArchiveSettings SampleArchiveSettings(const platform::Installation& installation,
                                                      const std::string& root = "R") {
    archive::ArchiveSettings s;
    s.installation = &installation;
    s.archive_drive = "X:";
    s.root = root;
    s.year_folder = "\\" + root + "\\2020\\760-2020";
    s.archive_folder = s.year_folder + "\\ARCHIVI";
    s.tables_folder = s.year_folder + "\\TABELLE";
    s.cfg_folder = s.archive_folder + "\\CFG";
    s.company_folder_pattern = s.archive_folder + "\\xxx";
    s.company_archive_folder = "X:" + s.archive_folder + "\\001";
    s.shared_db_folder = "X:\\" + root + "\\DB";
    return s;
}

// Return `number` as archive 1 holds it under `identity_key` (key 22 as
// packed for a search), with its subject type and declaration-type field A.
inline std::string ReturnRecordBytes(const archive::ArchiveContext& ctx, const std::string& number,
                                     const std::string& identity_key, int16_t subject = 0,
                                     int16_t type_a = 0) {
    std::string rec(static_cast<std::size_t>(ctx.catalogue.TableRecordLength(1)), '\0');
    rec.replace(12, 4, number);
    // The identity key's segments and where the record holds them.
    constexpr std::array<int, 13> positions = {137, 121, 127, 129, 131, 133, 144,
                                               152, 160, 161, 163, 165, 57};
    constexpr std::array<int, 13> lengths = {2, 2, 2, 2, 2, 1, 8, 8, 1, 2, 2, 2, 17};
    std::size_t at = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto length = static_cast<std::size_t>(lengths[i]);
        rec.replace(static_cast<std::size_t>(positions[i] - 1), length,
                    identity_key.substr(at, length));
        at += length;
    }
    rec[92] = static_cast<char>(subject);  // position 184
    rec[120] = static_cast<char>(type_a);  // position 240
    return rec;
}

// Stores that return in archive 1.
inline void StoreReturnRecord(archive::ArchiveContext& ctx, const std::string& number,
                              const std::string& identity_key, int16_t subject = 0,
                              int16_t type_a = 0) {
    const std::string rec = ReturnRecordBytes(ctx, number, identity_key, subject, type_a);
    archive::CurrentArchiveGuard guard(ctx, 1);
    archive::SetAreaRecord(ctx, 1, rec);
    std::string position, key_out;
    ASSERT_EQ(archive::InsertRecord(ctx, position, 1, key_out), 0);
}

// A transfer run's objects on the sample archives of a temporary
// installation; `run` is for the test to create.
class RunArchivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LoadSampleCatalogue(engine, catalogue, prefix.Path() / "cat");
        if (HasFatalFailure()) return;
        ctx = std::make_unique<archive::ArchiveContext>(engine, catalogue, messages,
                                                        SampleArchiveSettings(state.installation));
        // The returns these tests seed carry their search keys as written;
        // tests of the derived fields install the program's deriver
        // (transfer::InstallKeyFieldDeriver).
        ctx->derive_key_fields = [](archive::ArchiveContext&) {};
        ctx->CreateWorkAreas();
    }
    void TearDown() override {
        run.reset();
        if (ctx) archive::CloseAllArchives(*ctx);
    }

    TempPrefix prefix;
    platform::CapturingMessageSink sink;
    run::RunState state{platform::Installation(prefix.Path()), sink};
    btrieve::Engine engine;
    services::MessageTable messages{sink};
    archive::Catalogue catalogue{engine, messages, services::MessageLoader(engine, messages)};
    std::unique_ptr<archive::ArchiveContext> ctx;
    run::ControlReport report{messages};
    transfer::ForcedData forced{messages};
    std::unique_ptr<run::TransferRun> run;
};

}  // namespace xfr::testing
