// The C++ helper that end-to-end tests start their own node clusters with.
#include "tests/node/node_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace oxlen {
namespace testnode {
namespace {

// A connected socket, or -1.
int connectTo(const std::string& address, uint16_t port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (sock < 0 || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1 ||
        connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        if (sock >= 0) close(sock);
        return -1;
    }
    return sock;
}

std::string readAll(int sock) {
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(sock, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

TEST(NodeClusterHelper, StartsServesAndStops) {
    std::string stateDir;
    int held = -1;
    {
        NodeCluster cluster(
            R"({"nodes": [{"name": "queen", "blast": {"table": "t", "rows": 1000, "row": "x\n"},
                       "blast_raw_port": 0},
                      {"name": "l1", "role": "loader"},
                      {"name": "gone", "role": "loader", "absent": true}]})");
        ASSERT_TRUE(cluster.started()) << cluster.failure();
        stateDir = cluster.stateDir();
        EXPECT_EQ(cluster.address("queen"), "127.0.0.1");
        EXPECT_EQ(cluster.port("l1"), 1711);
        EXPECT_EQ(cluster.address("l1").compare(0, 4, "127."), 0);
        EXPECT_EQ(cluster.port("nosuch"), 0);

        // The raw blast entry: after "Z", 'H', 1000 CopyData messages, 'c', 'C'.
        int sock = connectTo(cluster.address("queen"), cluster.rawPort("queen"));
        ASSERT_GE(sock, 0);
        ASSERT_EQ(send(sock, "Z", 1, 0), 1);
        std::string stream = readAll(sock);
        close(sock);
        const std::string message("d\0\0\0\x06x\n", 7);
        const std::string end(
            "c\0\0\0\x04"
            "C\0\0\0\x04",
            10);
        ASSERT_GT(stream.size(), end.size());
        EXPECT_EQ(stream[0], 'H');
        EXPECT_EQ(stream.substr(stream.size() - end.size()), end);
        EXPECT_EQ(stream.find(message), stream.size() - end.size() - 1000 * message.size());

        EXPECT_LT(connectTo(cluster.address("gone"), cluster.port("gone")), 0);
        held = connectTo(cluster.address("queen"), cluster.port("queen"));
        ASSERT_GE(held, 0);
    }
    // Gone with its state directory once the object is destroyed: a
    // connection made before ends. (A new connection to the port proves
    // nothing: once freed, the port may go to a server of another test.)
    EXPECT_NE(access(stateDir.c_str(), F_OK), 0);
    pollfd ended{held, POLLIN, 0};
    // Only a hang guard: the node's end closes the connection at once.
    EXPECT_EQ(poll(&ended, 1, 60000), 1) << "the queen still holds the connection";
    char byte;
    EXPECT_LE(recv(held, &byte, 1, 0), 0);
    close(held);
}

// A test that dies without running its destructors (ctest kills it at its
// timeout) takes its cluster with it: the cluster's process ends once its
// owner is killed, whatever else runs on the machine.
TEST(NodeClusterHelper, EndsWithAnOwnerKilledWithoutItsDestructor) {
    int told[2];
    ASSERT_EQ(0, pipe(told));
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        close(told[0]);
        NodeCluster cluster(R"({"nodes": [{"name": "queen"}]})");
        // "<pid> <state directory>\n" in one write; "-1 ...": not started.
        const std::string facts =
            (cluster.started() ? cluster.value("pid") : "-1") + " " + cluster.stateDir() + "\n";
        if (write(told[1], facts.data(), facts.size()) != static_cast<ssize_t>(facts.size()))
            std::_Exit(1);
        // Held until SIGKILL, which runs no destructor.
        for (;;) pause();
    }
    close(told[1]);
    std::string facts;
    char chunk[256];
    ssize_t n;
    while (facts.find('\n') == std::string::npos && (n = read(told[0], chunk, sizeof chunk)) > 0)
        facts.append(chunk, static_cast<size_t>(n));
    close(told[0]);
    const int pid = std::atoi(facts.c_str());
    // Opened while the owner lives, so the cluster it started is still
    // running and the pid cannot have gone to another process.
    const int cluster = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    kill(owner, SIGKILL);
    int status = 0;
    ASSERT_EQ(owner, waitpid(owner, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GE(cluster, 0) << "the owner's cluster did not start: " << facts;
    // The descriptor becomes readable when the process ends (glibc 2.36's
    // <sys/pidfd.h> lacks C linkage, hence the raw calls). Only a hang
    // guard: the cluster stops as soon as it sees its owner gone.
    pollfd ended{cluster, POLLIN, 0};
    EXPECT_EQ(1, poll(&ended, 1, 120000)) << "the cluster outlived its owner; pid " << pid;
    if (ended.revents == 0) syscall(SYS_pidfd_send_signal, cluster, SIGKILL, nullptr, 0);
    close(cluster);
    // What the owner's destructor would have removed.
    const std::size_t space = facts.find(' ');
    const std::string stateDir = facts.substr(space + 1, facts.size() - space - 2);
    EXPECT_EQ(0, std::system(("rm -rf " + shellQuoted(stateDir)).c_str()));
}

} // namespace
} // namespace testnode
} // namespace oxlen
