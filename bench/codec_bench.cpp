// The message codec on its hottest path: every RPC encodes a request header
// and decodes a response header. Measured the way the RPC client does it
// (new body buffer, blob byte, back-patched length words; decoding from a
// sub-buffer of the received body), plus the codec primitives in bulk.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/base/buffer.h"
#include "common/base/iobuffer.h"
#include "common/base/string.h"
#include "common/networking/cpp/rpc_headers.h"
#include "common/networking/message_codec.h"
#include "common/networking/protocol_message.h"

namespace oxlen {
namespace net {
namespace {

const char kBlobByte = 0x01;

Ptr<RpcRequestHeader> requestHeader() {
    Ptr<RpcRequestHeader> header = RpcRequestHeader::create();
    header->rpcIdIs(123456789);
    header->requestSizeIs(4096);
    header->payloadSizeIs(1 << 20);
    header->methodTagIs(7);
    return header;
}

// A response header; with `reasonLength` > 0 it carries an error reason of
// that many bytes.
Ptr<RpcResponseHeader> responseHeader(int32 reasonLength) {
    Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    header->rpcIdIs(123456789);
    header->statusIs(0);
    header->appStatusIs(0);
    header->responseSizeIs(4096);
    header->payloadSizeIs(0);
    if (reasonLength > 0) {
        header->errorReasonIs(String(static_cast<uint32>(reasonLength), 'e'));
    }
    return header;
}

// The encoded blob (format byte and message) of a header.
String blobOf(const ProtocolMessage& header) {
    String blob;
    MessageOutputBuffer out(&blob);
    out.append(&kBlobByte, 1);
    header.serialize(out);
    return blob;
}

// A buffer holding `bytes`, cut into slices of at most `sliceSize` bytes,
// each over a block of its own (0: one slice).
Ptr<IOBuffer> bufferOf(const String& bytes, int32 sliceSize) {
    Ptr<IOBuffer> buf(new IOBuffer());
    const int32 total = static_cast<int32>(bytes.size());
    const int32 step = sliceSize > 0 ? sliceSize : total;
    for (int32 at = 0; at < total; at += step) {
        const int32 n = total - at < step ? total - at : step;
        Ptr<FixedBuffer> block(new FixedBuffer(static_cast<uint64>(n)));
        std::memcpy(block->data(), bytes.data() + at, static_cast<size_t>(n));
        buf->insert(buf->size(), block, 0);
    }
    return buf;
}

// A request body's head as the RPC client builds it: a fresh buffer, a
// four-byte length word, the blob, the length word back-patched.
void BM_RpcRequestHeaderEncode(benchmark::State& state) {
    const Ptr<RpcRequestHeader> header = requestHeader();
    const uint8 zeros[4] = {0, 0, 0, 0};
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> body(new IOBuffer());
        body->insert(0, zeros, 4);
        {
            MessageOutputBuffer out(body);
            out.append(&kBlobByte, 1);
            header->serialize(out);
        }
        const uint32 n = static_cast<uint32>(body->size() - 4);
        const uint8 length[4] = {static_cast<uint8>(n >> 24), static_cast<uint8>(n >> 16),
                                 static_cast<uint8>(n >> 8), static_cast<uint8>(n)};
        body->replace(0, length, 4);
        benchmark::DoNotOptimize(body->size());
    }
    allocs.report(state);
}
BENCHMARK(BM_RpcRequestHeaderEncode);

// The same header encoded into a String kept from call to call (the form a
// message copy uses).
void BM_RpcRequestHeaderEncodeToString(benchmark::State& state) {
    const Ptr<RpcRequestHeader> header = requestHeader();
    String text;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        text.clear();
        MessageOutputBuffer out(&text);
        out.append(&kBlobByte, 1);
        header->serialize(out);
        benchmark::DoNotOptimize(text.data());
    }
    allocs.report(state);
}
BENCHMARK(BM_RpcRequestHeaderEncodeToString);

// Decoding a response header the way the RPC client does: deSerialize of a
// sub-buffer of the received body. Args: error reason length (0: absent),
// slice size of the received body (0: one slice; 7: nearly every value
// spans two slices).
void BM_RpcResponseHeaderDecode(benchmark::State& state) {
    const String blob = blobOf(*responseHeader(static_cast<int32>(state.range(0))));
    const Ptr<IOBuffer> body = bufferOf(blob, static_cast<int32>(state.range(1)));
    const Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    bench::AllocationScope allocs;
    for (auto _ : state) {
        const int32 consumed = header->deSerialize(body->subBuffer(0, body->size()));
        benchmark::DoNotOptimize(consumed);
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob.size()));
}
BENCHMARK(BM_RpcResponseHeaderDecode)->ArgsProduct({{0, 64}, {0, 7}});

// The same decode from a flat byte range (no IOBuffer, no cursor).
void BM_RpcResponseHeaderDecodeFlat(benchmark::State& state) {
    const String blob = blobOf(*responseHeader(static_cast<int32>(state.range(0))));
    const Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    bench::AllocationScope allocs;
    for (auto _ : state) {
        MessageInputBuffer in(blob.data(), static_cast<int32>(blob.size()));
        const int32 consumed = header->deSerializeInternal(in, true);
        benchmark::DoNotOptimize(consumed);
    }
    allocs.report(state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob.size()));
}
BENCHMARK(BM_RpcResponseHeaderDecodeFlat)->Arg(0)->Arg(64);

// A decoder reading straight from a received body whose first slice ends
// inside the header (a body that came in two receives), the rest of the body
// being one large slice. The read of the value that spans the boundary copies
// into the input's scratch String. Arg: the size of that second slice.
void BM_DecodeAcrossIntoLargeSlice(benchmark::State& state) {
    const String blob = blobOf(*responseHeader(0));
    String bytes = blob;
    bytes.append(static_cast<size_t>(state.range(0)), 'p');
    // Cut 3 bytes into the rpcId value: blob byte, body length, tag, prefix.
    const int32 cut = 1 + 4 + 2 + 4 + 3;
    Ptr<IOBuffer> body = bufferOf(String(bytes, 0, static_cast<uint32>(cut)), 0);
    body->append(
        bufferOf(String(bytes, static_cast<uint32>(cut), static_cast<uint32>(bytes.size())), 0));
    const Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    bench::AllocationScope allocs;
    for (auto _ : state) {
        MessageInputBuffer in(Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(body)));
        const int32 consumed = header->deSerializeInternal(in, false);
        benchmark::DoNotOptimize(consumed);
    }
    allocs.report(state);
}
BENCHMARK(BM_DecodeAcrossIntoLargeSlice)->Arg(64)->Arg(64 << 10)->Arg(1 << 20);

// The primitives in bulk: 4096 length-prefixed int64 values encoded into a
// fresh IOBuffer, then decoded from it.
constexpr int32 kValues = 4096;

void BM_SerializeInt64Prefixed(benchmark::State& state) {
    bench::AllocationScope allocs;
    for (auto _ : state) {
        Ptr<IOBuffer> buf(new IOBuffer());
        MessageOutputBuffer out(buf);
        for (int32 i = 0; i < kValues; ++i) {
            codec::serializeBasicType<int64>(static_cast<int64>(i) * 7919, true, out);
        }
        benchmark::DoNotOptimize(buf->size());
    }
    allocs.report(state, kValues);
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SerializeInt64Prefixed);

void BM_ParseInt64Prefixed(benchmark::State& state) {
    Ptr<IOBuffer> buf(new IOBuffer());
    {
        MessageOutputBuffer out(buf);
        for (int32 i = 0; i < kValues; ++i) {
            codec::serializeBasicType<int64>(static_cast<int64>(i) * 7919, true, out);
        }
    }
    bench::AllocationScope allocs;
    for (auto _ : state) {
        MessageInputBuffer in(Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buf)));
        int64 sum = 0;
        for (int32 i = 0; i < kValues; ++i) {
            int64 v = 0;
            codec::parseBasicType<int64>(in, &v, true);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    allocs.report(state, kValues);
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ParseInt64Prefixed);

} // namespace
} // namespace net
} // namespace oxlen
