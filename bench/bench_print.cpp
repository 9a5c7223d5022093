// Time and size of the control report's PDF for reports of growing length.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "services/pdf_report.hpp"

namespace {

namespace fs = std::filesystem;

// Pads with blanks or cuts to exactly n characters.
std::string Pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// Six heading lines, then one line per record: Report(1000) gives 1006 lines.
std::vector<std::string> Report(int records) {
    const std::string rule =
        "+------+----------+----------+-+-+-----------------+-+-----------------+-+" +
        std::string(55, '-') + "+";
    std::vector<std::string> lines = {
        Pad(" RECUPERO DEI DATI DA CONTABILITA'/PAGHE", 102) + "DATA: 13/12/2026 ORA: 08:15",
        Pad(" * = DATI RECUPERATI  X = RECUPERO DATI ESEGUITO", 130),
        Pad(" T = TIPO DICHIARAZIONE", 130),
        rule,
        "|SC/ENC| INI. ES. | FIN. ES. |T|Z|CODICE FISCALE   |M|*                |X|" +
            Pad("MANCATO RECUPERO: QUADRI NON INSERITI/NON AGGIORNATI", 55) + "|",
        rule};
    for (int i = 0; i < records; ++i) {
        char num[8];
        // i % 10000 keeps the number at four digits (10000 prints as 0000), which with the NUL
        // fits num[8].
        std::snprintf(num, sizeof num, "%04d", i % 10000);
        // Every fifth record, starting with record 0, is shown as not recovered: a blank X column
        // and the "Dichiarazione chiusa" reason.
        bool ok = i % 5 != 0;
        lines.push_back("| " + std::string(num) + " |01/01/2019|31/12/2019|O| |" +
                        Pad(std::to_string(10000000000LL + i), 17) + "|S|" +
                        Pad(i % 2 ? "RF/Dati x ISA" : "Frontespizio", 17) + (ok ? "|X" : "| ") +
                        "|" + Pad(ok ? "" : "Dichiarazione chiusa", 55) + "|");
    }
    return lines;
}

void BM_WriteReportPdf(benchmark::State& state) {
    const std::vector<std::string> lines = Report(static_cast<int>(state.range(0)));
    // mkdtemp fills in the XXXXXX of dir in place.
    std::string dir = (fs::temp_directory_path() / "xfr760-bench.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path pdf = fs::path(dir) / "report.pdf";
    for (auto _ : state) {
        // Each iteration rewrites the same report.pdf.
        auto err = xfr::services::WriteReportPdf(lines, pdf, {"bench", "IMPOR1.TXT", "2020"});
        if (err) state.SkipWithError(err->description.c_str());
    }
    state.counters["lines"] = static_cast<double>(lines.size());
    // The size is that of the PDF the last iteration wrote.
    state.counters["pdf_bytes"] = static_cast<double>(fs::file_size(pdf));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    fs::remove_all(dir);
}
// Arg(0) measures a report of only the six heading lines.
BENCHMARK(BM_WriteReportPdf)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
