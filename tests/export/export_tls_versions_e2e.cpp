// The TLS versions of trelvane_export, black-box: against a node that offers
// TLS 1.2 and 1.3, as a modern server does, the tool takes 1.2 and exports
// every byte, with replies read in clear or through TLS; so it does against a
// 1.2-only node, while a 1.3-only node fails every connection. A client that
// took 1.3 would find the server's session tickets, sent after the
// handshake, among the bytes that it reads in clear. The version of each
// connection is the node's word, from its request log.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/export/export_tls_texts.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

// The TLS version of each request that `node` logged from line `from` on
// ("" for one that came in clear).
std::vector<std::string> versionsSeen(const std::string& log, size_t from,
                                      const std::string& node) {
    std::vector<std::string> versions;
    visitRequestLog(log, from, [&](const Json::Value& entry) {
        if (entry["node"].asString() == node) versions.push_back(entry["tls"].asString());
    });
    return versions;
}

TEST(ExportTlsVersions, TwelveIsTakenFromEveryNodeThatOffersIt) {
    // One queen per server setting, without loaders: the export goes
    // through the queen named by -p.
    const struct {
        const char* name;
        const char* settings;
    } nodes[] = {
        {"both", R"("tls_version": "1.2-1.3")"},
        {"both_enc", R"("tls_version": "1.2-1.3", "encrypt_responses": true)"},
        {"only12", R"("tls_version": "1.2")"},
        {"only12_enc", R"("tls_version": "1.2", "encrypt_responses": true)"},
        {"only13", R"("tls_version": "1.3")"},
        {"only13_enc", R"("tls_version": "1.3", "encrypt_responses": true)"},
    };
    std::string config;
    for (const auto& n : nodes) {
        config += std::string(config.empty() ? "" : ", ") + R"({"name": ")" + n.name +
                  R"(", "role": "queen", "users": {"exporter": "exporter-pass"}, )" + n.settings +
                  "}";
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + config + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();

    struct Case {
        const char* node;
        bool encryptReads;
        bool exported; // else every connection fails: exit 5, no file
    };
    const Case cases[] = {
        {"both", false, true},      {"both_enc", true, true}, {"only12", false, true},
        {"only12_enc", true, true}, {"only13", false, false}, {"only13_enc", true, false},
    };
    WorkDir reference;
    const std::string expected = psqlOutput(reference, "COPY copy_escapes TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(expected));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + (c.encryptReads ? " --ssl-encrypt-reads" : ""));
        WorkDir dir;
        const size_t from = requestLogLines(cluster.requestLog());
        Args args{"-h",           cluster.address(c.node),
                  "-p",           std::to_string(cluster.port(c.node)),
                  "-U",           "exporter",
                  "-w",           "exporter-pass",
                  "-t",           "20",
                  "--enable-ssl", "--ssl-self-signed-peer"};
        if (c.encryptReads) args.push_back("--ssl-encrypt-reads");
        RunResult r = runExport(dir, args + Args{"copy_escapes", "f"});
        const std::string note = c.encryptReads ? kEncryptReadsNote : "";
        const std::vector<std::string> versions = versionsSeen(cluster.requestLog(), from, c.node);
        if (c.exported) {
            EXPECT_EQ(0, r.code);
            EXPECT_EQ(note + kExported, r.err);
            EXPECT_EQ(expected, dir.exists("f") ? dir.read("f") : "<no file>");
            // Both logins (node choice and export), each request over 1.2.
            EXPECT_GE(versions.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(versions.size(), "TLSv1.2"), versions);
        } else {
            EXPECT_EQ(5, r.code);
            EXPECT_EQ(note + kRefused, r.err);
            EXPECT_FALSE(dir.exists("f"));
            // No handshake ends, so no request arrives.
            EXPECT_EQ(std::vector<std::string>(), versions);
        }
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
