// The search for wallet password clauses, over the statements that once
// took seconds: one long line of clause openings that never end, and a long
// run of bars (read as the letters of PASSWORD and as blanks).
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/wallet/wallet_clause_scanner.h"

namespace oxlen {
namespace {

// Arg 0: 0 for openings, 1 for bars; arg 1: size in bytes.
std::string statementOf(const benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(1));
    if (state.range(0) == 1) return std::string(size, '|');
    std::string text;
    while (text.size() < size) text += "password ( '$qvwallet(x";
    return text;
}

void BM_ContainsWalletPasswordClause(benchmark::State& state) {
    const std::string statement = statementOf(state);
    bench::AllocationScope allocs;
    for (auto _ : state) {
        benchmark::DoNotOptimize(containsWalletPasswordClause(statement));
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(statement.size()));
}
BENCHMARK(BM_ContainsWalletPasswordClause)
    ->Args({0, 288 << 10})
    ->Args({0, 8 << 20})
    ->Args({1, 288 << 10})
    ->Args({1, 8 << 20});

} // namespace
} // namespace oxlen
