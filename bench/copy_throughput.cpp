// COPY OUT throughput: the session's COPY roads against a plain reader, each
// reading the test node's blast stream of the same rows in its own process
// and handing every row to the same writer (/dev/null, or a file).
//
//   copy_throughput reference <address> <raw port> [output file]
//   copy_throughput session <address> <port> <table>
//   copy_throughput rows <address> <port> <table>
//
// reference: the plainest reader of the stream: one 1 MiB receive buffer,
//            each CopyData body copied into the writer's block;
// session:   MuleInterface::getCopyData, each row copied into a CopyBuffer
//            of the caller's, then into the writer's block;
// rows:      MuleInterface::getCopyRows (the export's road), each row copied
//            from the inbound buffer into the writer's block.
//
// Prints one line: "<mode> rows=<n> bytes=<n> seconds=<s> maxrss_kb=<n>".
// The clock starts at the first data byte. bench/copy_throughput.sh runs the
// three alternately and reports medians.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mule/mule_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

// The writer all sides share: each row is copied into a 1 MiB block, and a
// full block goes out in one write(), as the plain reader of the issue does.
class Writer {
public:
    explicit Writer(const char* path = "/dev/null")
        : block_(kBlock), fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
        if (fd_ < 0) {
            std::perror(path);
            std::exit(1);
        }
    }
    ~Writer() {
        flush();
        ::close(fd_);
    }
    void write(const char* data, size_t n) {
        if (n > kBlock - used_) {
            flush();
            if (n > kBlock) {
                out(data, n);
                count(n);
                return;
            }
        }
        std::memcpy(block_.data() + used_, data, n);
        used_ += n;
        count(n);
    }
    // Writes what the block holds.
    void finish() { flush(); }
    uint64_t bytes_ = 0;
    uint64_t rows_ = 0;

private:
    static constexpr size_t kBlock = 1 << 20;
    void count(size_t n) {
        bytes_ += n;
        ++rows_;
    }
    void flush() {
        out(block_.data(), used_);
        used_ = 0;
    }
    void out(const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_, data, n);
            if (w <= 0) {
                std::perror("write");
                std::exit(1);
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
    }
    std::vector<char> block_;
    size_t used_ = 0;
    int fd_;
};

long maxRssKb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void report(const char* mode, const Writer& writer, Clock::time_point start) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s rows=%llu bytes=%llu seconds=%.4f maxrss_kb=%ld\n", mode,
                static_cast<unsigned long long>(writer.rows_),
                static_cast<unsigned long long>(writer.bytes_), seconds, maxRssKb());
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The reference: read through a 1 MiB buffer, frame, hand each body over.
int reference(const char* address, int port, const char* path) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
    if (::send(sock, "Z", 1, 0) != 1) return 1;
    std::vector<unsigned char> buf(1 << 20);
    size_t begin = 0, end = 0;
    Clock::time_point start;
    bool started = false, done = false;
    {
        Writer writer(path);
        while (!done) {
            // The partial message at the end moves to the front; a message
            // larger than the buffer grows it.
            std::memmove(buf.data(), buf.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            if (end >= 5) {
                const size_t need = 1 + size_t(be32(buf.data() + 1));
                if (need > buf.size()) buf.resize(need);
            }
            ssize_t n = ::recv(sock, buf.data() + end, buf.size() - end, 0);
            if (n <= 0) break;
            if (!started) {
                start = Clock::now();
                started = true;
            }
            end += static_cast<size_t>(n);
            while (end - begin >= 5) {
                uint32_t length = be32(buf.data() + begin + 1);
                if (end - begin < 1 + size_t(length)) break;
                char type = static_cast<char>(buf[begin]);
                if (type == 'd')
                    writer.write(reinterpret_cast<char*>(buf.data()) + begin + 5, length - 4);
                if (type == 'C') done = true;
                begin += 1 + size_t(length);
            }
        }
        ::close(sock);
        writer.finish();
        report("reference", writer, start);
    }
    return 0;
}

// Logs in and starts the COPY; null on failure.
oxlen::Ptr<oxlen::mule::MuleInterface> startCopy(const char* address, int port, const char* table) {
    using oxlen::mule::MuleInterface;
    oxlen::Ptr<MuleInterface> session = MuleInterface::create(
        address, static_cast<oxlen::uint16>(port), nullptr, nullptr, false, nullptr);
    if (MuleInterface::hasError(session->authenticate("oxlen_test", "exporter", "exporter-pass"))) {
        return nullptr;
    }
    std::string statement = std::string("COPY ") + table + " TO STDOUT";
    if (MuleInterface::hasError(session->execute(statement.c_str()))) return nullptr;
    return session;
}

int session(const char* address, int port, const char* table) {
    oxlen::Ptr<oxlen::mule::MuleInterface> session = startCopy(address, port, table);
    if (!session) return 1;
    oxlen::Ptr<oxlen::mule::CopyBuffer> buffer = oxlen::mule::CopyBuffer::create();
    int32_t n;
    {
        Writer writer;
        Clock::time_point start = Clock::now();
        while ((n = session->getCopyData(buffer)) > 0) {
            writer.write(reinterpret_cast<const char*>(buffer->data()), static_cast<size_t>(n));
        }
        writer.finish();
        report("session", writer, start);
    }
    session->fetch(0);
    session->disconnect();
    return n == -1 ? 0 : 1;
}

struct WriterSink {
    Writer& writer;
    bool row(const uint8_t* data, uint32_t n) noexcept {
        writer.write(reinterpret_cast<const char*>(data), n);
        return true;
    }
};

int rows(const char* address, int port, const char* table) {
    oxlen::Ptr<oxlen::mule::MuleInterface> session = startCopy(address, port, table);
    if (!session) return 1;
    int32_t n;
    {
        Writer writer;
        WriterSink sink{writer};
        Clock::time_point start = Clock::now();
        while ((n = session->getCopyRows(sink)) > 0) {}
        writer.finish();
        report("rows", writer, start);
    }
    session->fetch(0);
    session->disconnect();
    return n == -1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "reference") == 0) {
        return reference(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "/dev/null");
    }
    if (argc == 5 && std::strcmp(argv[1], "session") == 0) {
        return session(argv[2], std::atoi(argv[3]), argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "rows") == 0) {
        return rows(argv[2], std::atoi(argv[3]), argv[4]);
    }
    std::fprintf(stderr,
                 "usage: copy_throughput reference <address> <raw port> [output file]\n"
                 "       copy_throughput session|rows <address> <port> <table>\n");
    return 2;
}
