// IOBuffer and its read cursor: the costs every encoded message, RPC body and
// fetched row block pays on the way in and out.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/base/buffer.h"
#include "common/base/iobuffer.h"
#include "common/base/string.h"

namespace oxlen {
namespace {

// A buffer of `slices` slices of `sliceSize` bytes each, every slice over a
// block of its own (as a buffer assembled from received blocks looks).
Ptr<IOBuffer> slicedBuffer(int32 slices, int32 sliceSize) {
    Ptr<IOBuffer> buf(new IOBuffer());
    for (int32 i = 0; i < slices; ++i) {
        Ptr<FixedBuffer> block(new FixedBuffer(static_cast<uint64>(sliceSize)));
        std::memset(block->data(), i & 0xff, static_cast<size_t>(sliceSize));
        buf->insert(buf->size(), block, 0);
    }
    return buf;
}

// Encoding many small values: one insert at the end per value, as the codec
// primitives do. Arg: the value's width in bytes.
void BM_AppendSmallValues(benchmark::State& state) {
    const int32 width = static_cast<int32>(state.range(0));
    constexpr int32 kValues = 16384;
    const uint64 value = 0x0102030405060708ULL;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> buf(new IOBuffer());
        for (int32 i = 0; i < kValues; ++i) {
            buf->insert(buf->size(), &value, width);
        }
        benchmark::DoNotOptimize(buf->size());
    }
    allocs.report(state, kValues);
    state.SetItemsProcessed(state.iterations() * kValues);
    state.SetBytesProcessed(state.iterations() * kValues * width);
}
BENCHMARK(BM_AppendSmallValues)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

// Copying large blocks in at the end (a body or a row block that arrives as
// bytes rather than as an object). Arg: the block size.
void BM_AppendLargeBlocks(benchmark::State& state) {
    const int32 blockSize = static_cast<int32>(state.range(0));
    constexpr int32 kBlocks = 16;
    const std::vector<char> block(static_cast<size_t>(blockSize), 'x');
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> buf(new IOBuffer());
        for (int32 i = 0; i < kBlocks; ++i) {
            buf->insert(buf->size(), block.data(), blockSize);
        }
        benchmark::DoNotOptimize(buf->size());
    }
    allocs.report(state, kBlocks);
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(blockSize));
}
BENCHMARK(BM_AppendLargeBlocks)->Arg(64 << 10)->Arg(1 << 20);

// Joining buffers: append shares the slices, so the cost follows the slice
// count, not the bytes. Arg: slices of the appended buffer (4 KiB each).
void BM_AppendShared(benchmark::State& state) {
    const Ptr<IOBuffer> source = slicedBuffer(static_cast<int32>(state.range(0)), 4096);
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> buf(new IOBuffer());
        buf->append(source);
        benchmark::DoNotOptimize(buf->size());
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * source->size());
}
BENCHMARK(BM_AppendShared)->Arg(1)->Arg(16)->Arg(256);

// Cutting 100 bytes out of a buffer of 4 KiB slices, near the front or in the
// middle (where the slice search walks farthest). Args: slice count, cut
// position (0 front, 1 middle).
void BM_SubBuffer(benchmark::State& state) {
    const int32 slices = static_cast<int32>(state.range(0));
    const Ptr<IOBuffer> buf = slicedBuffer(slices, 4096);
    const int32 start = state.range(1) == 0 ? 10 : buf->size() / 2 - 50;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> part = buf->subBuffer(start, 100);
        benchmark::DoNotOptimize(part->size());
    }
    allocs.report(state);
}
BENCHMARK(BM_SubBuffer)->ArgsProduct({{16, 256, 4096}, {0, 1}});

// Reading fixed-width values that lie inside one slice, as the codec's input
// does: data(len, scratch), decode, incrOffset(len). One 1 MiB slice. Arg:
// the value's width.
void BM_AccessorReadInSlice(benchmark::State& state) {
    const int32 width = static_cast<int32>(state.range(0));
    const Ptr<IOBuffer> buf = slicedBuffer(1, 1 << 20);
    const int32 values = buf->size() / width;
    String scratch;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer::Accessor> cursor(new IOBuffer::Accessor(buf));
        uint64 sum = 0;
        for (int32 i = 0; i < values; ++i) {
            uint64 v = 0;
            std::memcpy(&v, cursor->data(width, &scratch), static_cast<size_t>(width));
            sum += v;
            cursor->incrOffset(width);
        }
        benchmark::DoNotOptimize(sum);
    }
    allocs.report(state, values);
    state.SetItemsProcessed(state.iterations() * values);
    state.SetBytesProcessed(state.iterations() * values * width);
}
BENCHMARK(BM_AccessorReadInSlice)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

// One value read across every slice boundary of a 1 MiB buffer: the cursor
// stands width/2 bytes before the boundary (1 byte for width 2...), so the
// value is split between two slices and has to be copied. Args: the value's
// width, the slice size. The time per read shows what such a copy costs
// and whether it depends on the slice size.
void BM_AccessorReadAcrossSlices(benchmark::State& state) {
    const int32 width = static_cast<int32>(state.range(0));
    const int32 sliceSize = static_cast<int32>(state.range(1));
    const int32 slices = (1 << 20) / sliceSize;
    const Ptr<IOBuffer> buf = slicedBuffer(slices, sliceSize);
    const int32 reads = slices - 1;
    String scratch;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer::Accessor> cursor(new IOBuffer::Accessor(buf));
        cursor->incrOffset(sliceSize - width / 2);
        uint64 sum = 0;
        for (int32 i = 0; i < reads; ++i) {
            uint64 v = 0;
            std::memcpy(&v, cursor->data(width, &scratch), static_cast<size_t>(width));
            sum += v;
            cursor->incrOffset(sliceSize);
        }
        benchmark::DoNotOptimize(sum);
    }
    allocs.report(state, reads);
    state.SetItemsProcessed(state.iterations() * reads);
    state.counters["scratch_bytes"] = static_cast<double>(scratch.size());
}
BENCHMARK(BM_AccessorReadAcrossSlices)->ArgsProduct({{2, 4, 8}, {16, 4096, 64 << 10}});

// Back-patching a 4-byte length word in a slice that no one else holds: a
// write in place. Arg: the size of the block behind the slice.
void BM_ReplaceInPlace(benchmark::State& state) {
    const Ptr<IOBuffer> buf = slicedBuffer(1, static_cast<int32>(state.range(0)));
    const int32 word = 0x01020304;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        buf->replace(0, &word, 4);
        benchmark::ClobberMemory();
    }
    allocs.report(state);
}
BENCHMARK(BM_ReplaceInPlace)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20);

// The same write while another buffer shares the slice (clone, then replace):
// copy on write gives the slice a private block of the old block's size and
// copies the slice's bytes into it. Arg: the block size (the slice covers it
// all).
void BM_ReplaceShared(benchmark::State& state) {
    const int32 blockSize = static_cast<int32>(state.range(0));
    const Ptr<IOBuffer> buf = slicedBuffer(1, blockSize);
    const int32 word = 0x01020304;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> other = buf->clone();
        buf->replace(0, &word, 4);
        benchmark::DoNotOptimize(other->size());
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blockSize));
}
BENCHMARK(BM_ReplaceShared)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20);

} // namespace
} // namespace oxlen
