// The trelvane_export command with single sign-on, black-box, against a
// test node of its own and the user's tickets from the "kdc" fixture.
#include <gtest/gtest.h>

#include <string>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/sso/kdc_environment.h"
#include "tests/sso/silent_kdc.h"

namespace oxlen {
namespace exporttest {
namespace {

// The realm's KDCs take every request and never answer, which the Kerberos
// library alone would wait out for minutes per login. With -t 10 both
// logins of the run (the node choice's and the export's) fail at their
// deadline like any login whose KDC cannot be reached. The deadline also
// covers the node's first login reply, which must come before it for the
// failure to be the KDC's: it needs a fraction of a second of the ten. The
// queen's host is one no other test names, so no service ticket in the
// shared cache lets the library skip the KDC. `timeout` is a hang guard
// only.
TEST(SsoExport, TimeoutBoundsALoginWhoseKdcNeverAnswers) {
    test::KdcEnvironment kdc;
    ASSERT_TRUE(kdc.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
    test::SilentKdcs kdcs(6);
    ASSERT_TRUE(kdcs.ok());
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen", "address": "127.0.0.6",
                                                 "sso": {}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    kdc.writeKdcConfig(dir.file("krb5.conf"), kdcs.addresses());

    RunResult r =
        runExport(dir,
                  {"-h", "127.0.0.6", "-p", std::to_string(cluster.port("queen")), "--enable-sso",
                   "-t", "10", "stdin_log"},
                  "", "KRB5_CONFIG=" + shellQuoted(dir.file("krb5.conf")) + " timeout 120");
    EXPECT_EQ(5, r.code) << r.err;
    EXPECT_EQ(
        "Failed to connect to the queen database or to retrieve loader information. Will "
        "use the queen node.\n"
        "Exporting tuples using node '127.0.0.6'.\n"
        "Could not connect to database 'dunmere' on loader '127.0.0.6'. Error: Failed to "
        "initialize gss for authentication: No authority could be contacted for "
        "authentication.\n"
        "Exit code: 5\n",
        r.err);
    EXPECT_EQ("", r.out);
}

} // namespace
} // namespace exporttest
} // namespace oxlen
