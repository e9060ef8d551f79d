// HashMap with String keys: filling a table from empty (every growth step
// included) and looking keys up, hits and misses. std::unordered_map over the
// same keys is measured alongside as a yardstick.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/base/hash_map.h"
#include "common/base/string.h"

namespace oxlen {
namespace {

// Keys shaped like column and header names: a common prefix and a number.
std::vector<String> keysOf(int64_t count, const char* prefix) {
    std::vector<String> keys;
    keys.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        keys.push_back(String(prefix) + String(i));
    }
    return keys;
}

// Arg: number of keys.
void BM_HashMapInsert(benchmark::State& state) {
    const std::vector<String> keys = keysOf(state.range(0), "column_");
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<HashMap<String, int32>> map = HashMap<String, int32>::create();
        int32 i = 0;
        for (const String& key : keys) {
            map->insert(std::make_pair(key, i++));
        }
        benchmark::DoNotOptimize(map->size());
    }
    allocs.report(state, static_cast<double>(keys.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashMapInsert)->Arg(100)->Arg(10000)->Arg(1000000);

// Args: number of keys, 1 to look up present keys, 0 absent ones.
void BM_HashMapFind(benchmark::State& state) {
    const std::vector<String> keys = keysOf(state.range(0), "column_");
    const std::vector<String> probes =
        state.range(1) != 0 ? keys : keysOf(state.range(0), "absent_");
    HashMap<String, int32> map;
    int32 i = 0;
    for (const String& key : keys) {
        map.insert(std::make_pair(key, i++));
    }
    bench::AllocationScope allocs;
    for (auto _ : state) {
        int64_t found = 0;
        for (const String& probe : probes) {
            found += map.count(probe);
        }
        benchmark::DoNotOptimize(found);
    }
    allocs.report(state, static_cast<double>(probes.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashMapFind)->ArgsProduct({{100, 10000, 1000000}, {1, 0}});

// The yardstick: std::unordered_map<std::string, int> over the same keys.
void BM_StdUnorderedMapInsert(benchmark::State& state) {
    const std::vector<String> keys = keysOf(state.range(0), "column_");
    for (auto _ : state) {
        std::unordered_map<std::string, int32> map;
        int32 i = 0;
        for (const String& key : keys) {
            map.emplace(key, i++);
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdUnorderedMapInsert)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_StdUnorderedMapFind(benchmark::State& state) {
    const std::vector<String> keys = keysOf(state.range(0), "column_");
    std::unordered_map<std::string, int32> map;
    int32 i = 0;
    for (const String& key : keys) {
        map.emplace(key, i++);
    }
    for (auto _ : state) {
        int64_t found = 0;
        for (const String& key : keys) {
            found += static_cast<int64_t>(map.count(key));
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdUnorderedMapFind)->Arg(100)->Arg(10000)->Arg(1000000);

} // namespace
} // namespace oxlen
