// COPY OUT throughput: the session's COPY path against a reference reader,
// each reading the test node's blast stream of the same rows in its own
// process and handing every row to the same writer (/dev/null, or a file).
//
//   copy_throughput reference <address> <raw port> [output file]
//   copy_throughput session <address> <port> <table>
//
// Prints one line: "<mode> rows=<n> bytes=<n> seconds=<s> maxrss_kb=<n>".
// The clock starts at the first data byte. bench/copy_throughput.sh runs the
// two alternately and reports medians.
#include <arpa/inet.h>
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

// The writer both sides share: each row goes to /dev/null (or the file the
// end-to-end benchmark names) through stdio with a 1 MiB buffer. The buffer is
// our own: given no buffer, glibc ignores the size and takes the file's block
// size (4 KiB on a tmpfs), one write per 4 KiB.
class Writer {
public:
    explicit Writer(const char* path = "/dev/null")
        : buffer_(1 << 20), out_(std::fopen(path, "wb")) {
        if (out_ == nullptr) {
            std::perror(path);
            std::exit(1);
        }
        std::setvbuf(out_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~Writer() { std::fclose(out_); }
    void write(const char* data, size_t n) {
        std::fwrite(data, 1, n, out_);
        bytes_ += n;
        ++rows_;
    }
    uint64_t bytes_ = 0;
    uint64_t rows_ = 0;

private:
    std::vector<char> buffer_;
    FILE* out_;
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
    Writer writer(path);
    Clock::time_point start;
    bool started = false, done = false;
    while (!done) {
        if (begin > 0 && end - begin < 5 + 1024) {
            std::memmove(buf.data(), buf.data() + begin, end - begin);
            end -= begin;
            begin = 0;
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
            if (end - begin < 1 + length) {
                if (1 + length > buf.size()) buf.resize(1 + length);
                break;
            }
            char type = static_cast<char>(buf[begin]);
            if (type == 'd')
                writer.write(reinterpret_cast<char*>(buf.data()) + begin + 5, length - 4);
            if (type == 'C') done = true;
            begin += 1 + length;
        }
    }
    ::close(sock);
    report("reference", writer, start);
    return 0;
}

int session(const char* address, int port, const char* table) {
    using oxlen::mule::MuleInterface;
    oxlen::Ptr<MuleInterface> session = MuleInterface::create(
        address, static_cast<oxlen::uint16>(port), nullptr, nullptr, false, nullptr);
    if (MuleInterface::hasError(session->authenticate("oxlen_test", "exporter", "exporter-pass"))) {
        return 1;
    }
    std::string statement = std::string("COPY ") + table + " TO STDOUT";
    if (MuleInterface::hasError(session->execute(statement.c_str()))) return 1;
    Writer writer;
    oxlen::Ptr<oxlen::mule::CopyBuffer> buffer = oxlen::mule::CopyBuffer::create();
    Clock::time_point start = Clock::now();
    int32_t n;
    while ((n = session->getCopyData(buffer)) > 0) {
        writer.write(reinterpret_cast<const char*>(buffer->data()), static_cast<size_t>(n));
    }
    report("session", writer, start);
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
    std::fprintf(stderr,
                 "usage: copy_throughput reference <address> <raw port> [output file]\n"
                 "       copy_throughput session <address> <port> <table>\n");
    return 2;
}
