// Which node an export goes through, black-box, as a cluster's queen answers
// the question: the rows of the node-information call and of the loader
// query (inactive loaders, nodes of other kinds, a loader address other than
// the node's, an address where nothing listens), a preferred loader (-l, also
// the queen itself), a forced one (-f -l, the host or another node) and the
// map file's "loader" and "force-loader". Every case reads the node line on
// standard error, the exit code, the exported bytes and the request log:
// which node received the COPY, and whether the queen was asked for loaders.
//
// One cluster per test: two live loaders, one address that refuses every
// connection ("dead") and one queen for each set of rows. With at most three
// loaders found, the unseeded runtime generator leaves their order as listed
// (41 % 2 == 1, 18467 % 3 == 2), so every expected probe order is exact.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kTable = "sales.orders";
const char* const kDone = "3 tuples were successfully exported from table 'sales.orders'.\n";

std::string tried(const std::string& address) {
    return "Trying to connect to the loader '" + address + "'.\n";
}

std::string via(const std::string& address) {
    return "Exporting tuples using node '" + address + "'.\n";
}

std::string invalid(const std::string& loader) {
    return "Invalid preferred loader: '" + loader + "'. Ignoring setting.\n";
}

// A queen of the test's cluster: its name and its own settings (the rows it
// answers, whether it offers the node-information call).
struct Queen {
    const char* name;
    const char* settings;
};

// Two live loaders, a loader address that is bound but never listens, and
// the queens. Rows name nodes as "{loader1}", "{loader2}" and "{dead}".
std::string clusterConfig(const std::vector<Queen>& queens) {
    const std::string users = R"("users": {"exporter": "exporter-pass"})";
    std::string config = R"({"nodes": [{"name": "loader1", "role": "loader", )" + users +
                         R"(}, {"name": "loader2", "role": "loader", )" + users +
                         R"(}, {"name": "dead", "role": "loader", "absent": true})";
    for (const Queen& q : queens) {
        config += R"(, {"name": ")" + std::string(q.name) + R"(", "role": "queen", )" + users +
                  ", " + q.settings + "}";
    }
    return config + "]}";
}

// One run: the queen asked, the options after the connection options (a map
// file's text when not empty), and what the user is told: the exit code, the
// whole standard error, the node that receives the COPY ("host" for the
// queen asked, "" for none) and whether the queen was asked for loaders.
// "{host}", "{loader1}", "{loader2}" and "{dead}" stand for the addresses.
struct Case {
    const char* queen;
    Args args;
    const char* mapFile;
    int code;
    std::string err;
    const char* copyNode;
    bool discovery;
};

// What the nodes were asked during one run: the nodes that received the
// export's COPY, and whether `queen` was asked for its loaders (the
// node-information call or the loader query).
struct RunTrace {
    std::vector<std::string> copyNodes;
    bool discovery = false;
};

RunTrace traceSince(const std::string& path, size_t from, const std::string& queen) {
    RunTrace trace;
    visitRequestLog(path, from, [&](const Json::Value& entry) {
        const std::string node = entry["node"].asString();
        const std::string statement = entry["statement"].asString();
        if (entry["method"].asInt() == 4 && statement.compare(0, 5, "COPY ") == 0)
            trace.copyNodes.push_back(node);
        if (node == queen &&
            (entry["method"].asInt() == 22 || contains(statement, "from qz_physical_node_state")))
            trace.discovery = true;
    });
    return trace;
}

class NodeChoice : public ::testing::Test {
protected:
    void start(const std::vector<Queen>& queens) {
        cluster_.reset(new testnode::NodeCluster(clusterConfig(queens)));
    }

    std::string expand(std::string text, const std::string& queen) const {
        const std::pair<std::string, std::string> names[] = {{"{host}", queen},
                                                             {"{loader1}", "loader1"},
                                                             {"{loader2}", "loader2"},
                                                             {"{dead}", "dead"}};
        for (const auto& name : names) {
            const std::string address = cluster_->address(name.second);
            for (size_t at = text.find(name.first); at != std::string::npos;
                 at = text.find(name.first, at + address.size()))
                text.replace(at, name.first.size(), address);
        }
        return text;
    }

    void check(const std::vector<Case>& cases) {
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
        WorkDir dir;
        const std::string rows = psqlOutput(dir, std::string("COPY ") + kTable + " TO STDOUT");
        for (const Case& c : cases) {
            Args args{"-h", cluster_->address(c.queen),
                      "-p", std::to_string(cluster_->port(c.queen)),
                      "-U", "exporter",
                      "-w", "exporter-pass"};
            std::string trace = c.queen;
            for (const std::string& a : c.args) {
                args.push_back(expand(a, c.queen));
                trace += " " + a;
            }
            if (*c.mapFile != '\0') {
                dir.write("map.json", expand(c.mapFile, c.queen));
                args = args + Args{"-m", "map.json"};
                trace += std::string(" map ") + c.mapFile;
            }
            SCOPED_TRACE(trace);
            const size_t from = requestLogLines(cluster_->requestLog());
            RunResult r = runExport(dir, args + Args{kTable});
            EXPECT_EQ(c.code, r.code);
            EXPECT_EQ(expand(c.err, c.queen), r.err);
            EXPECT_EQ(c.code == 0 ? rows : "", r.out);
            RunTrace t = traceSince(cluster_->requestLog(), from, c.queen);
            const std::string copyNode = c.copyNode == std::string("host") ? c.queen : c.copyNode;
            EXPECT_EQ(copyNode.empty() ? Args{} : Args{copyNode}, t.copyNodes);
            EXPECT_EQ(c.discovery, t.discovery);
        }
    }

    std::unique_ptr<testnode::NodeCluster> cluster_;
};

// The loaders the queen reports, on either road, without any loader option:
// only rows of type "loader" in state "active" count (exactly those words),
// the loader address wins over the node's address when it is given, and an
// address that refuses the probe sends the run to the next candidate, the
// queen last.
TEST_F(NodeChoice, RowsOfEitherRoad) {
    start({
        {"inactive", R"("node_info_rows": [["{loader1}", "loader", "inactive", ""],
                                            ["{loader2}", "loader", "active", ""]])"},
        {"none_active", R"("node_info_rows": [["{loader1}", "loader", "inactive", ""],
                                               ["{loader2}", "loader", "down", "{loader2}"]])"},
        {"kinds", R"("node_info_rows": [["{loader1}", "queen", "active", ""],
                                         ["{loader1}", "executor", "active", "{loader1}"],
                                         ["{loader1}", "Loader", "active", ""],
                                         ["{loader1}", "loader", "Active", ""],
                                         ["{loader1}", "loader", "active ", ""],
                                         ["{loader2}", "loader", "active", ""]])"},
        {"loaderip", R"("node_info_rows": [["{dead}", "loader", "active", "{loader2}"]])"},
        {"loaderip_dead", R"("node_info_rows": [["{loader1}", "loader", "active", "{dead}"]])"},
        {"loaderip_null", R"("node_info_rows": [["{loader1}", "loader", "active", null]])"},
        {"dead_first", R"("node_info_rows": [["{dead}", "loader", "active", ""],
                                              ["{loader2}", "loader", "active", ""]])"},
        {"both", R"("node_info_rows": [["{loader1}", "loader", "active", ""],
                                        ["{loader2}", "loader", "active", ""]])"},
        {"q_mixed", R"("node_info": false,
                       "node_state_rows": [["{loader1}", "", "loader", "inactive"],
                                           ["{loader1}", "", "queen", "active"],
                                           ["{loader1}", "", "executor", "active"],
                                           ["{loader2}", "", "loader", "active"]])"},
        {"q_loaderip", R"("node_info": false,
                          "node_state_rows": [["{dead}", "{loader2}", "loader", "active"]])"},
        {"q_loaderip_dead", R"("node_info": false,
                               "node_state_rows": [["{loader1}", "{dead}", "loader", "active"]])"},
        {"q_loaderip_null", R"("node_info": false,
                               "node_state_rows": [["{loader1}", null, "loader", "active"]])"},
        {"q_dead_first", R"("node_info": false,
                            "node_state_rows": [["{dead}", "", "loader", "active"],
                                                ["{loader2}", "", "loader", "active"]])"},
    });
    const std::vector<Case> cases = {
        {"inactive", {}, "", 0, tried("{loader2}") + via("{loader2}") + kDone, "loader2", true},
        // No active loader: the queen alone, taken without a probe.
        {"none_active", {}, "", 0, via("{host}") + kDone, "host", true},
        {"kinds", {}, "", 0, tried("{loader2}") + via("{loader2}") + kDone, "loader2", true},
        {"loaderip", {}, "", 0, tried("{loader2}") + via("{loader2}") + kDone, "loader2", true},
        {"loaderip_dead", {}, "", 0, tried("{dead}") + via("{host}") + kDone, "host", true},
        // A node without a loader address (NULL) is reached at its own.
        {"loaderip_null",
         {},
         "",
         0,
         tried("{loader1}") + via("{loader1}") + kDone,
         "loader1",
         true},
        {"dead_first",
         {},
         "",
         0,
         tried("{dead}") + tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"both", {}, "", 0, tried("{loader1}") + via("{loader1}") + kDone, "loader1", true},
        {"q_mixed", {}, "", 0, tried("{loader2}") + via("{loader2}") + kDone, "loader2", true},
        {"q_loaderip", {}, "", 0, tried("{loader2}") + via("{loader2}") + kDone, "loader2", true},
        {"q_loaderip_dead", {}, "", 0, tried("{dead}") + via("{host}") + kDone, "host", true},
        {"q_loaderip_null",
         {},
         "",
         0,
         tried("{loader1}") + via("{loader1}") + kDone,
         "loader1",
         true},
        {"q_dead_first",
         {},
         "",
         0,
         tried("{dead}") + tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
    };
    check(cases);
}

// -l moves the candidate of that exact address to the front, the queen
// included; an address the queen did not report as an active loader (also
// a node address replaced by its loader address) is named and ignored.
TEST_F(NodeChoice, PreferredLoader) {
    start({
        {"both", R"("node_info_rows": [["{loader1}", "loader", "active", ""],
                                        ["{loader2}", "loader", "active", ""]])"},
        {"inactive", R"("node_info_rows": [["{loader1}", "loader", "inactive", ""],
                                            ["{loader2}", "loader", "active", ""]])"},
        {"none_active", R"("node_info_rows": [["{loader1}", "loader", "inactive", ""]])"},
        {"loaderip", R"("node_info_rows": [["{dead}", "loader", "active", "{loader2}"]])"},
        {"q_both", R"("node_info": false,
                      "node_state_rows": [["{loader1}", "", "loader", "active"],
                                          ["{loader2}", "", "loader", "active"]])"},
        {"q_loaderip", R"("node_info": false,
                          "node_state_rows": [["{dead}", "{loader2}", "loader", "active"]])"},
    });
    const std::vector<Case> cases = {
        {"both",
         {"-l", "{loader2}"},
         "",
         0,
         tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"both", {"-l", "{host}"}, "", 0, tried("{host}") + via("{host}") + kDone, "host", true},
        {"both",
         {"-l", "{dead}"},
         "",
         0,
         invalid("{dead}") + tried("{loader1}") + via("{loader1}") + kDone,
         "loader1",
         true},
        {"inactive",
         {"-l", "{loader1}"},
         "",
         0,
         invalid("{loader1}") + tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        // The queen is the only candidate: no probe, and no complaint.
        {"none_active", {"-l", "{host}"}, "", 0, via("{host}") + kDone, "host", true},
        {"loaderip",
         {"-l", "{dead}"},
         "",
         0,
         invalid("{dead}") + tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"loaderip",
         {"-l", "{loader2}"},
         "",
         0,
         tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"q_both", {"-l", "{host}"}, "", 0, tried("{host}") + via("{host}") + kDone, "host", true},
        {"q_both",
         {"-l", "{loader2}"},
         "",
         0,
         tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"q_loaderip",
         {"-l", "{dead}"},
         "",
         0,
         invalid("{dead}") + tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
    };
    check(cases);
}

// -f with -l skips the queen: the loader is used as given, on the server's
// port when it names the host's own address and on the loader port
// otherwise, whatever the queen would report; -f alone changes nothing.
TEST_F(NodeChoice, ForcedLoader) {
    start({
        {"inactive", R"("node_info_rows": [["{loader1}", "loader", "inactive", ""],
                                            ["{loader2}", "loader", "active", ""]])"},
        {"q_inactive", R"("node_info": false,
                          "node_state_rows": [["{loader1}", "", "loader", "inactive"],
                                              ["{loader2}", "", "loader", "active"]])"},
    });
    const std::string deadLoader =
        "Could not connect to database 'dunmere' on preferred loader '{dead}'. Are these "
        "settings correct?\nExit code: 3\n";
    const std::vector<Case> cases = {
        {"inactive", {"-f", "-l", "{host}"}, "", 0, via("{host}") + kDone, "host", false},
        {"inactive", {"-f", "-l", "localhost"}, "", 0, via("localhost") + kDone, "host", false},
        {"inactive", {"-f", "-l", "{loader1}"}, "", 0, via("{loader1}") + kDone, "loader1", false},
        {"inactive", {"-f", "-l", "{dead}"}, "", 3, via("{dead}") + deadLoader, "", false},
        {"inactive", {"-f"}, "", 0, tried("{loader2}") + via("{loader2}") + kDone, "loader2", true},
        {"q_inactive", {"-f", "-l", "{host}"}, "", 0, via("{host}") + kDone, "host", false},
        {"q_inactive",
         {"-f"},
         "",
         0,
         tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
    };
    check(cases);
}

// The map file's root keys "loader" and "force-loader" act as -l and -f
// (a string, even "false", is true), below the command line.
TEST_F(NodeChoice, MapFileLoaderKeys) {
    start({
        {"both", R"("node_info_rows": [["{loader1}", "loader", "active", ""],
                                        ["{loader2}", "loader", "active", ""]])"},
        {"inactive", R"("node_info_rows": [["{loader1}", "loader", "inactive", ""],
                                            ["{loader2}", "loader", "active", ""]])"},
    });
    const std::vector<Case> cases = {
        {"both",
         {},
         R"({"loader": "{loader2}"})",
         0,
         tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"both",
         {"-l", "{loader1}"},
         R"({"loader": "{loader2}"})",
         0,
         tried("{loader1}") + via("{loader1}") + kDone,
         "loader1",
         true},
        {"both",
         {},
         R"({"force-loader": true})",
         0,
         tried("{loader1}") + via("{loader1}") + kDone,
         "loader1",
         true},
        {"both",
         {},
         R"({"loader": "{host}", "force-loader": true})",
         0,
         via("{host}") + kDone,
         "host",
         false},
        {"inactive",
         {},
         R"({"loader": "{loader1}"})",
         0,
         invalid("{loader1}") + tried("{loader2}") + via("{loader2}") + kDone,
         "loader2",
         true},
        {"inactive",
         {},
         R"({"loader": "{loader1}", "force-loader": "false"})",
         0,
         via("{loader1}") + kDone,
         "loader1",
         false},
        {"inactive",
         {"-f"},
         R"({"loader": "{loader1}"})",
         0,
         via("{loader1}") + kDone,
         "loader1",
         false},
    };
    check(cases);
}

} // namespace
} // namespace exporttest
} // namespace oxlen
