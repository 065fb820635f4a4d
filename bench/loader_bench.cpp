// Loader speed: a 9,812-byte plain file and a sealed file just under 1 MiB,
// each beside a plain memcpy of the same number of bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "image/firmware_loader.h"
#include "tools/samples/firmware_builder.h"

namespace {

std::vector<std::uint8_t> PlainFile() { return velmora::samples::SizedPlainFirmware(9812); }

// Records run through the whole file and both sections are empty: 1,047,552
// bytes give a body of 1,047,480 bytes.
std::vector<std::uint8_t> SealedFile() { return velmora::samples::SizedSealedFirmware(1047552); }

void LoadBench(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  auto image = std::make_unique<velmora::TransmitImage>();
  velmora::ImageHeader header;
  for (auto _ : state) {
    const int accepted = velmora::BuildTransmitImage(file.data(), file.size(), *image, header, nullptr, nullptr);
    benchmark::DoNotOptimize(accepted);
    benchmark::ClobberMemory();
  }
  if (!velmora::BuildTransmitImage(file.data(), file.size(), *image, header, nullptr, nullptr)) {
    state.SkipWithError("file rejected");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void CopyBench(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  auto image = std::make_unique<velmora::TransmitImage>();
  for (auto _ : state) {
    std::memcpy(image->data(), file.data(), file.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_LoadPlain9812(benchmark::State& state) { LoadBench(state, PlainFile()); }
void BM_MemcpyPlain9812(benchmark::State& state) { CopyBench(state, PlainFile()); }
void BM_LoadSealed1MiB(benchmark::State& state) { LoadBench(state, SealedFile()); }
void BM_MemcpySealed1MiB(benchmark::State& state) { CopyBench(state, SealedFile()); }

BENCHMARK(BM_LoadPlain9812)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyPlain9812)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSealed1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpySealed1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
