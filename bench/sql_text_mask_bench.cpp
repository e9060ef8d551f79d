// The SQL text mask over 1 MiB texts of the shapes that once took minutes or
// a hundred bytes of memory per byte (literals and comments that open again
// and again, literals nested in literals), beside a plain text and one whose
// word stands at the very end, against the plainest program for the same
// bytes: a copy of the text, which is what a text shown whole costs anyway.
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/wallet/sql_text_mask.h"

namespace oxlen {
namespace {

const std::size_t kSize = 1 << 20;

std::string repeated(const std::string& piece, std::size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) text += piece;
    return text;
}

// Arg: 0 plain words, 1 'a'-- repeated, 2 U&'a'/* repeated, 3 literals in
// dollar-quoted literals seven deep, 4 plain words and the word at the end,
// 5 URI openings with none of the "/", blank or "@" that end one, 6 a wallet
// reference's prefix one byte short repeated, 7 "passwor" repeated.
std::string textOf(const benchmark::State& state) {
    switch (state.range(0)) {
        case 1: return repeated("'a'--", kSize);
        case 2: return repeated("U&'a'/*", kSize);
        case 3:
            return "SELECT $a$$b$$c$$d$$e$$f$$g$" + repeated("'x', ", kSize) +
                   "$g$$f$$e$$d$$c$$b$$a$";
        case 4: return repeated("abcde ", kSize) + "password";
        case 5: return repeated("a://b:", kSize);
        case 6: return repeated("$qvwallet ", kSize);
        case 7: return repeated("passwor ", kSize);
        default: return repeated("abcde ", kSize);
    }
}

void BM_MaskSqlText(benchmark::State& state) {
    const std::string text = textOf(state);
    bench::AllocationScope allocs;
    for (auto _ : state) {
        benchmark::DoNotOptimize(maskSqlText(text));
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MaskSqlText)->DenseRange(0, 7);

// The reference: the same bytes copied into a buffer of their size.
void BM_CopyReference(benchmark::State& state) {
    const std::string text = textOf(state);
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&copy[0], text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CopyReference)->DenseRange(0, 7);

} // namespace
} // namespace oxlen
