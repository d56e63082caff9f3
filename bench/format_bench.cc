// The formatting engine beside the platform's snprintf on a few formats typical of the system:
// a message with a number and a name, a padded hex dump line, a positional message text and a
// long literal that fills the buffer.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <zyn/format.h>

namespace {

constexpr int kSize = 256;

// A literal longer than the 128-byte buffer it is written into, so that the cut is measured too.
#define LONG_LITERAL                                                                    \
  "a long literal line that is written as it stands and cut at the end of the buffer, " \
  "the way file lists and configuration dumps fill their output buffers to the brim; "  \
  "it is longer than the buffer so that the cut is part of what is measured here....."

void BM_Message_Engine(benchmark::State& state) {
  char buf[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(STR_sprintf(nullptr, buf, kSize, "Error %d reading %s at offset %u",
                                         -32765, "collection/parts/00000001.ddd", 123456789u));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Message_Engine);

void BM_Message_Snprintf(benchmark::State& state) {
  char buf[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, kSize, "Error %d reading %s at offset %u", -32765,
                                           "collection/parts/00000001.ddd", 123456789u));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Message_Snprintf);

void BM_HexLine_Engine(benchmark::State& state) {
  char buf[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(STR_sprintf(nullptr, buf, kSize, "%08x: %04x %04x %04x %04x  %-8.8s",
                                         0x1f40u, 0xbeefu, 0x12u, 0xffffu, 0u, "abcdefghij"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HexLine_Engine);

void BM_HexLine_Snprintf(benchmark::State& state) {
  char buf[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, kSize, "%08x: %04x %04x %04x %04x  %-8.8s", 0x1f40u,
                                           0xbeefu, 0x12u, 0xffffu, 0u, "abcdefghij"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HexLine_Snprintf);

// snprintf has no positional form of its own that matches; the engine's is measured alone.
void BM_Positional_Engine(benchmark::State& state) {
  char buf[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(STR_sprintf(nullptr, buf, kSize,
                                         "Installing shared-library driver %$1s from %$2s (%$3d)",
                                         "KDBFIELD", "lib/linux64", 3));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Positional_Engine);

void BM_LongLiteral_Engine(benchmark::State& state) {
  char buf[128];
  int size = sizeof buf;
  benchmark::DoNotOptimize(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(STR_sprintf(nullptr, buf, size, LONG_LITERAL));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LongLiteral_Engine);

void BM_LongLiteral_Snprintf(benchmark::State& state) {
  char buf[128];
  // The size is hidden from the compiler, which would otherwise warn about the planned cut.
  size_t size = sizeof buf;
  benchmark::DoNotOptimize(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, size, LONG_LITERAL));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LongLiteral_Snprintf);

}  // namespace
