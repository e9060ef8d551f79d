// A host name with several addresses is dialled at the first address that
// the system's resolver gives, and only there: the server host (-h), a
// preferred or forced loader (-l, -f), the forced loader's comparison of its
// host with -h, and a loader that the queen reports by name.
//
// Each run sees a private /etc/hosts: the program runs in a mount namespace
// of its own (unshare --mount) over which the file is bind-mounted; the
// machine's file is never touched. Which address comes first is what glibc's
// getaddrinfo makes of the file (it sorts the addresses, so 127.0.0.1 comes
// before an address of another block whatever the file's order); every
// test asks the resolver, inside such a namespace, before it relies on an
// order. Nodes listen at one address of each name; the others refuse.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kTable = "sales.orders";

// The names of the private hosts file and the addresses each is given, in
// the file's order; "N" stands for the cluster's block and "Q" for
// 127.0.0.1, where the queens listen. Only N.2 (loader1, port 1711) and Q
// serve; N.7 and N.8 refuse every connection.
struct HostName {
    const char* name;
    std::vector<const char*> lines;
    const char* first; // what the resolver gives first
};

const HostName kNames[] = {
    {"served-first.oxhosts.test", {"N.2", "N.7", "N.8"}, "N.2"},
    {"served-second.oxhosts.test", {"N.7", "N.2"}, "N.7"},
    // Listed second, given first: the resolver's order, not the file's.
    {"queen-second.oxhosts.test", {"N.7", "Q"}, "Q"},
    {"queen-first.oxhosts.test", {"Q", "N.8"}, "Q"},
};

const char* const kUsers = R"("users": {"exporter": "exporter-pass"})";

// The cluster: a queen that reports no loader (so -h names the node of the
// export), loader1 and loader2, and queens that report loaders by name.
std::string clusterConfig() {
    const std::string users = kUsers;
    return R"({"nodes": [{"name": "queen", "node_info_rows": [], )" + users + R"(},
        {"name": "loader1", "role": "loader", "node_info_rows": [], )" +
           users + R"(},
        {"name": "loader2", "role": "loader", "node_info_rows": [], )" +
           users + R"(},
        {"name": "info_loaderip", )" +
           users + R"(, "node_info_rows":
            [["{loader2}", "loader", "active", "served-first.oxhosts.test"]]},
        {"name": "info_ipaddr", )" +
           users + R"(, "node_info_rows":
            [["served-first.oxhosts.test", "loader", "active", ""]]},
        {"name": "state_loaderip", )" +
           users + R"(, "node_info": false, "node_state_rows":
            [["{loader2}", "served-first.oxhosts.test", "loader", "active"]]},
        {"name": "state_ipaddr", )" +
           users + R"(, "node_info": false, "node_state_rows":
            [["served-first.oxhosts.test", "", "loader", "active"]]},
        {"name": "info_second", )" +
           users + R"(, "node_info_rows":
            [["served-second.oxhosts.test", "loader", "active", ""]]},
        {"name": "two_loaders", )" +
           users + R"(, "node_info_rows":
            [["{loader2}", "loader", "active", ""],
             ["{loader2}", "loader", "active", "served-first.oxhosts.test"]]}]})";
}

// One run: the options after -U and -w ("{queen}" and the other node names
// in braces stand for that node's port), the exit code, the node that
// receives the COPY ("" for none) and the nodes that the run reached at all.
struct Case {
    const char* name;
    Args args;
    int code;
    const char* copyNode;
    std::vector<std::string> reached;
    const char* errPart;
};

class HostNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new testnode::NodeCluster(clusterConfig()); }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: a private /etc/hosts is mounted";
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
        const std::string loader1 = cluster_->address("loader1");
        block_ = loader1.substr(0, loader1.rfind('.'));
        std::string hosts = "127.0.0.1 localhost\n";
        for (const HostName& h : kNames) {
            for (const char* line : h.lines) hosts += address(line) + " " + h.name + "\n";
        }
        dir_.write("hosts", hosts);
        // The resolver inside a namespace like the program's: a machine
        // where that cannot be set up skips, one where the order differs fails.
        std::string probe = "mount --bind " + shellQuoted(dir_.file("hosts")) + " /etc/hosts";
        for (const HostName& h : kNames)
            probe += std::string(" && getent ahostsv4 ") + h.name + " | awk '{print $1}' | uniq";
        const std::string command = "unshare --mount sh -c " + shellQuoted(probe) + " >" +
                                    shellQuoted(dir_.file("order")) + " 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "unshare --mount with a bind mount over /etc/hosts failed: "
                         << dir_.read("order");
        std::string expected;
        for (const HostName& h : kNames) {
            expected += address(h.first) + "\n";
            for (const char* line : h.lines) {
                if (std::string(line) != h.first) expected += address(line) + "\n";
            }
        }
        ASSERT_EQ(expected, dir_.read("order")) << "the resolver's order of the names";
    }

    // "N.x" in the cluster's block, "Q" for 127.0.0.1.
    std::string address(const std::string& line) const {
        return line == "Q" ? "127.0.0.1" : block_ + line.substr(1);
    }

    std::string expand(std::string text) const {
        for (const char* node : {"queen", "loader1", "info_loaderip", "info_ipaddr",
                                 "state_loaderip", "state_ipaddr", "info_second", "two_loaders"}) {
            const std::string key = "{" + std::string(node) + "}";
            if (text == key) return std::to_string(cluster_->port(node));
        }
        return text;
    }

    void check(const std::vector<Case>& cases) {
        const std::string rows = psqlOutput(dir_, std::string("COPY ") + kTable + " TO STDOUT");
        ASSERT_TRUE(psqlSucceeded(rows));
        const std::string ns = "unshare --mount sh -c " +
                               shellQuoted("mount --bind " + shellQuoted(dir_.file("hosts")) +
                                           " /etc/hosts && exec \"$@\"") +
                               " sh";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Args args{"-U", "exporter", "-w", "exporter-pass"};
            for (const std::string& a : c.args) args.push_back(expand(a));
            const size_t from = requestLogLines(cluster_->requestLog());
            RunResult r = runExport(dir_, args + Args{kTable}, "", ns);
            EXPECT_EQ(c.code, r.code) << r.err;
            EXPECT_EQ(c.code == 0 ? rows : "", r.out);
            EXPECT_TRUE(contains(r.err, c.errPart)) << r.err;
            std::vector<std::string> copyNodes;
            std::vector<std::string> reached;
            visitRequestLog(cluster_->requestLog(), from, [&](const Json::Value& entry) {
                const std::string node = entry["node"].asString();
                if (entry["method"].asInt() == 4 &&
                    entry["statement"].asString().compare(0, 5, "COPY ") == 0)
                    copyNodes.push_back(node);
                if (reached.empty() || reached.back() != node) reached.push_back(node);
            });
            EXPECT_EQ(*c.copyNode == '\0' ? Args{} : Args{c.copyNode}, copyNodes);
            EXPECT_EQ(c.reached, reached);
        }
    }

    static testnode::NodeCluster* cluster_;
    WorkDir dir_;
    std::string block_;
};

testnode::NodeCluster* HostNames::cluster_ = nullptr;

const char* const kDone = "3 tuples were successfully exported from table 'sales.orders'.";

// -h: the node choice's login and the export's both go to the first address;
// a name whose first address refuses fails the run, though a later address
// of it serves.
TEST_F(HostNames, ServerHost) {
    check({
        {"-h served-first -p 1711",
         {"-h", "served-first.oxhosts.test", "-p", "1711"},
         0,
         "loader1",
         {"loader1"},
         kDone},
        {"-h queen-second (listed second, given first)",
         {"-h", "queen-second.oxhosts.test", "-p", "{queen}"},
         0,
         "queen",
         {"queen"},
         kDone},
        {"-h served-second -p 1711",
         {"-h", "served-second.oxhosts.test", "-p", "1711"},
         5,
         "",
         {},
         "Could not connect to database 'dunmere' on loader 'served-second.oxhosts.test'."},
    });
}

// -l by name: a preferred loader is the queen's loader of that name, probed
// and used at its first address; a forced one is dialled there directly, on
// the server port when the first addresses of -l and -h agree and on port
// 1711 when they differ (the later addresses of the names are left out of
// that comparison: they differ in the first case and agree in the second).
TEST_F(HostNames, PreferredAndForcedLoader) {
    check({
        {"-l served-first, reported second by the queen",
         {"-h", "queen-first.oxhosts.test", "-p", "{two_loaders}", "-l",
          "served-first.oxhosts.test"},
         0,
         "loader1",
         {"two_loaders", "loader1"},
         "Trying to connect to the loader 'served-first.oxhosts.test'.\nExporting tuples using "
         "node 'served-first.oxhosts.test'."},
        {"-f -l queen-second -h queen-first: same first address, server port",
         {"-h", "queen-first.oxhosts.test", "-p", "{queen}", "-f", "-l",
          "queen-second.oxhosts.test"},
         0,
         "queen",
         {"queen"},
         kDone},
        {"-f -l served-first -h queen-first: other first address, port 1711",
         {"-h", "queen-first.oxhosts.test", "-p", "{queen}", "-f", "-l",
          "served-first.oxhosts.test"},
         0,
         "loader1",
         {"loader1"},
         kDone},
        {"-f -l served-second",
         {"-h", "queen-first.oxhosts.test", "-p", "{queen}", "-f", "-l",
          "served-second.oxhosts.test"},
         3,
         "",
         {},
         "Could not connect to database 'dunmere' on preferred loader "
         "'served-second.oxhosts.test'."},
    });
}

// A loader that the queen reports by name, in either column of either road:
// the probe and the export go to the name's first address; when that one
// refuses, the queen is used, though a later address serves.
TEST_F(HostNames, LoadersReportedByName) {
    check({
        {"node information, loader address",
         {"-h", "127.0.0.1", "-p", "{info_loaderip}"},
         0,
         "loader1",
         {"info_loaderip", "loader1"},
         kDone},
        {"node information, node address",
         {"-h", "127.0.0.1", "-p", "{info_ipaddr}"},
         0,
         "loader1",
         {"info_ipaddr", "loader1"},
         kDone},
        {"node state, loader address",
         {"-h", "127.0.0.1", "-p", "{state_loaderip}"},
         0,
         "loader1",
         {"state_loaderip", "loader1"},
         kDone},
        {"node state, node address",
         {"-h", "127.0.0.1", "-p", "{state_ipaddr}"},
         0,
         "loader1",
         {"state_ipaddr", "loader1"},
         kDone},
        {"node information, first address refuses",
         {"-h", "127.0.0.1", "-p", "{info_second}"},
         0,
         "info_second",
         {"info_second"},
         "Trying to connect to the loader 'served-second.oxhosts.test'.\nExporting tuples using "
         "node '127.0.0.1'."},
    });
}

} // namespace
} // namespace exporttest
} // namespace oxlen
