// Costs of the platform layer's per-call work: Windows path mapping (with
// and without a case-insensitive folder scan), wildcard search and the key
// sort of the combo table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/installation.hpp"
#include "platform/number_images.hpp"

namespace fs = std::filesystem;
using namespace xfr::platform;

namespace {

// A drive X: whose company folder holds `files` archives in lower case.
class Drive {
  public:
    explicit Drive(int files) {
        std::string tmpl = (fs::temp_directory_path() / "xfrbench.XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX of the template in place and returns that buffer,
        // so root_ takes the folder it just made.
        root_ = ::mkdtemp(tmpl.data());
        // The benchmarks below reach this folder as X:\root\2020\760-2020\archivi\001, spelled in
        // lower case exactly as made here.
        const fs::path folder = root_ / "dosdevices/x:/root/2020/760-2020/archivi/001";
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) {
            // Each temporary stream writes one byte and closes at the end of the statement; with 8
            // or more files, arc7.btr exists for the lookups to find.
            std::ofstream(folder / ("arc" + std::to_string(i) + ".btr")) << "x";
        }
    }
    // remove_all takes the whole scratch tree, archives included.
    ~Drive() { fs::remove_all(root_); }
    Installation Inst() const { return Installation(root_); }

  private:
    fs::path root_;
};

// The path matches the folders' letter case as written; Arg(10) against Arg(1000) shows whether
// the size of the last folder changes the cost.
void BM_HostPathExactCase(benchmark::State& state) {
    Drive drive(static_cast<int>(state.range(0)));
    Installation inst = drive.Inst();
    for (auto _ : state) {
        benchmark::DoNotOptimize(inst.HostPath("X:\\root\\2020\\760-2020\\archivi\\001\\arc7.btr"));
    }
}
BENCHMARK(BM_HostPathExactCase)->Arg(10)->Arg(1000);

// The same path in upper case matches no folder as spelled, so the mapping needs the
// case-insensitive scan; the 1000-file folder shows what that scan costs.
void BM_HostPathOtherCase(benchmark::State& state) {
    Drive drive(static_cast<int>(state.range(0)));
    Installation inst = drive.Inst();
    for (auto _ : state) {
        benchmark::DoNotOptimize(inst.HostPath("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\ARC7.BTR"));
    }
}
BENCHMARK(BM_HostPathOtherCase)->Arg(10)->Arg(1000);

// An upper-case wildcard over a folder of 1000 archives, of which only arc7.btr matches.
void BM_FindFiles(benchmark::State& state) {
    Drive drive(static_cast<int>(state.range(0)));
    Installation inst = drive.Inst();
    for (auto _ : state) {
        benchmark::DoNotOptimize(inst.FindFiles("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\ARC7.*"));
    }
}
BENCHMARK(BM_FindFiles)->Arg(1000);

// Combo-table rows: 7-character key in 16-bit cells, then 50 bytes of payload.
void BM_KeySortComboTable(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kSize = 64;
    // The fixed seed gives the same rows on every run, so timings compare.
    std::mt19937 rng(42);
    std::string rows(count * kSize, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // Each key letter goes in the even byte of its cell, leaving the odd byte zero: row bytes
        // 0, 2, ..., 12 hold the letters.
        for (std::size_t c = 0; c < 7; ++c)
            rows[i * kSize + 2 * c] = static_cast<char>('A' + rng() % 26);
    }
    // One key description; its 14 matches the seven two-byte cells of the key.
    const KeyDescription key[] = {{0, 14, 0}};
    for (auto _ : state) {
        // Copying the unsorted rows is left out of the time, so every iteration sorts the same
        // random input and never already sorted rows.
        state.PauseTiming();
        std::string work = rows;
        state.ResumeTiming();
        KeySort(work.data(), count, kSize, key);
        benchmark::DoNotOptimize(work.data());
    }
    // Items are rows sorted, so the rate reads as rows per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_KeySortComboTable)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
