// Consuming a COPY-like stream: messages of one type byte, a big-endian
// length that counts itself, and a body, sent without pause by a writer
// thread over a socketpair. Reports the bytes per second the reading side
// takes in.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_connection.h"

namespace oxlen {
namespace {

constexpr int64_t kMessagesPerIteration = 10000;

// One 'd' message with `bodySize` body bytes.
void appendMessage(std::vector<uint8_t>* out, uint32_t bodySize) {
    const uint32_t length = bodySize + 4;
    out->push_back('d');
    out->push_back(static_cast<uint8_t>(length >> 24));
    out->push_back(static_cast<uint8_t>(length >> 16));
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->push_back(static_cast<uint8_t>(length));
    for (uint32_t i = 0; i < bodySize; ++i) {
        out->push_back(static_cast<uint8_t>(i));
    }
}

// A socketpair whose one end a thread feeds with whole messages, over and
// over, until the reading end is closed.
class MessageStream {
public:
    explicit MessageStream(uint32_t bodySize) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            std::abort();
        }
        readEnd_ = net::SocketHandle::adopt(fds[0]);
        writeFd_ = fds[1];
        // About 1 MiB of whole messages, sent in one piece each round.
        std::vector<uint8_t> chunk;
        while (chunk.size() < (1u << 20)) {
            appendMessage(&chunk, bodySize);
        }
        writer_ = std::thread([this, chunk]() {
            for (;;) {
                size_t at = 0;
                while (at < chunk.size()) {
                    const ssize_t n =
                        ::send(writeFd_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        return; // the reader has gone
                    }
                    at += static_cast<size_t>(n);
                }
            }
        });
    }

    ~MessageStream() {
        readEnd_->close();
        writer_.join();
        ::close(writeFd_);
    }

    const Ptr<net::SocketHandle>& readEnd() const { return readEnd_; }

private:
    Ptr<net::SocketHandle> readEnd_;
    int writeFd_ = -1;
    std::thread writer_;
};

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The ceiling: plain receives of 1 MiB into a buffer, the same bytes per
// iteration as the readers below take, no message looked at. Arg: body size.
void BM_SocketRecvBaseline(benchmark::State& state) {
    const uint32_t bodySize = static_cast<uint32_t>(state.range(0));
    MessageStream stream(bodySize);
    std::vector<uint8_t> buffer(1u << 20);
    const int64_t perIteration = kMessagesPerIteration * (5 + static_cast<int64_t>(bodySize));
    for (auto _ : state) {
        int64_t got = 0;
        while (got < perIteration) {
            const ssize_t n = stream.readEnd()->recv(buffer.data(), buffer.size());
            if (n <= 0) {
                state.SkipWithError("stream ended");
                return;
            }
            got += n;
        }
    }
    state.SetBytesProcessed(state.iterations() * perIteration);
}
BENCHMARK(BM_SocketRecvBaseline)->Arg(100)->Arg(8000)->UseRealTime();

// Each message looked at in place in the reader's buffer: require the header,
// require the body, consume. Arg: body size.
void BM_InboundReaderViews(benchmark::State& state) {
    const uint32_t bodySize = static_cast<uint32_t>(state.range(0));
    MessageStream stream(bodySize);
    Ptr<net::InboundReader> reader = net::InboundReader::create(stream.readEnd());
    uint64_t checksum = 0;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        for (int64_t i = 0; i < kMessagesPerIteration; ++i) {
            if (reader->require(5) != 5) {
                state.SkipWithError("stream ended");
                return;
            }
            const int64_t total = 1 + static_cast<int64_t>(bigEndian32(reader->data() + 1));
            if (reader->require(total) != total) {
                state.SkipWithError("stream ended");
                return;
            }
            checksum += reader->data()[total - 1];
            reader->consume(total);
        }
    }
    benchmark::DoNotOptimize(checksum);
    allocs.report(state, kMessagesPerIteration);
    state.SetItemsProcessed(state.iterations() * kMessagesPerIteration);
    state.SetBytesProcessed(state.iterations() * kMessagesPerIteration *
                            (5 + static_cast<int64_t>(bodySize)));
}
BENCHMARK(BM_InboundReaderViews)->Arg(100)->Arg(8000)->UseRealTime();

// Each message copied out whole through SyncConnection, as a COPY reader
// that hands rows on does: peekMessageHeader, then readExact of header and
// body into a row buffer. Arg: body size.
void BM_SyncConnectionReadMessages(benchmark::State& state) {
    const uint32_t bodySize = static_cast<uint32_t>(state.range(0));
    MessageStream stream(bodySize);
    SyncConnection connection(net::InboundReader::create(stream.readEnd()));
    std::vector<uint8_t> row(5 + static_cast<size_t>(bodySize));
    uint64_t checksum = 0;
    bench::AllocationScope allocs;
    for (auto _ : state) {
        for (int64_t i = 0; i < kMessagesPerIteration; ++i) {
            const int32_t body = connection.peekMessageHeader();
            if (body != static_cast<int32_t>(bodySize)) {
                state.SkipWithError("stream out of step");
                return;
            }
            connection.readExact(row.data(), 5 + static_cast<uint64_t>(body));
            checksum += row[4 + static_cast<size_t>(body)];
        }
    }
    benchmark::DoNotOptimize(checksum);
    allocs.report(state, kMessagesPerIteration);
    state.SetItemsProcessed(state.iterations() * kMessagesPerIteration);
    state.SetBytesProcessed(state.iterations() * kMessagesPerIteration *
                            (5 + static_cast<int64_t>(bodySize)));
}
BENCHMARK(BM_SyncConnectionReadMessages)->Arg(100)->Arg(8000)->UseRealTime();

} // namespace
} // namespace oxlen
