// Counts heap allocations made through operator new in a benchmark program,
// so that a benchmark can report allocations per operation beside its time.
// Linking alloc_counter.cpp replaces the global operator new and delete of the
// program; the counter is a relaxed atomic, cheap enough not to distort the
// timings it sits beside.
#ifndef OXLEN_BENCH_ALLOC_COUNTER_H
#define OXLEN_BENCH_ALLOC_COUNTER_H

#include <cstdint>

#include <benchmark/benchmark.h>

namespace oxlen {
namespace bench {

// Allocations made by operator new since the program started.
std::uint64_t allocationCount();

// Measures the allocations of one benchmark run: construct it before the
// timing loop and call report() after it, which sets the counter "allocs/op"
// (allocations divided by iterations * itemsPerIteration).
class AllocationScope {
public:
    AllocationScope() : start_(allocationCount()) {}

    void report(benchmark::State& state, double itemsPerIteration = 1) const {
        const double allocs = static_cast<double>(allocationCount() - start_);
        const double ops = static_cast<double>(state.iterations()) * itemsPerIteration;
        state.counters["allocs/op"] = ops > 0 ? allocs / ops : 0;
    }

private:
    std::uint64_t start_;
};

} // namespace bench
} // namespace oxlen

#endif // OXLEN_BENCH_ALLOC_COUNTER_H
