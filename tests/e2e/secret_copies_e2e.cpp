// Every copy of a secret that the client stack makes is cleared before its
// memory is given back, and none is kept once the holder is done: a
// SecretString assigned over another, the token of each single-sign-on
// round, the TLS block a request is staged in before it is encrypted, the
// internal account's password of the node choice, and each step of a chain
// of wallet references. A program of its own: freed_bytes_watch.cpp replaces
// the global operator new and delete.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clients/export/export_main.h"
#include "clients/export/node_choice.h"
#include "clients/export/password_login.h"
#include "common/mule/sso_client_context.h"
#include "common/mule/sspi_context.h"
#include "common/wallet/secret_string.h"
#include "tests/e2e/freed_bytes_watch.h"
#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"
#include "tests/sso/kdc_environment.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

// Longer than any string kept inside its object.
constexpr const char* kLongPassword = "Quill-Marmot-Ligature-0517";

// Expects no freed block and no block still alive to hold the looked-for
// bytes.
void expectNoCopy(const test::FreedBlocks& seen, const test::LiveBlocks& kept) {
    EXPECT_GT(seen.deleted, 0) << "no block was freed";
    EXPECT_EQ(seen.holdingTheBytes, 0)
        << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held it";
    ASSERT_TRUE(kept.complete) << "more blocks alive at once than the record holds";
    EXPECT_EQ(kept.holdingTheBytes, 0)
        << kept.holdingTheBytes << " of " << kept.alive << " blocks still held keep it";
}

// A SecretString assigned over another clears the text it held, wherever
// the standard library leaves that text's storage: a long text's heap block
// kept for a shorter new text, the inline buffer of a short one inside the
// object (here in a heap block of its own), or a block handed to the source.
// What is looked for is the old text's last bytes, which neither the new
// text nor a long text's capacity overwrites.
TEST(SecretStringMemoryTest, AssignmentClearsTheOldText) {
    struct Case {
        const char* name;
        const char* oldText;
        const char* newText;
    } cases[] = {
        {"long over long", "Old-Long-Secret-Text-Kestrel-4711", "New-Long-Secret-Text-Puffin-0815"},
        {"short over long", "Old-Long-Secret-Text-Kestrel-4711", "New-Short"},
        {"long over short", "Old-Wren-4711x", "New-Long-Secret-Text-Puffin-0815"},
        {"short over short", "Old-Wren-4711x", "New"},
        {"empty over long", "Old-Long-Secret-Text-Kestrel-4711", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oldText(c.oldText);
        test::lookForFreedBytes(oldText.substr(oldText.size() - 6));
        test::startLiveRecord();
        test::startWatch();
        {
            std::unique_ptr<SecretString> target(new SecretString(c.oldText, oldText.size()));
            SecretString source(c.newText, std::strlen(c.newText));
            *target = std::move(source);
            EXPECT_EQ(target->text(), c.newText);
            // Both still alive: what the assignment left.
            test::LiveBlocks kept = test::endLiveRecord();
            ASSERT_TRUE(kept.complete);
            EXPECT_EQ(kept.holdingTheBytes, 0)
                << kept.holdingTheBytes << " of " << kept.alive << " blocks keep the old text";
        }
        test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(seen.holdingTheBytes, 0)
            << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held the old text";
    }
}

// The fixture's credentials sign on to the service on 127.0.0.1.
const char kSsoCluster[] = R"({"nodes": [{"name": "sso", "address": "127.0.0.1", "sso": {}}]})";

// The first token of a fresh security context for trelvane/127.0.0.1; empty
// with the failure's text in `error` when there is none.
std::string firstSsoToken(std::string& error) {
    mule::SspiContext ctx{};
    std::string token;
    if (mule::sspiInitContext(&ctx, nullptr, "127.0.0.1") == 0 && mule::sspiNextToken(&ctx) == 0 &&
        ctx.tokenToSend == 1) {
        token.assign(ctx.outputToken, ctx.outputLength);
    } else {
        error = ctx.errorText != nullptr ? ctx.errorText : "no token";
    }
    mule::sspiFreeContext(&ctx);
    return token;
}

// The longest run of bytes that `a` and `b` both hold, as (start in `a`,
// length).
std::pair<std::size_t, std::size_t> longestCommonRun(const std::string& a, const std::string& b) {
    std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    std::pair<std::size_t, std::size_t> best(0, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
            if (current[j] > best.second) best = {i - current[j], current[j]};
        }
        std::swap(previous, current);
    }
    return best;
}

// Each round of a single-sign-on login sends a token that proves who the
// user is (a Kerberos request that carries the service ticket); its copies
// (the request message, its encoding, the HTTP request) are cleared as the
// round ends. The ticket, the part that two tokens for the same service
// share, stands for the token: the longest run of bytes the two first tokens
// below both hold is the ticket's cipher text, and the watch looks for a
// stretch from its middle. The run is looked for, not taken as the tokens'
// common start: the authenticator's length varies with its time and
// sequence number, and with it the lengths at the head of each token.
TEST(SsoMemoryTest, RoundsLeaveNoCopyOfTheToken) {
    test::KdcEnvironment kdc;
    if (!kdc.ok()) GTEST_SKIP() << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
    testnode::NodeCluster cluster(kSsoCluster);
    ASSERT_TRUE(cluster.started()) << cluster.failure();

    std::string error;
    const std::string first = firstSsoToken(error);
    const std::string second = firstSsoToken(error);
    ASSERT_FALSE(first.empty() || second.empty()) << error;
    ASSERT_NE(first, second) << "the two tokens are the same";
    const std::pair<std::size_t, std::size_t> ticket = longestCommonRun(first, second);
    ASSERT_GT(ticket.second, 200u) << "the two tokens share no ticket";
    test::lookForFreedBytes(first.substr(ticket.first + ticket.second / 2 - 32, 64));

    for (int login = 0; login < 2; ++login) {
        SCOPED_TRACE("login " + std::to_string(login + 1));
        Ptr<MuleInterface> session = MuleInterface::create(
            String("127.0.0.1"), cluster.port("sso"), nullptr,
            Ptr<mule::SsoClientContext>(new mule::SsoClientContext(String(""))), false, nullptr);
        session->timeoutSecsIs(60);
        test::startLiveRecord();
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result = session->authenticate(kDatabase, "u", "p");
        test::FreedBlocks seen = test::endWatch();
        ASSERT_FALSE(MuleInterface::hasError(result)) << messageOf(result);
        session->disconnect();
        test::LiveBlocks kept = test::endLiveRecord();
        expectNoCopy(seen, kept);
    }
}

const std::string kPasswordQueen = std::string(R"({"nodes": [{"name": "queen", "users": {")") +
                                   kUser + R"(": ")" + kLongPassword + R"("}}]})";

// A thread whose stack is memory of the test's own, looked through once
// the thread has ended.
class OwnStackThread {
public:
    static constexpr std::size_t kSize = 1 << 20;

    OwnStackThread() {
        void* p =
            ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        stack_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~OwnStackThread() {
        if (stack_ != nullptr) ::munmap(stack_, kSize);
    }
    OwnStackThread(const OwnStackThread&) = delete;
    OwnStackThread& operator=(const OwnStackThread&) = delete;

    // Runs `work` on the thread and waits for its end.
    template <class Work>
    bool run(Work& work) {
        if (stack_ == nullptr) return false;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack_, kSize);
        pthread_t thread;
        const bool started =
            ::pthread_create(&thread, &attr, &OwnStackThread::start<Work>, &work) == 0;
        pthread_attr_destroy(&attr);
        if (started) ::pthread_join(thread, nullptr);
        return started;
    }

    // Whether the stack holds `bytes`. Looked through byte by byte, without
    // the sanitizer: frames left behind may still be marked unaddressable.
    __attribute__((no_sanitize_address)) bool holds(const std::string& bytes) const {
        const std::size_t n = bytes.size();
        for (std::size_t i = 0; i + n <= kSize; ++i) {
            std::size_t j = 0;
            while (j < n && stack_[i + j] == bytes[j]) ++j;
            if (j == n) return true;
        }
        return false;
    }

private:
    template <class Work>
    static void* start(void* work) {
        (*static_cast<Work*>(work))();
        return nullptr;
    }

    char* stack_ = nullptr;
};

// With TLS on, a request that fits into one record is staged in a block on
// the stack and encrypted from there; a login's block holds the password and
// is cleared once written, so no frame that the next calls make finds it.
// The login runs on a thread whose stack the test looks through afterwards.
// A first login binds every library function that the login calls: the
// dynamic linker's first call of one saves the vector registers on the
// stack, and they may still hold the last bytes that memcpy moved.
TEST(TlsMemoryTest, StagingBlockOfALoginIsCleared) {
    testnode::NodeCluster cluster(kPasswordQueen);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    auto login = [&cluster]() {
        Ptr<MuleInterface> session =
            newSession(cluster.address("queen"), cluster.port("queen"),
                       mule::SslClientContext::create(false, true, "", "", "", "", 1));
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, kLongPassword);
        session->disconnect();
        return MuleInterface::hasError(result) ? messageOf(result) : "";
    };
    ASSERT_EQ(login(), "");
    OwnStackThread thread;
    std::string outcome = "not run";
    auto watched = [&]() { outcome = login(); };
    ASSERT_TRUE(thread.run(watched)) << "no thread";
    ASSERT_EQ(outcome, "");
    EXPECT_FALSE(thread.holds(kLongPassword)) << "the thread's stack keeps the password";
}

// When the queen lacks the node-information call, the node choice reads the
// loaders with the internal account; its password goes through the node
// choice's connection and the session. The default is as short as a text
// kept inside its object; the map file may set a long one.
TEST(NodeChoiceMemoryTest, InternalAccountLeavesNoCopyOfItsPassword) {
    struct Case {
        const char* node;
        const char* password;
    } cases[] = {{"builtin", "_kop_vastremu"}, {"own", "Internal-Gadwall-Secret-2209"}};
    std::string nodes;
    for (const Case& c : cases) {
        if (!nodes.empty()) nodes += ", ";
        nodes += std::string(R"({"name": ")") + c.node + R"(", "users": {")" + kUser + R"(": ")" +
                 kLongPassword + R"("}, "node_info": false, "node_state_rows": [],
            "internal_account": {"database": "dunmere", "user": "_dun_internal",
                                 "password": ")" +
                 c.password + R"("}})";
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        test::lookForFreedBytes(c.password);
        NodeChoiceSettings settings;
        settings.timeoutSecs = 30;
        settings.internalUser = "_dun_internal";
        settings.internalPassword = c.password;
        std::ostringstream out;
        test::startLiveRecord();
        test::startWatch();
        Ptr<NodeList> candidates =
            getLoaderList(String(cluster.address(c.node)), cluster.port(c.node), kUser,
                          kLongPassword, kDatabase, settings, "", false, out);
        test::FreedBlocks seen = test::endWatch();
        test::LiveBlocks kept = test::endLiveRecord();
        EXPECT_EQ(out.str(), "");
        ASSERT_TRUE(candidates);
        // The queen alone: the loader query found no loader.
        EXPECT_EQ(candidates->size(), 1u);
        expectNoCopy(seen, kept);
    }
}

// Standard input is a pipe that holds `text`, for the life of the object.
class PipedStandardInput {
public:
    explicit PipedStandardInput(const std::string& text) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        ok_ = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fds[1]);
        saved_ = ::dup(0);
        ok_ = ok_ && saved_ >= 0 && ::dup2(fds[0], 0) == 0;
        ::close(fds[0]);
    }
    ~PipedStandardInput() {
        if (saved_ < 0) return;
        ::dup2(saved_, 0);
        ::close(saved_);
        std::clearerr(stdin);
    }
    PipedStandardInput(const PipedStandardInput&) = delete;
    PipedStandardInput& operator=(const PipedStandardInput&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// -W: the line typed at the prompt goes through the line reader, the
// prompt, the settings store and the export connection; a refused one is
// asked for again and replaced by a longer one, which needs a larger block
// in the store. No copy of either is freed with it; the refused one is kept
// nowhere once the connection has closed (the store keeps the accepted one,
// for the run's later logins). Without a terminal the prompt reads standard
// input, here a pipe.
TEST(PromptMemoryTest, TypedPasswordsLeaveNoCopy) {
    if (std::FILE* tty = std::fopen("/dev/tty", "r")) {
        std::fclose(tty);
        GTEST_SKIP() << "the prompt would read this process's terminal";
    }
    const std::string refused = "Wrong-Bittern-Typed-01";
    // Longer than twice the refused one: the store's block, grown once for
    // the refused one, is too small for it.
    const std::string accepted = "Typed-Bittern-Accepted-Password-6120-Godwit";
    testnode::NodeCluster cluster(std::string(R"({"nodes": [{"name": "queen", "users": {")") +
                                  kUser + R"(": ")" + accepted + R"("}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    struct Case {
        const std::string& looked;
        bool keptByTheStore;
    } cases[] = {{refused, false}, {accepted, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.looked);
        test::lookForFreedBytes(c.looked);
        PipedStandardInput input(refused + "\n" + accepted + "\n");
        ASSERT_TRUE(input.ok());
        ExportState state;
        setDefaultSettings(state.settings);
        state.settings.set("username", kUser, clientutils::kCommandLinePriority);
        state.settings.set("password-prompt", "True", clientutils::kCommandLinePriority);
        LoginTarget target;
        target.host = cluster.address("queen");
        target.port = cluster.port("queen");
        target.dbName = kDatabase;
        target.userName = kUser;
        target.settings.timeoutSecs = 30;
        PasswordPrompt prompt(state);
        test::startLiveRecord();
        test::startWatch();
        prompt.askIfRequested();
        connectWithPasswordPrompt(state, target, prompt);
        state.connection->stateIs(muleclient::MuleConnection::Closed);
        state.connection = nullptr;
        test::FreedBlocks seen = test::endWatch();
        test::LiveBlocks kept = test::endLiveRecord();
        EXPECT_EQ(state.settings.text("password"), accepted);
        EXPECT_GT(seen.deleted, 0) << "no block was freed";
        EXPECT_EQ(seen.holdingTheBytes, 0)
            << seen.holdingTheBytes << " of " << seen.deleted << " freed blocks held it";
        if (!c.keptByTheStore) {
            ASSERT_TRUE(kept.complete) << "more blocks alive at once than the record holds";
            EXPECT_EQ(kept.holdingTheBytes, 0)
                << kept.holdingTheBytes << " of " << kept.alive << " blocks still held keep it";
        }
    }
}

// The pipe that a run of the export in a child process reports its watch
// through as it exits.
int runReportFd = -1;

void reportRunAtExit() {
    const test::FreedBlocks seen = test::endWatch();
    const long counts[2] = {seen.deleted, seen.holdingTheBytes};
    if (::write(runReportFd, counts, sizeof counts) != static_cast<ssize_t>(sizeof counts))
        std::_Exit(99);
}

// The whole run of the export with -W, in a child process, from the prompt
// to the end of its last login: the typed password goes through the node
// choice's login to the queen and the export connection's. The table does
// not exist, so the run ends once it has logged in. No block that the run
// frees before it exits holds the password.
TEST(PromptMemoryTest, RunWithATypedPasswordLeavesNoCopy) {
    if (std::FILE* tty = std::fopen("/dev/tty", "r")) {
        std::fclose(tty);
        GTEST_SKIP() << "the prompt would read this process's terminal";
    }
    const std::string typed = "Typed-Bittern-Whole-Run-Password-3377";
    testnode::NodeCluster cluster(std::string(R"({"nodes": [{"name": "queen", "users": {")") +
                                  kUser + R"(": ")" + typed + R"("}, "node_info_rows": []}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string port = std::to_string(cluster.port("queen"));
    const std::string prefix = cluster.stateDir() + "/out";
    const char* argv[] = {"trelvane_export",
                          "-h",
                          "127.0.0.1",
                          "-p",
                          port.c_str(),
                          "-U",
                          kUser,
                          "-d",
                          kDatabase,
                          "-W",
                          "oxlen_no_such_table",
                          prefix.c_str()};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    test::lookForFreedBytes(typed);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        runReportFd = fds[1];
        PipedStandardInput input(typed + "\n");
        if (!input.ok()) std::_Exit(98);
        test::startWatch();
        std::atexit(reportRunAtExit);
        runExport(static_cast<int>(sizeof argv / sizeof argv[0]), argv);
    }
    ::close(fds[1]);
    long counts[2] = {-1, -1};
    const ssize_t got = ::read(fds[0], counts, sizeof counts);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof counts)) << "the run reported nothing";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5) << "the run did not end at the missing table";
    EXPECT_GT(counts[0], 0) << "no block was freed";
    EXPECT_EQ(counts[1], 0) << counts[1] << " of " << counts[0] << " freed blocks held it";
}

// A wallet reference whose value is another reference: the value of each
// step is a secret of its own (the name of the next entry tells where the
// password is), and each is cleared as the next one replaces it.
TEST(WalletMemoryTest, EachStepOfAChainIsCleared) {
    const std::string innerReference = "$qvwallet(inner-Plover-Step-Entry-88)";
    wallettest::Standin& standin = wallettest::Standin::instance();
    standin.linkNormalLibrary();
    standin.failuresAre("");
    standin.secretsAre({{"outer", innerReference}, {"inner-Plover-Step-Entry-88", kLongPassword}});
    testnode::NodeCluster cluster(kPasswordQueen);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    // The whole value of the first step: the entry name alone is no secret,
    // and the wallet client passes names on as it likes.
    const std::string looked[] = {innerReference, kLongPassword};
    for (const std::string& bytes : looked) {
        SCOPED_TRACE(bytes);
        test::lookForFreedBytes(bytes);
        const String credential("$qvwallet(outer)");
        Ptr<MuleInterface> session = newSession(cluster.address("queen"), cluster.port("queen"));
        test::startLiveRecord();
        test::startWatch();
        Ptr<const queen::ClientsErrorInfo> result =
            session->authenticate(kDatabase, kUser, credential);
        test::FreedBlocks seen = test::endWatch();
        session->disconnect();
        test::LiveBlocks kept = test::endLiveRecord();
        ASSERT_FALSE(MuleInterface::hasError(result)) << messageOf(result);
        expectNoCopy(seen, kept);
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
