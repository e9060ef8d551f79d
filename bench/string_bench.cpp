// String's binary form (0xFC, 0x01, big-endian length, bytes, 0xFD) written
// to and read from the standard library's string streams.
#include <cstdint>
#include <sstream>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/base/string.h"

namespace oxlen {
namespace {

String textOf(int64_t size) {
    String s;
    for (int64_t i = 0; i < size; ++i) {
        s.push_back(static_cast<char>('a' + i % 26));
    }
    return s;
}

// Arg: text size in bytes.
void BM_StringWriteBinary(benchmark::State& state) {
    const String text = textOf(state.range(0));
    std::ostringstream os;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        os.str(std::string());
        text.writeBinary(os);
        benchmark::DoNotOptimize(os.tellp());
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringWriteBinary)->Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Arg: text size in bytes. The stream is rewound, not rebuilt, each time.
void BM_StringReadBinary(benchmark::State& state) {
    std::ostringstream os;
    textOf(state.range(0)).writeBinary(os);
    std::istringstream is(os.str());
    String text;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        is.clear();
        is.seekg(0);
        text.read(is);
        benchmark::DoNotOptimize(text.data());
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringReadBinary)->Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace
} // namespace oxlen
