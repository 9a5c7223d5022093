// Cost of the control report's line-by-line writes and of one return's
// forced-data file (load with the reference, record the fields, save).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/message_box.hpp"
#include "run/control_report.hpp"
#include "services/message_table.hpp"
#include "transfer/forced_data.hpp"

namespace {

namespace fs = std::filesystem;

fs::path ScratchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "xfr760-bench.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    return tmpl;
}

// Report lines written (each goes to the file before the next).
void BM_ReportLines(benchmark::State& state) {
    fs::path dir = ScratchFolder();
    xfr::platform::CapturingMessageSink sink;
    xfr::services::MessageTable messages(sink);
    xfr::run::ControlReport report(messages);
    report.Create(dir / "IMPOR001.TXT");
    const xfr::run::ReportRecord record{"01012019", "31122019", "", 1};
    int n = 0;
    for (auto _ : state) {
        ++n;
        report.WriteReportLine(n % 10000, n % 7 ? 1 : 4, "G ", "12345678901      ", "0", record);
    }
    report.Close();
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_ReportLines);

// One return: load the file (with the reference), record `fields` values in
// four archives, save.
void BM_ForcedDataReturn(benchmark::State& state) {
    const int fields = static_cast<int>(state.range(0));
    fs::path dir = ScratchFolder();
    xfr::platform::CapturingMessageSink sink;
    xfr::services::MessageTable messages(sink);
    xfr::transfer::ForcedData forced(messages);
    forced.SetSourceTag("CTB");
    forced.SetFile(dir / "COLORDATA0001.XML");
    int round = 0;
    for (auto _ : state) {
        forced.LoadForcedData(true);
        for (int f = 1; f <= fields; ++f) {
            forced.RecordWrittenValue(40 + f % 4, f, std::to_string(f * 100 + round), false);
        }
        forced.SaveForcedData();
        ++round;
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_ForcedDataReturn)->Arg(50)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
