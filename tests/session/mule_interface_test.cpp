// Session rules that need no server: COPY classification, error information,
// version bookkeeping, operations on a closed session, and the connection
// set-up's checks and first byte against scripted loopback peers.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/mule_interface.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/support/stopwatch.h"

extern "C" int __real_getpeername(int sock, sockaddr* address, socklen_t* length);

namespace oxlen {
namespace mule {
namespace {

struct Log {
    std::vector<std::string> lines;
};

void collect(void* context, int level, const char*, const char*, int, const char* text) {
    static_cast<Log*>(context)->lines.push_back(std::to_string(level) + " " + text);
}

// While set, getpeername fails on this thread as on a connection that was
// reset (the test binary is linked with --wrap=getpeername).
thread_local bool failPeerNameQueries = false;

std::string message(const Ptr<const queen::ClientsErrorInfo>& info) {
    return info && info->errState() ? std::string(info->errState()->errorMsg()) : "";
}
std::string sqlState(const Ptr<const queen::ClientsErrorInfo>& info) {
    return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : "";
}

// One login against a loopback peer that reads its connection with `read`.
// The session outlives the peer, so a peer that reads to the end only ends
// when the login itself closed the socket.
struct PeerLogin {
    Ptr<const queen::ClientsErrorInfo> result;
    bool connected = false;
    std::string received;
    testsupport::Stopwatch::Clock::duration took{}; // the authenticate call
};
PeerLogin loginAgainstPeer(std::string (*read)(int), int timeoutSecs, bool failPeerNames = false) {
    PeerLogin login;
    Ptr<MuleInterface> session;
    {
        testing_util::ScriptedServer server(
            [&login, read](int sock) { login.received = read(sock); });
        session =
            MuleInterface::create("127.0.0.1", server.port(), nullptr, nullptr, false, nullptr);
        session->timeoutSecsIs(timeoutSecs);
        failPeerNameQueries = failPeerNames;
        const testsupport::Stopwatch watch;
        EXPECT_NO_THROW(login.result = session->authenticate("db", "u", "p"));
        login.took = watch.elapsed();
        failPeerNameQueries = false;
        login.connected = session->isConnected();
    }
    return login;
}

TEST(MuleInterfaceTest, DetectCopyMode) {
    using M = MuleInterface;
    const std::vector<std::pair<std::string, M::CopyMode>> cases = {
        {"COPY t TO STDOUT", M::CopyOut},
        {"  copy t from stdin;", M::CopyIn},
        {"/* label */ COPY t TO STDOUT", M::CopyOut},
        {"(COPY t TO STDOUT)", M::CopyOut},
        {"INSTALL FILE 'x'", M::CopyIn},
        {"SELECT 1", M::NoCopy},
        {"COPYt TO STDOUT", M::NoCopy},
        {"\n\tcopy t\nto\nstdout\r\n", M::CopyOut},
        {"Copy T To StdOut WITH CSV", M::CopyOut},
        // Whole words: a table named after stdin is still exported.
        {"COPY stdin_log TO STDOUT ;", M::CopyOut},
        {"COPY t (stdin_col) TO STDOUT", M::CopyOut},
        {"COPY stdout_log FROM STDIN", M::CopyIn},
        {"COPY t TO STDOUTX", M::NoCopy},
        {"(COPY t TO STDOUTX)", M::NoCopy},
        {"COPY (SELECT * FROM stdin_log) TO STDOUT", M::CopyOut},
        {"(COPY (SELECT * FROM stdinx) TO STDOUT)", M::CopyOut},
        {"/* x */ COPY (SELECT * FROM stdin_log) TO '/tmp/log'", M::NoCopy},
        {"(COPY (SELECT * FROM stdinx) TO '/tmp/log')", M::NoCopy},
        {"", M::NoCopy},
        // Words inside literals, quoted names and comments do not count.
        {"COPY copy_escapes TO STDOUT WITH NULL AS E'from stdin' ;", M::CopyOut},
        {"COPY t TO STDOUT WITH NULL AS 'x from stdin'", M::CopyOut},
        {"COPY t TO STDOUT WITH NULL AS E'\\' from stdin'", M::CopyOut},
        {"COPY t TO STDOUT WITH NULL AS $$from stdin$$", M::CopyOut},
        {"COPY t TO STDOUT WITH NULL AS $n$ from stdin $n$", M::CopyOut},
        {"COPY \"from stdin\" TO STDOUT", M::CopyOut},
        {"COPY t (\"a\"\" from stdin\") TO STDOUT", M::CopyOut},
        {"COPY t TO STDOUT -- not from stdin", M::CopyOut},
        {"COPY t TO STDOUT /* from /* nested */ stdin */", M::CopyOut},
        {"SELECT 'copy t to stdout'", M::NoCopy},
        {"COPY t TO '/tmp/to stdout'", M::NoCopy},
        {"COPY t FROM '/tmp/from stdin'", M::NoCopy},
        {"/* x */ copy t from stdin", M::CopyIn},
        {"(/* x */ COPY t TO STDOUT)", M::CopyOut},
        {"-- label\nCOPY t TO STDOUT", M::CopyOut},
        {"INSTALL FILE 'from stdin'", M::CopyIn},
        // An unclosed literal hides the rest.
        {"COPY t TO STDOUT WITH NULL AS 'x from stdin", M::CopyOut},
        {"COPY t FROM 'x TO STDOUT", M::NoCopy},
        // Statements that PostgreSQL runs as COPY OUT: a -- comment ends at a
        // carriage return too, and an escape string goes on in a literal
        // joined to it across a line break.
        {"COPY t -- c\rTO STDOUT", M::CopyOut},
        {"COPY (SELECT E'x'\n'\\'') TO STDOUT", M::CopyOut},
        {"COPY (SELECT E'x' -- c\n '\\'') TO STDOUT", M::CopyOut},
        {"COPY (SELECT E'x'\r'\\'') TO STDOUT", M::CopyOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(M::detectCopyMode(c.first), c.second);
    }
}

TEST(MuleInterfaceTest, ErrorInformationRule) {
    EXPECT_FALSE(MuleInterface::hasError(nullptr));
    EXPECT_FALSE(MuleInterface::hasError(queen::ClientsErrorInfo::create()));
    Ptr<const queen::ClientsErrorInfo> success = MuleInterface::makeErrorInfo("", "", "", "");
    EXPECT_FALSE(MuleInterface::hasError(success));
    ASSERT_TRUE(success->errState());
    EXPECT_TRUE(success->errState()->severityPresent());
    EXPECT_FALSE(success->errState()->hintPresent());
    Ptr<const queen::ClientsErrorInfo> error =
        MuleInterface::makeErrorInfo("Transport disconnected", "08006", "", "");
    EXPECT_TRUE(MuleInterface::hasError(error));
    FetchResult fetched = MuleInterface::fetchErrorResult(error);
    ASSERT_TRUE(fetched.response);
    EXPECT_EQ(fetched.attachment, nullptr);
    EXPECT_EQ(sqlState(fetched.response->errInfo()), "08006");
    EXPECT_FALSE(fetched.response->endOfDataPresent());
}

TEST(MuleInterfaceTest, ProtocolVersionCheck) {
    struct Case {
        bool major, minor;
        uint64 majorValue, minorValue;
        bool passes;
    };
    const std::vector<Case> cases = {
        {true, true, 1, 1, true},   {true, true, 1, 5, true},  {true, true, 2, 0, true},
        {true, true, 1, 0, false},  {true, true, 0, 9, false}, {true, false, 2, 0, false},
        {false, true, 1, 1, false},
    };
    Ptr<queen::ClientsAuthMsg> request = queen::ClientsAuthMsg::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.majorValue) + "." + std::to_string(c.minorValue));
        Ptr<queen::ClientsAuthRet> reply = queen::ClientsAuthRet::create();
        if (c.major) reply->muleProtocolVersionMajorIs(c.majorValue);
        if (c.minor) reply->muleProtocolVersionMinorIs(c.minorValue);
        EXPECT_EQ(MuleInterface::validateProtocolVersion(request, reply), c.passes);
    }
}

TEST(MuleInterfaceTest, ClientVersionAndRecordedStrings) {
    Ptr<MuleInterface> session =
        MuleInterface::create("localhost", 1, nullptr, nullptr, false, nullptr);
    Ptr<queen::ClientsAuthMsg> request = queen::ClientsAuthMsg::create();
    session->setClientVersionInfo(request);
    EXPECT_EQ(request->muleReleaseNumberMajor(), 7u);
    EXPECT_EQ(request->muleReleaseNumberMinor(), 0u);
    EXPECT_EQ(request->muleReleaseNumberSubMinor(), 0u);
    EXPECT_EQ(request->muleReleaseRevNumber(), 63672u);
    EXPECT_EQ(*request->muleFeatureVector(), std::vector<uint32>({127}));
    EXPECT_TRUE(request->compressMessagePresent());
    EXPECT_FALSE(request->compressMessage());

    session->recordVersionStrings(request, nullptr);
    EXPECT_EQ(session->versionString(), "7.0.0 rev:63672");
    Ptr<queen::ClientsAuthRet> reply = queen::ClientsAuthRet::create();
    reply->muleReleaseNumberMajorIs(8);
    reply->muleReleaseNumberMinorIs(1);
    reply->muleReleaseNumberSubMinorIs(2);
    reply->muleReleaseRevNumberIs(99);
    session->recordVersionStrings(request, reply);
    EXPECT_EQ(session->versionString(), "8.1.2 rev:99");
    EXPECT_EQ(session->serverRelease(), "8.1.2");
    EXPECT_EQ(session->serverType(), "Oxlen Database");
}

// A session that is not connected refuses every operation with
// "Transport disconnected" and sends nothing.
TEST(MuleInterfaceTest, ClosedSessionRefusesOperations) {
    Log log;
    Ptr<MuleInterface> session = MuleInterface::create(
        "localhost", 1, nullptr, nullptr, false, Ptr<MuleLogger>(new MuleLogger(&log, collect)));
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(session->state(), MuleInterface::Disconnected);
    session->disconnect();
    EXPECT_EQ(log.lines, std::vector<std::string>({"3 MuleInterface disconnect - begin"}));

    const std::vector<Ptr<const queen::ClientsErrorInfo>> results = {
        session->execute("COPY t TO STDOUT WITH PASSWORD ( '$qvwallet(x)' )"),
        session->prepare("p", "SELECT 1"),
        session->dataTypes(),
        session->catalogs(""),
        session->discardFetchResults(),
        session->fetchImpl(1).response->errInfo(),
        session->describe("SELECT 1", false).response->errInfo(),
        session->systemInfo()->errInfo(),
        session->currentStatementInfo()->errInfo(),
    };
    for (const auto& result : results) {
        EXPECT_EQ(message(result), "Transport disconnected");
        EXPECT_EQ(sqlState(result), "08006");
    }
    Ptr<const queen::ClientsSystemInfo> info = session->systemInfo();
    EXPECT_FALSE(info->databaseNamePresent());
    EXPECT_EQ(session->state(), MuleInterface::Disconnected);
}

// The TLS file checks end the set-up before any socket exists.
TEST(MuleInterfaceTest, TlsFileChecks) {
    testing_util::TempDir dir;
    const std::string file = dir.path() + "/file.pem";
    testing_util::run("touch '" + file + "'");
    const std::string missing = dir.path() + "/missing.pem";
    struct Case {
        std::string key, cert, caDir, caFile, text;
    };
    const std::vector<Case> cases = {
        {file, "", "", "",
         "Invalid parameters to initialize SSL: Both certificate path and private key path must "
         "be specified"},
        {file, missing, "", "",
         "Specified ssl certificate file path " + missing + " does not exist"},
        {missing, file, "", "",
         "Specified ssl private key file path" + missing + " does not exist"},
        {"", "", file, "",
         "Specified trusted CA directory path " + file + " is not valid a valid directory"},
        {"", "", "", missing, "Specified trusted CA filename " + missing + " does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ptr<MuleInterface> session = MuleInterface::create(
            "127.0.0.1", 1,
            SslClientContext::create(false, true, c.key, c.cert, c.caDir, c.caFile, 1), nullptr,
            false, nullptr);
        Ptr<const queen::ClientsErrorInfo> result = session->authenticate("db", "u", "p");
        EXPECT_EQ(message(result), c.text);
        EXPECT_EQ(sqlState(result), "08006");
        EXPECT_FALSE(session->isConnected());
    }
    // A trusted CA file setting that names a directory passes its check (and
    // the connection then fails: nothing listens on port 1).
    Ptr<MuleInterface> session = MuleInterface::create(
        "127.0.0.1", 1, SslClientContext::create(false, true, "", "", dir.path(), dir.path(), 1),
        nullptr, false, nullptr);
    EXPECT_EQ(message(session->authenticate("db", "u", "p")),
              "Failed to connect to 127.0.0.1. Please check the host address.");
}

TEST(MuleInterfaceTest, UnresolvableHostStaysUnconnected) {
    Ptr<MuleInterface> session =
        MuleInterface::create("no-such-host.invalid", 2406, nullptr, nullptr, false, nullptr);
    Ptr<const queen::ClientsErrorInfo> result = session->authenticate("db", "u", "p");
    EXPECT_EQ(message(result),
              "Failed to resolve address of no-such-host.invalid. Please check the host address.");
    EXPECT_EQ(sqlState(result), "08006");
    EXPECT_FALSE(session->isConnected());
}

// The first byte on the wire is "Z", the login request follows; a peer that
// then closes fails the login as a broken connection and leaves the session
// disconnected.
TEST(MuleInterfaceTest, FirstByteIsZAndAPeerThatClosesBreaksTheLogin) {
    // The deadline is only a guard: the peer's close ends the login.
    PeerLogin login = loginAgainstPeer(testing_util::readRequest, 60);
    EXPECT_FALSE(login.connected);
    EXPECT_EQ(message(login.result), "Database connection broken");
    EXPECT_EQ(sqlState(login.result), "08006");
    ASSERT_FALSE(login.received.empty());
    EXPECT_EQ(login.received[0], 'Z');
    EXPECT_EQ(login.received.compare(1, 5, "POST "), 0);
}

// A peer that never answers: the login's deadline ends the wait, as a
// broken connection, and leaves the session disconnected.
TEST(MuleInterfaceTest, SilentPeerEndsTheLoginAtItsDeadline) {
    const int deadlineSecs = 1;
    // The deadline starts at the connect, so a busy machine may hold the
    // client back past it before its first byte, which then never goes out
    // and the set-up fails instead: such a round shows nothing about the
    // wait and is made again. Only a login that lasted its deadline can
    // have been held back so, and the wait ends at the deadline too: a
    // login that ended sooner fails the test at once. Two rounds must get
    // through, so that a fault of every other login cannot hide behind the
    // first round, whichever login of the process that is.
    int clean = 0;
    for (int round = 0; round < 20 && clean < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PeerLogin login = loginAgainstPeer(testing_util::readToEnd, deadlineSecs);
        EXPECT_FALSE(login.connected);
        ASSERT_TRUE(testsupport::lastedAtLeast(login.took, std::chrono::seconds(deadlineSecs)))
            << "the login, which ended with \"" << message(login.result) << "\"; the peer received "
            << login.received.size() << " bytes";
        if (login.received.empty()) continue;
        EXPECT_EQ(message(login.result), "Database connection broken");
        EXPECT_EQ(sqlState(login.result), "08006");
        ++clean;
    }
    EXPECT_EQ(clean, 2) << "in the other rounds of 20 the peer received no byte, and the login "
                           "lasted at least its deadline";
}

// The client's set-up after the first byte fails when the connection's
// addresses can no longer be read (a peer that reset it in between): the
// login fails as a failed connection and throws nothing. The failure is
// made certain by the wrapped getpeername below.
TEST(MuleInterfaceTest, ConnectionLostBeforeTheClientIsSetUpFailsTheLoginWithoutAThrow) {
    // The deadline is only a guard. A short one could end the set-up before
    // the first byte on a busy machine, with the same message.
    PeerLogin login = loginAgainstPeer(testing_util::readToEnd, 60, true);
    EXPECT_FALSE(login.connected);
    EXPECT_EQ(message(login.result), "Transport Error: Failed to connect  to the server");
    EXPECT_EQ(sqlState(login.result), "08006");
    EXPECT_EQ(login.received, "Z")
        << "the login failed after its first byte, and sent nothing more";
}

} // namespace
} // namespace mule
} // namespace oxlen

extern "C" int __wrap_getpeername(int sock, sockaddr* address, socklen_t* length) {
    if (oxlen::mule::failPeerNameQueries) {
        errno = ENOTCONN;
        return -1;
    }
    return __real_getpeername(sock, address, length);
}
