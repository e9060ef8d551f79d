// A test node cluster for one C++ test: starts tests/node/node_cluster.py
// with a configuration of the test's own and stops it when the object goes.
//
//   oxlen::testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen",
//       "users": {"u": "p"}}, {"name": "l1", "role": "loader"}]})");
//   ASSERT_TRUE(cluster.started()) << cluster.failure();
//   connectTo(cluster.address("queen"), cluster.port("queen"));
//
// The nodes run on PostgreSQL when $OXLEN_PG_ENV names the pg.env of the "pg"
// CTest fixture (set FIXTURES_REQUIRED pg and that variable on the test);
// without it only the login and blast mode work. The script is found through
// $OXLEN_SOURCE_DIR, which oxlen_add_tests sets. Every address is loopback.
//
// The cluster runs in a process of its own, which ends with the object, or
// with this process when no destructor runs (a test killed at its timeout,
// a crash): it watches a pipe whose write end only this process holds
// (close-on-exec, so that no program the test runs keeps it). A child forked
// without exec holds it too, until it ends.
// tests/node/README.md describes the configuration and the node's behaviour.
#ifndef OXLEN_TESTS_NODE_NODE_CLUSTER_H
#define OXLEN_TESTS_NODE_NODE_CLUSTER_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/env_file.h"
#include "tests/support/python3.h"
#include "tests/support/shell_quoted.h"

namespace oxlen {
namespace testnode {

using testsupport::shellQuoted;

class NodeCluster {
public:
    // Writes the configuration into a new temporary state directory and starts
    // the cluster; started() tells whether that worked. pgEnv empty: taken from
    // $OXLEN_PG_ENV when set.
    explicit NodeCluster(const std::string& configJson, const std::string& pgEnv = "") {
        char dirTemplate[] = "/tmp/oxnode-cpp-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) {
            failure_ = "cannot make a state directory";
            return;
        }
        stateDir_ = dirTemplate;
        std::ofstream(stateDir_ + "/cluster.json") << configJson;
        std::string env = pgEnv;
        if (env.empty() && std::getenv("OXLEN_PG_ENV") != nullptr)
            env = std::getenv("OXLEN_PG_ENV");
        int owner[2];
        if (pipe2(owner, O_CLOEXEC) != 0) {
            failure_ = "cannot make the owner's pipe";
            return;
        }
        ownerFd_ = owner[1];
        // The read end goes to the start command. A program that another
        // thread starts meanwhile may get a copy too; that is harmless, as
        // only copies of the write end keep the pipe from its end.
        fcntl(owner[0], F_SETFD, 0);
        std::string command = testsupport::python3Command() + " " + shellQuoted(script()) +
                              " start --config " + shellQuoted(stateDir_ + "/cluster.json") +
                              " --state-dir " + shellQuoted(stateDir_) + " --owner-fd " +
                              std::to_string(owner[0]);
        if (!env.empty()) command += " --pg-env " + shellQuoted(env);
        command += " >/dev/null";
        const int started = std::system(command.c_str());
        close(owner[0]);
        if (started != 0) {
            failure_ = "node_cluster.py start failed; see " + stateDir_ + "/node.log";
            return;
        }
        values_ = testsupport::readEnvFile(stateDir_ + "/ready.env");
        started_ = values_.count("pid") != 0;
        if (!started_) failure_ = "no " + stateDir_ + "/ready.env";
    }

    // Stops the cluster and removes the state directory.
    ~NodeCluster() {
        if (stateDir_.empty()) return;
        std::string stop = testsupport::python3Command() + " " + shellQuoted(script()) +
                           " stop --state-dir " + shellQuoted(stateDir_) + " >/dev/null; rm -rf " +
                           shellQuoted(stateDir_);
        if (std::system(stop.c_str()) != 0) {
            // Nothing more can be done from a destructor; the process is gone or
            // will be killed with the test run.
        }
        if (ownerFd_ >= 0) close(ownerFd_);
    }

    NodeCluster(const NodeCluster&) = delete;
    NodeCluster& operator=(const NodeCluster&) = delete;

    bool started() const { return started_; }
    const std::string& failure() const { return failure_; }
    const std::string& stateDir() const { return stateDir_; }
    // The JSON-lines request log of every node.
    std::string requestLog() const { return value("log"); }

    // Address and port of a node by its configured name; "" and 0 when the
    // configuration has no such node. rawPort() is the raw blast entry's port.
    std::string address(const std::string& node) const { return value(node + ".address"); }
    uint16_t port(const std::string& node) const { return toPort(value(node + ".port")); }
    uint16_t rawPort(const std::string& node) const { return toPort(value(node + ".raw_port")); }

    // Any line of ready.env ("pid", "<node>.role", ...); "" when absent.
    std::string value(const std::string& key) const {
        std::map<std::string, std::string>::const_iterator it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

private:
    static std::string script() {
        const char* source = std::getenv("OXLEN_SOURCE_DIR");
        return std::string(source != nullptr ? source : ".") + "/tests/node/node_cluster.py";
    }

    static uint16_t toPort(const std::string& text) {
        if (text.empty()) return 0;
        unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
        return value <= 65535 ? static_cast<uint16_t>(value) : 0;
    }

    std::string stateDir_;
    // The write end of the pipe that the cluster watches; -1 when none.
    int ownerFd_ = -1;
    std::string failure_;
    bool started_ = false;
    std::map<std::string, std::string> values_;
};

} // namespace testnode
} // namespace oxlen

#endif // OXLEN_TESTS_NODE_NODE_CLUSTER_H
