// Many trelvane_export processes at once against one node cluster: every
// export is whole and equal to psql's bytes, and the node is left without an
// open connection once they have all gone.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const int kProcesses = 16;

// The sockets a process holds open (its listeners, its client connections
// and its links to PostgreSQL), from /proc/<pid>/fd; -1 when the process
// cannot be read.
int openSockets(const std::string& pid) {
    boost::system::error_code error;
    boost::filesystem::directory_iterator it("/proc/" + pid + "/fd", error);
    if (error) return -1;
    int sockets = 0;
    for (; it != boost::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return -1;
        boost::system::error_code gone; // a descriptor closed while listing
        boost::filesystem::path target = boost::filesystem::read_symlink(it->path(), gone);
        if (!gone && target.string().compare(0, 7, "socket:") == 0) ++sockets;
    }
    return sockets;
}

// Waits (bounded) until the node holds no more sockets than `baseline`: a
// session ends on the node's side only after it has read the client's close.
int socketsAfterSettling(const std::string& pid, int baseline) {
    int now = openSockets(pid);
    for (int i = 0; i < 300 && now > baseline; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = openSockets(pid);
    }
    return now;
}

TEST(ExportLoad, SixteenProcessesThroughTheLoadersAtOnce) {
    testnode::NodeCluster cluster(R"({"nodes": [
        {"name": "queen", "role": "queen", "users": {"exporter": "exporter-pass"}},
        {"name": "loader1", "role": "loader", "users": {"exporter": "exporter-pass"}},
        {"name": "loader2", "role": "loader", "users": {"exporter": "exporter-pass"}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string pid = cluster.value("pid");
    // The listeners alone: nobody is connected yet.
    const int idle = openSockets(pid);
    ASSERT_EQ(3, idle) << "node process " << pid;

    WorkDir reference;
    const std::string expected = psqlOutput(reference, "COPY volume_rows TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(expected));
    ASSERT_GT(expected.size(), 1000000u);

    // Sixteen runs share the machine and one node process: the time-out of
    // each login and probe is a hang guard well beyond what they take on a
    // loaded machine, so that no probe is given up for slowness.
    const std::vector<std::string> args{"-h",          cluster.address("queen"),
                                        "-p",          std::to_string(cluster.port("queen")),
                                        "-U",          "exporter",
                                        "-w",          "exporter-pass",
                                        "-t",          "120",
                                        "volume_rows", "volume.txt"};
    std::vector<WorkDir> dirs(kProcesses);
    std::vector<RunResult> results(kProcesses);
    std::vector<std::thread> runs;
    for (int i = 0; i < kProcesses; ++i)
        runs.emplace_back([&, i] { results[i] = runExport(dirs[i], args); });
    for (std::thread& run : runs) run.join();

    int throughLoaders = 0;
    for (int i = 0; i < kProcesses; ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        const RunResult& r = results[i];
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("\n100000 tuples were successfully exported from table "
                             "'volume_rows'.\n"))
            << r.err;
        for (const char* loader : {"loader1", "loader2"}) {
            if (r.err.find("Exporting tuples using node '" + cluster.address(loader) + "'.") !=
                std::string::npos)
                ++throughLoaders;
        }
        // Compared as a whole, but without printing 8 MB on a mismatch.
        const std::string file = dirs[i].read("volume.txt");
        EXPECT_EQ(expected.size(), file.size());
        EXPECT_TRUE(expected == file);
    }
    EXPECT_EQ(kProcesses, throughLoaders);

    // Every COPY reached a loader, none the queen.
    size_t copies = 0;
    for (const char* loader : {"loader1", "loader2"}) {
        for (const std::string& s : requestsOf(cluster.requestLog(), loader).statements)
            copies += contains(s, "COPY volume_rows TO STDOUT");
    }
    EXPECT_EQ(static_cast<size_t>(kProcesses), copies);

    // No session is left open on any node, and no PostgreSQL link of one.
    EXPECT_EQ(idle, socketsAfterSettling(pid, idle));
}

} // namespace
} // namespace exporttest
} // namespace oxlen
