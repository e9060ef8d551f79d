// A KDC that answers late: a relay on 127.0.0.1 (UDP and TCP on one port)
// in front of a real KDC. Each request goes on to the KDC at once, and the
// KDC's answer is held back until the test says the moment has come (a
// condition, never a time); from then on every answer, held or new, goes
// back at once. So a test can make a login run out of time while its
// request is pending and let the answer arrive after it has been given up
// on, whatever the machine's speed.
//
// The condition is asked from the relay's threads, one at a time, about
// every 10 ms while an answer waits; once true it is not asked again. The
// relay's threads end when it is destroyed; answers still held then are
// dropped.
#ifndef OXLEN_TESTS_SSO_LATE_KDC_H
#define OXLEN_TESTS_SSO_LATE_KDC_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/networking/loopback_test_util.h"
#include "tests/sso/kdc_port.h"

namespace oxlen {
namespace test {

class LateKdc {
public:
    // Relays to the KDC on 127.0.0.1:`kdcPort` (UDP and TCP); answers are
    // held until `due` returns true. ok() is false when the sockets could
    // not be made.
    LateKdc(uint16_t kdcPort, std::function<bool()> due) : due_(std::move(due)) {
        kdc_.sin_family = AF_INET;
        kdc_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        kdc_.sin_port = htons(kdcPort);
        if (!listen()) return;
        threads_.emplace_back([this]() { serveUdp(); });
        threads_.emplace_back([this]() { serveTcp(); });
        ok_ = true;
    }
    ~LateKdc() {
        stopping_ = true;
        // Request threads are only added by the two serving threads, so
        // their lists are complete once those have ended.
        for (std::thread& t : threads_) t.join();
        for (std::thread& t : udpRequests_) t.join();
        for (std::thread& t : tcpRequests_) t.join();
        if (udp_ >= 0) ::close(udp_);
        if (tcp_ >= 0) ::close(tcp_);
    }
    LateKdc(const LateKdc&) = delete;
    LateKdc& operator=(const LateKdc&) = delete;

    bool ok() const { return ok_; }
    // "127.0.0.1:<port>", for the KDC line of a krb5.conf.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Answers that came from the KDC before the moment and were held back.
    int heldAnswers() const { return held_; }

private:
    static constexpr int kPollMsecs = 50;
    // Only a guard: the KDC on loopback answers at once.
    static constexpr std::chrono::seconds kKdcGuard{60};

    // A TCP listener and a UDP socket on one free port.
    bool listen() { return bindLoopbackKdcPort(tcp_, udp_, port_); }

    // True when `fd` is readable; false when the relay stops first, or when
    // `guard` (if any) runs out.
    bool readable(int fd, std::chrono::seconds guard = std::chrono::seconds(0)) {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMsecs) > 0) return true;
            if (guard.count() > 0 && std::chrono::steady_clock::now() > end) return false;
        }
        return false;
    }

    // Waits for the moment; false when the relay stops first.
    bool awaitDue() {
        bool waited = false;
        while (!stopping_) {
            {
                std::lock_guard<std::mutex> lock(dueMutex_);
                if (!released_) released_ = due_();
                if (released_) {
                    if (waited) ++held_;
                    return true;
                }
            }
            waited = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool readExactly(int fd, char* data, size_t n) {
        while (n > 0) {
            if (!readable(fd)) return false;
            const ssize_t got = ::recv(fd, data, n, 0);
            if (got <= 0) return false;
            data += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    // One Kerberos TCP message: a 4-byte big-endian length, then the bytes.
    bool readMessage(int fd, std::string& message, std::chrono::seconds guard) {
        if (guard.count() > 0 && !readable(fd, guard)) return false;
        char header[4];
        if (!readExactly(fd, header, sizeof(header))) return false;
        const uint32_t length = (uint32_t(uint8_t(header[0])) << 24) |
                                (uint32_t(uint8_t(header[1])) << 16) |
                                (uint32_t(uint8_t(header[2])) << 8) | uint32_t(uint8_t(header[3]));
        if (length > (1u << 20)) return false;
        message.assign(header, sizeof(header));
        message.resize(sizeof(header) + length);
        return readExactly(fd, &message[sizeof(header)], length);
    }

    void serveUdp() {
        while (readable(udp_)) {
            char buffer[65536];
            sockaddr_in client{};
            socklen_t length = sizeof(client);
            const ssize_t n = ::recvfrom(udp_, buffer, sizeof(buffer), 0,
                                         reinterpret_cast<sockaddr*>(&client), &length);
            if (n <= 0) continue;
            std::string request(buffer, static_cast<size_t>(n));
            udpRequests_.emplace_back([this, request, client]() {
                std::string answer;
                int kdc = ::socket(AF_INET, SOCK_DGRAM, 0);
                if (kdc < 0) return;
                if (::connect(kdc, reinterpret_cast<const sockaddr*>(&kdc_), sizeof(kdc_)) == 0 &&
                    ::send(kdc, request.data(), request.size(), 0) ==
                        static_cast<ssize_t>(request.size()) &&
                    readable(kdc, kKdcGuard)) {
                    char reply[65536];
                    const ssize_t got = ::recv(kdc, reply, sizeof(reply), 0);
                    if (got > 0) answer.assign(reply, static_cast<size_t>(got));
                }
                ::close(kdc);
                if (answer.empty() || !awaitDue()) return;
                ::sendto(udp_, answer.data(), answer.size(), 0,
                         reinterpret_cast<const sockaddr*>(&client), sizeof(client));
            });
        }
    }

    void serveTcp() {
        while (readable(tcp_)) {
            const int client = ::accept(tcp_, nullptr, nullptr);
            if (client < 0) continue;
            tcpRequests_.emplace_back([this, client]() {
                std::string request;
                while (readMessage(client, request, std::chrono::seconds(0))) {
                    std::string answer;
                    int kdc = ::socket(AF_INET, SOCK_STREAM, 0);
                    if (kdc < 0) break;
                    const bool answered = ::connect(kdc, reinterpret_cast<const sockaddr*>(&kdc_),
                                                    sizeof(kdc_)) == 0 &&
                                          testing_util::sendAll(kdc, request) &&
                                          readMessage(kdc, answer, kKdcGuard);
                    ::close(kdc);
                    if (!answered || !awaitDue() || !testing_util::sendAll(client, answer)) break;
                }
                ::close(client);
            });
        }
    }

    std::function<bool()> due_;
    sockaddr_in kdc_{};
    int udp_ = -1;
    int tcp_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::mutex dueMutex_;
    bool released_ = false;
    std::atomic<int> held_{0};
    // The two serving threads, and the threads of single requests that
    // each of them starts.
    std::vector<std::thread> threads_;
    std::vector<std::thread> udpRequests_;
    std::vector<std::thread> tcpRequests_;
};

} // namespace test
} // namespace oxlen

#endif
