// The TLS options of trelvane_export, black-box, against test nodes that
// serve certificates made for the test: which certificates each option
// accepts, whether the replies are read through TLS, and the client
// certificate: its file types, and that it is sent to a node that requires
// one. Every run is judged by its exit code, its whole standard error and
// its file, compared with psql's own COPY output.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/export/export_tls_texts.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

// Makes the certificates of tls_certificates.sh in `dir`; false when that fails.
bool makeCertificates(const WorkDir& dir) {
    const char* source = std::getenv("OXLEN_SOURCE_DIR");
    const std::string script =
        std::string(source != nullptr ? source : ".") + "/tests/export/tls_certificates.sh";
    return std::system(("bash " + shellQuoted(script) + " " + shellQuoted(dir.path().string()) +
                        " >" + shellQuoted(dir.file("certificates.log")) + " 2>&1")
                           .c_str()) == 0;
}

enum class Outcome {
    Exported, // exit 0, the table's rows in the file
    Refused,  // every connection fails: exit 5, no file
};

TEST(ExportTls, CertificatesEncryptedReadsAndClientFiles) {
    WorkDir certs;
    ASSERT_TRUE(makeCertificates(certs)) << certs.read("certificates.log");
    const auto served = [&certs](const std::string& name) {
        return R"(, "certificate": [")" + certs.file(name + ".pem") + R"(", ")" +
               certs.file(name + ".key") + R"("])";
    };
    // One queen per server setting, without loaders: the export goes through
    // the queen named by -p. "self" serves the cluster's self-signed
    // certificate.
    const struct {
        const char* name;
        std::string extra;
    } nodes[] = {
        {"self", ""},
        {"self_enc", R"(, "encrypt_responses": true)"},
        {"ca", served("node")},
        {"ca_enc", served("node") + R"(, "encrypt_responses": true)"},
        {"other", served("other_node")},
        {"expired", served("expired")},
        {"self_expired", served("self_expired")},
        // Requires a client certificate that ca.pem signed.
        {"client_ca", served("node") + R"(, "client_ca": ")" + certs.file("ca.pem") + R"(")"},
    };
    std::string config;
    for (const auto& n : nodes) {
        config += std::string(config.empty() ? "" : ", ") + R"({"name": ")" + n.name +
                  R"(", "role": "queen", "users": {"exporter": "exporter-pass"})" + n.extra + "}";
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + config + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();

    const std::string caFile = certs.file("ca.pem");
    const std::string caDir = certs.file("ca_dir");
    const Args clientPem = {"--ssl-certificate-path", certs.file("client.pem"),
                            "--ssl-private-key-path", certs.file("client.key")};
    const Args clientDer = {"--ssl-certificate-path", certs.file("client.der"),
                            "--ssl-private-key-path", certs.file("client_key.der")};
    const std::string reads = "--ssl-encrypt-reads";
    const std::string selfSigned = "--ssl-self-signed-peer";
    const Args trustFile = {"--ssl-trusted-ca-file", caFile};
    const Args trustDir = {"--ssl-trusted-ca-dir", caDir};
    // A CA of another name, as a file and as a folder: trusting it as well
    // takes nothing away from the CA trusted through the other option.
    const Args unrelatedFile = {"--ssl-trusted-ca-file", certs.file("unrelated_ca.pem")};
    const Args unrelatedDir = {"--ssl-trusted-ca-dir", certs.file("unrelated_ca_dir")};
    struct Case {
        const char* node;
        Args options; // after --enable-ssl
        Outcome outcome;
        // Seconds of -t: nothing waits for them but a login that reads
        // encrypted replies as plain ones, so they are generous for a busy
        // machine; that login waits for a reply it can read until they run
        // out, once for the node choice and once for the export.
        const char* timeout = "20";
    };
    const Case cases[] = {
        {"self", {selfSigned}, Outcome::Exported},
        {"ca", trustFile, Outcome::Exported},
        {"ca", trustDir, Outcome::Exported},
        {"ca", unrelatedFile + trustDir, Outcome::Exported},
        {"ca", trustFile + unrelatedDir, Outcome::Exported},
        {"ca", unrelatedFile, Outcome::Refused},
        // The CA's file under its own name, not under its subject's hash.
        {"ca", {"--ssl-trusted-ca-dir", certs.path().string()}, Outcome::Refused},
        // other_node.pem names the trusted CA as its issuer, but another key
        // signed it.
        {"other", trustFile, Outcome::Refused},
        {"other", trustDir, Outcome::Refused},
        // Nor does it sign itself.
        {"other", {selfSigned}, Outcome::Refused},
        {"other", Args{selfSigned} + trustFile, Outcome::Refused},
        {"expired", trustFile, Outcome::Refused},
        {"self", trustFile, Outcome::Refused},
        {"self", Args{reads} + trustFile, Outcome::Refused},
        // A certificate that signs itself is accepted, not one of an unknown CA.
        {"ca", {selfSigned}, Outcome::Refused},
        // Accepted without a look at its dates.
        {"self_expired", {selfSigned}, Outcome::Exported},
        {"self_expired", trustFile, Outcome::Refused},
        // Trusted as its own CA, its dates count, whatever the other option.
        {"self_expired",
         {"--ssl-trusted-ca-file", certs.file("self_expired.pem")},
         Outcome::Refused},
        {"self_expired",
         {selfSigned, "--ssl-trusted-ca-file", certs.file("self_expired.pem")},
         Outcome::Refused},
        {"ca_enc", Args{reads} + trustFile, Outcome::Exported},
        {"self_enc", {reads, selfSigned}, Outcome::Exported},
        // Tool and node must agree on how the replies travel.
        {"self", {reads, selfSigned}, Outcome::Refused},
        {"self_enc", {selfSigned}, Outcome::Refused, "2"},
        // The client's certificate and key: PEM by default, ASN.1 (DER) with
        // filetype 2; files of the other type, or a key that is not the
        // certificate's, fail every connection.
        {"ca", trustFile + clientPem, Outcome::Exported},
        {"ca", trustFile + clientPem + Args{"--ssl-cert-filetype", "1"}, Outcome::Exported},
        {"ca", trustFile + clientDer + Args{"--ssl-cert-filetype", "2"}, Outcome::Exported},
        {"ca", trustFile + clientDer, Outcome::Refused},
        {"ca", trustFile + clientPem + Args{"--ssl-cert-filetype", "2"}, Outcome::Refused},
        {"ca",
         trustFile + Args{"--ssl-certificate-path", certs.file("client.pem"),
                          "--ssl-private-key-path", certs.file("node.key")},
         Outcome::Refused},
        // A node that requires a client certificate gets it in either file
        // type; without one, or with one that another CA signed, it ends
        // the handshake.
        {"client_ca", trustFile + clientPem, Outcome::Exported},
        {"client_ca", trustFile + clientDer + Args{"--ssl-cert-filetype", "2"}, Outcome::Exported},
        {"client_ca", trustFile, Outcome::Refused},
        {"client_ca",
         trustFile + Args{"--ssl-certificate-path", certs.file("other_client.pem"),
                          "--ssl-private-key-path", certs.file("other_client.key")},
         Outcome::Refused},
    };
    const std::string expected = psqlOutput(certs, "COPY copy_escapes TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(expected));
    for (const Case& c : cases) {
        std::string row = c.node;
        for (const std::string& o : c.options) row += " " + o;
        SCOPED_TRACE(row);
        WorkDir dir;
        const auto start = std::chrono::steady_clock::now();
        RunResult r = runExport(
            dir, Args{"-h", cluster.address(c.node), "-p", std::to_string(cluster.port(c.node)),
                      "-U", "exporter", "-w", "exporter-pass", "-t", c.timeout, "--enable-ssl"} +
                     c.options + Args{"copy_escapes", "f"});
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        const std::string note = contains(row, reads) ? kEncryptReadsNote : "";
        switch (c.outcome) {
            case Outcome::Exported:
                EXPECT_EQ(0, r.code);
                EXPECT_EQ(note + kExported, r.err);
                EXPECT_EQ(expected, dir.exists("f") ? dir.read("f") : "<no file>");
                break;
            case Outcome::Refused:
                EXPECT_EQ(5, r.code);
                EXPECT_EQ(note + kRefused, r.err);
                EXPECT_FALSE(dir.exists("f"));
                break;
        }
        // Not a measurement: only a guard against waiting without end.
        EXPECT_LT(seconds, 60);
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
