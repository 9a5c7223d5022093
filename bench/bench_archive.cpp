// Field reads and writes through the record object, and one prepare-and-write
// of the front page's document against real archive files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/catalogue_source.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/record_object.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"
#include "transfer/derived_keys.hpp"

namespace fs = std::filesystem;
using namespace xfr;

namespace {

// Each benchmark builds its own record: a blank 2000-character value on a zeroed buffer, with the
// upper-case and no-write-zero switches set before any field is touched.
struct Record {
    // Declared before rs, so it is built first and destroyed last, outliving the pointer that Init
    // hands to rs.
    std::vector<char> area = std::vector<char>(2 * 2000, '\0');
    archive::ClsRs rs;
    Record() {
        rs.Init(area.data(), 2000, 72, 100, 0);
        rs.SetValue(std::string(2000, ' '));
        rs.SetUcaseString(true);
        rs.SetNoWriteZero(true);
    }
};

void BM_CampoStringRead(benchmark::State& state) {
    Record r;
    // DoNotOptimize keeps the unused read result from being dropped by the compiler.
    for (auto _ : state) benchmark::DoNotOptimize(r.rs.CampoString(1084, 16));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CampoStringRead);

void BM_CampoStringWrite(benchmark::State& state) {
    Record r;
    const std::string values[2] = {"ROSSI", "BIANCHI"};
    std::size_t i = 0;
    for (auto _ : state) {
        // `i++ & 1` alternates ROSSI, BIANCHI, ROSSI, so every write stores a value different from
        // the one already in the field.
        std::string v = values[i++ & 1];
        r.rs.SetCampoString(1084, 16, false, v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CampoStringWrite);

// Writes the same value every time, so after the first iteration the field already holds ROSSI;
// compare with BM_CampoStringWrite to see the cost of a write that changes the field.
void BM_CampoStringWriteUnchanged(benchmark::State& state) {
    Record r;
    for (auto _ : state) {
        std::string v = "ROSSI";
        r.rs.SetCampoString(1084, 16, false, v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CampoStringWriteUnchanged);

void BM_CampoDoubleRead(benchmark::State& state) {
    Record r;
    // Stored once before timing, so every timed read returns the same value.
    r.rs.SetCampoDouble(3506, 3, true, 1234.567);
    for (auto _ : state) benchmark::DoNotOptimize(r.rs.CampoDouble(3506, 3, false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CampoDoubleRead);

void BM_CampoDoubleWrite(benchmark::State& state) {
    Record r;
    std::size_t i = 0;
    for (auto _ : state) r.rs.SetCampoDouble(3506, 3, false, (i++ & 1) ? 1234.56 : 99.5);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CampoDoubleWrite);

void BM_CampoIntegerReadWrite(benchmark::State& state) {
    Record r;
    int16_t i = 0;
    for (auto _ : state) {
        r.rs.SetCampoInteger(240, ++i);
        benchmark::DoNotOptimize(r.rs.CampoInteger(240));
    }
    // Each iteration does one write and one read, so two items are counted.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CampoIntegerReadWrite);

// A temporary installation with the sample catalogue and the archive context.
struct Installation {
    fs::path catalog, prefix;
    std::unique_ptr<platform::Installation> inst;
    btrieve::Engine engine;
    // Members are built in declaration order: sink before messages and engine before catalogue,
    // because messages and catalogue take them in their initialisers.
    platform::CapturingMessageSink sink;
    services::MessageTable messages{sink};
    archive::Catalogue catalogue{engine, messages, services::MessageLoader(engine, messages)};
    std::unique_ptr<archive::ArchiveContext> ctx;

    Installation() {
        std::string t = (fs::temp_directory_path() / "xfrbenchXXXXXX").string();
        // mkdtemp replaces the XXXXXX in t in place and returns the new folder's name.
        prefix = mkdtemp(t.data());
        catalog = prefix / "catalog";
        fs::create_directories(catalog);
        // The folder name matches the archive_drive "X:" set below.
        fs::create_directories(prefix / "dosdevices" / "x:");
        std::vector<std::string> errors;
        // The sample catalogue is found from this source file's path, two levels up, so the source
        // tree must be present where the benchmark runs.
        auto source = archive::ReadCatalogueSource(
            fs::path(__FILE__).parent_path().parent_path() / "sample" / "catalog", errors);
        archive::BuildCatalogue(source, engine, catalog, errors);
        // Field vectors are loaded before the catalogues, for both "760" and "TCO".
        catalogue.LoadFieldVector("760", catalog);
        catalogue.LoadFieldVector("TCO", catalog);
        catalogue.LoadCatalogue("760", catalog);
        catalogue.LoadCatalogue("TCO", catalog);
        inst = std::make_unique<platform::Installation>(prefix);
        archive::ArchiveSettings s;
        s.installation = inst.get();
        s.archive_drive = "X:";
        s.root = "ROOT";
        s.year_folder = "\\ROOT\\2020\\760-2020";
        s.archive_folder = s.year_folder + "\\ARCHIVI";
        s.tables_folder = s.year_folder + "\\TABELLE";
        s.cfg_folder = s.archive_folder + "\\CFG";
        s.company_folder_pattern = s.archive_folder + "\\xxx";
        s.company_archive_folder = "X:" + s.archive_folder + "\\001";
        ctx = std::make_unique<archive::ArchiveContext>(engine, catalogue, messages, s);
        // The key deriver is installed before the work areas are created and their switches set.
        transfer::InstallKeyFieldDeriver(*ctx);
        ctx->CreateWorkAreas();
        ctx->SetAreaSwitches(true, true);
    }
    ~Installation() {
        // Archives are closed while the context still exists; only then is the context released
        // and the temporary tree removed, ignoring errors.
        archive::CloseAllArchives(*ctx);
        ctx.reset();
        std::error_code ec;
        fs::remove_all(prefix, ec);
    }
};

void BM_FrontPageDocumentPrepareAndWrite(benchmark::State& state) {
    Installation in;
    archive::ArchiveContext& ctx = *in.ctx;
    // Area 1 gets a key and one inserted record, so the document has a record to prepare from.
    ctx.Area(1).SetKeyPadre("0001");
    ctx.current_archive = 1;
    archive::NewAreaRecord(ctx, 1);
    archive::InsertCurrentRecord(ctx);
    // The list of areas ends with 0. One untimed prepare and write runs with BufState 1, then
    // BufState is set to 2 for the timed loop.
    ctx.form.ColTabDb = {1, 5, 27, 29, 32, 34, 88, 100, 155, 0};
    ctx.form.BufState = 1;
    archive::PrepareBuffers(ctx);
    archive::WriteDocument(ctx);
    ctx.form.BufState = 2;
    int i = 0;
    for (auto _ : state) {
        for (int a : {5, 27, 29, 32, 34, 88, 100, 155}) {
            // Every listed area except 1 is cleared each iteration, so each prepare starts from
            // empty areas.
            archive::ClearAreaPosition(ctx, a);
            archive::ClearArea(ctx, a);
        }
        archive::PrepareBuffers(ctx);
        // Alternating "A" and "B" makes each write change a field of area 88.
        archive::WriteFieldText(ctx, 88, 1, (++i & 1) ? "A" : "B");
        archive::WriteDocument(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrontPageDocumentPrepareAndWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
