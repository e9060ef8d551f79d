// Every copy of a secret that the client stack makes is cleared before its
// memory is given back, and none is kept once the holder is done: a
// SecretString assigned over another, the token of each single-sign-on
// round, the TLS block a request is staged in before it is encrypted, the
// internal account's password of the node choice, each step of a chain of
// wallet references, a typed password through the prompt, and the password
// of a whole run of the export from each of its sources. A copy is found in
// part: any stretch of a few bytes of the secret (freed_bytes_watch.h). A
// program of its own: freed_bytes_watch.cpp replaces the global operator new
// and delete, and malloc and free.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clients/export/export_main.h"
#include "clients/export/export_state.h"
#include "clients/export/map_file.h"
#include "clients/export/node_choice.h"
#include "clients/export/password_login.h"
#include "common/clientutils/file_utils.h"
#include "common/mule/sso_client_context.h"
#include "common/mule/sspi_context.h"
#include "common/wallet/locked_memory_pool.h"
#include "common/wallet/secret_string.h"
#include "tests/e2e/freed_bytes_watch.h"
#include "tests/e2e/no_copy_expected.h"
#include "tests/e2e/session_e2e_util.h"
#include "tests/node/node_cluster.h"
#include "tests/sso/kdc_environment.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace e2e {
namespace {

using mule::MuleInterface;

// The secrets are made-up words, so that no stretch of one occurs in any
// other text of a test (a name, a message, another secret): a hit means a
// copy. The user's password, longer than any string kept inside its object.
constexpr const char* kLongPassword = "Quozzel-Brimvak-Tefkyn-0517";
// As long as the internal account's built-in password: kept inside the
// string object that holds it.
constexpr const char* kShortPassword = "Vrokt-Zimq-4x";
// The account with the short password, beside kUser.
constexpr const char* kShortUser = "brevik";
// The internal account's password that the node choice is given, long, and
// the built-in one (the default setting, and the test node's).
constexpr const char* kOwnInternalPassword = "Gadwoxt-Ruvelin-Sqarb-2209";
constexpr const char* kBuiltinInternalPassword = "_kop_vastremu";
// Typed at the prompt: a refused one, then an accepted one that is more
// than twice as long.
constexpr const char* kRefusedTyped = "Ferzil-Umbaq-Trovk-01";
constexpr const char* kAcceptedTyped = "Yollup-Skravin-Quetzb-Drimmel-6120-Gondraxy";
// The value of the first step of a chain of wallet references; the entry it
// names is given to the wallet library in the open.
constexpr const char* kInnerEntry = "Plovrek-Zastin-88";
const std::string kInnerReference = std::string("$qvwallet(") + kInnerEntry + ")";

// Expects no freed block and no block still alive to hold a stretch of the
// secret.
void expectNoCopy(const test::FreedBlocks& seen, const test::LiveBlocks& kept) {
    EXPECT_GT(seen.freed, 0) << "no block was freed";
    EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
    EXPECT_TRUE(test::noHeldBlockKeepsIt(kept));
}

// A block freed or kept with `bytes` in it, made and dropped by the test
// itself, the secret being looked for.
struct ControlCase {
    const char* name;
    std::string bytes;
    bool found;
};

// The watch finds a block that holds only a stretch of the secret, from its
// middle or its end, whether operator delete or free() gives it back, and
// the record one still alive; a stretch one byte too short is no copy. The
// secrets of this program share no stretch with each other nor with the
// names the tests use.
TEST(FreedBytesWatchTest, FindsAnyStretchOfTheSecret) {
    const std::string secret = kLongPassword;
    const std::size_t middle = secret.size() / 2 - test::kStretch / 2;
    // Long enough for a block of its own, not kept inside a string object.
    const std::string pad(12, '.');
    const ControlCase cases[] = {
        {"whole", secret, true},
        {"middle", pad + secret.substr(middle, test::kStretch) + pad, true},
        {"end", pad + secret.substr(secret.size() - test::kStretch), true},
        {"too short a stretch", pad + secret.substr(middle, test::kStretch - 1) + pad, false},
    };
    test::lookForSecret(secret);
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made and dropped between the start and the end.
        test::startLiveRecord();
        test::startWatch();
        {
            std::unique_ptr<char[]> deleted(new char[c.bytes.size()]);
            std::memcpy(deleted.get(), c.bytes.data(), c.bytes.size());
            void* freed = std::malloc(c.bytes.size());
            ASSERT_NE(freed, nullptr);
            std::memcpy(freed, c.bytes.data(), c.bytes.size());
            // Keeps the compiler from leaving out the block unread.
            asm volatile("" : : "r"(freed) : "memory");
            std::free(freed);
        }
        std::unique_ptr<char[]> alive(new char[c.bytes.size()]);
        std::memcpy(alive.get(), c.bytes.data(), c.bytes.size());
        const test::FreedBlocks seen = test::endWatch();
        const test::LiveBlocks kept = test::endLiveRecord();
        // The deleted block, and the one freed directly where that is looked at.
        const long freedHolding = c.found ? (test::directFreesAreWatched() ? 2 : 1) : 0;
        EXPECT_EQ(seen.holdingTheSecret, freedHolding);
        EXPECT_EQ(kept.holdingTheSecret, c.found ? 1 : 0);
    }

    const std::vector<std::string> secrets = {
        kLongPassword, kShortPassword, kOwnInternalPassword, kBuiltinInternalPassword,
        kRefusedTyped, kAcceptedTyped, kInnerReference};
    const std::vector<std::string> names = {kUser,     kShortUser,  kDatabase,     "_dun_internal",
                                            "dunmere", "127.0.0.1", "copy_escapes"};
    for (const std::string& a : secrets) {
        for (const std::string& b : secrets) {
            if (&a == &b) continue;
            EXPECT_FALSE(test::sharesAStretch(a, b)) << a << " and " << b;
        }
        for (const std::string& name : names) EXPECT_FALSE(test::sharesAStretch(a, name)) << a;
    }
}

// A SecretString assigned over another clears the text it held, wherever
// the standard library leaves that text's storage: a long text's heap block
// kept for a shorter new text, the inline buffer of a short one inside the
// object (here in a heap block of its own), or a block handed to the source.
// The new text shares no stretch with the old one, so that what the new text
// writes over the old one's storage is no copy of it.
TEST(SecretStringMemoryTest, AssignmentClearsTheOldText) {
    struct Case {
        const char* name;
        const char* oldText;
        const char* newText;
    } cases[] = {
        {"long over long", "Kvorrim-Zelbast-Oqwent-Hrimf-4711", "Plenquo-Vatrish-Mebzul-0815-Yxo"},
        {"short over long", "Kvorrim-Zelbast-Oqwent-Hrimf-4711", "Wesk-Frol"},
        {"long over short", "Dorvix-Qalm-47", "Plenquo-Vatrish-Mebzul-0815-Yxo"},
        {"short over short", "Dorvix-Qalm-47", "Nub"},
        {"empty over long", "Kvorrim-Zelbast-Oqwent-Hrimf-4711", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oldText(c.oldText);
        ASSERT_FALSE(test::sharesAStretch(oldText, c.newText));
        test::lookForSecret(oldText);
        test::startLiveRecord();
        test::startWatch();
        {
            std::unique_ptr<SecretString> target(new SecretString(c.oldText, oldText.size()));
            SecretString source(c.newText, std::strlen(c.newText));
            *target = std::move(source);
            EXPECT_EQ(target->text(), c.newText);
            // Both still alive: what the assignment left.
            test::LiveBlocks kept = test::endLiveRecord();
            EXPECT_TRUE(test::noHeldBlockKeepsIt(kept));
        }
        test::FreedBlocks seen = test::endWatch();
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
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

// The first DER octet string of `der` with a two-byte length of at least
// 200 that lies wholly within it (the contents only); empty when there is
// none.
std::string firstLongOctetString(const std::string& der) {
    for (std::size_t i = 0; i + 4 <= der.size(); ++i) {
        if (der[i] != '\x04' || der[i + 1] != '\x82') continue;
        const std::size_t length =
            static_cast<unsigned char>(der[i + 2]) * 256u + static_cast<unsigned char>(der[i + 3]);
        if (length >= 200 && length <= der.size() - i - 4) return der.substr(i + 4, length);
    }
    return std::string();
}

// Each round of a single-sign-on login sends a token that proves who the
// user is (a Kerberos request that carries the service ticket); its copies
// (the request message, its encoding, the HTTP request) are cleared as the
// round ends. The ticket's cipher text stands for the token: the longest run
// of bytes the two first tokens below both hold is the ticket (with the
// token's head when both are as long), and its first long octet string is
// the cipher text; the watch looks for any stretch of it. The rest of the
// run (the realm, the service's name, the tags and lengths of the encoding)
// is no secret, and shows in other texts. The run is looked for, not taken
// as the tokens' common start: the authenticator's length varies with its
// time and sequence number, and with it the lengths at the head of each
// token.
TEST(SsoMemoryTest, RoundsLeaveNoCopyOfTheToken) {
    if (!test::ssoLoginUnavailable().empty()) GTEST_SKIP() << test::ssoLoginUnavailable();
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
    const std::string cipherText = firstLongOctetString(first.substr(ticket.first, ticket.second));
    ASSERT_FALSE(cipherText.empty()) << "the ticket has no cipher text";
    test::lookForSecret(cipherText);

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

    // Whether the stack holds a stretch of `secret`.
    bool holdsAStretchOf(const std::string& secret) const {
        return testsupport::holdsAStretchOf(stack_, kSize, secret);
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
    EXPECT_FALSE(thread.holdsAStretchOf(kLongPassword)) << "the thread's stack keeps the password";
}

// When the queen lacks the node-information call, the node choice reads the
// loaders with the internal account; its password goes through the node
// choice's connection and the session. The default is as short as a text
// kept inside its object; the map file may set a long one.
TEST(NodeChoiceMemoryTest, InternalAccountLeavesNoCopyOfItsPassword) {
    struct Case {
        const char* node;
        const char* password;
    } cases[] = {{"builtin", kBuiltinInternalPassword}, {"own", kOwnInternalPassword}};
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
        test::lookForSecret(c.password);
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

// Settings of the node choice assigned over others clear the internal
// password they held, wherever its storage is left: a long one's block, freed
// for a longer new one or kept under a shorter one, or the inline buffer of a
// short one inside the object (here in a heap block of its own). The new
// password shares no stretch with the old one.
TEST(NodeChoiceMemoryTest, AssignmentClearsTheOldInternalPassword) {
    struct Case {
        const char* name;
        const char* oldPassword;
        const char* newPassword;
    } cases[] = {
        {"long over long", kOwnInternalPassword, "Hemblor-Quist-Nadvex-Ploth-3384-Zu"},
        {"short over long", kOwnInternalPassword, "Wesk-Frol"},
        {"short over short", kBuiltinInternalPassword, "Nub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oldPassword(c.oldPassword);
        ASSERT_FALSE(test::sharesAStretch(oldPassword, c.newPassword));
        test::lookForSecret(oldPassword);
        test::startLiveRecord();
        test::startWatch();
        {
            std::unique_ptr<NodeChoiceSettings> target(new NodeChoiceSettings());
            target->internalPassword = c.oldPassword;
            NodeChoiceSettings source;
            source.internalPassword = c.newPassword;
            *target = source;
            EXPECT_EQ(target->internalPassword, c.newPassword);
            // Both still alive: what the assignment left.
            const test::LiveBlocks kept = test::endLiveRecord();
            EXPECT_TRUE(test::noHeldBlockKeepsIt(kept));
        }
        const test::FreedBlocks seen = test::endWatch();
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
    }
}

// The map file is read whole before it is parsed: no block that the reading
// frees holds the password with the file's text around it, whether the text
// outgrows the storage it is read into (a long file) or is copied to be
// judged once more (a NUL byte in it). The JSON reader's copies of the value
// alone are its own (it frees them itself), and the settings store keeps the
// value: the watch looks only for the stretches that run from the text before
// the value into it, or from it into the text after it.
TEST(MapFileMemoryTest, ReadingLeavesNoCopyOfTheFileText) {
    const std::string key = "{\"password\": \"";
    const std::string secret = key + kLongPassword + "\",";
    const struct {
        const char* name;
        std::string rest;
    } cases[] = {
        {"short", R"( "dbname": "d"})"},
        {"longer than a read", R"( "dbname": ")" + std::string(5000, 'd') + "\"}"},
        {"with a NUL byte", std::string(" \"dbname\": \"d\0d\"}", 17)},
    };
    const std::string path =
        testing::TempDir() + "oxlen_map_" + std::to_string(::getpid()) + ".json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(path, std::ios::binary) << secret << c.rest; }
        test::lookForSecret(secret, {key, kLongPassword});
        ExportState state;
        setDefaultSettings(state.settings);
        test::startWatch();
        readMapFile(state, path);
        const test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(state.settings.text("password"), kLongPassword);
        EXPECT_GT(seen.freed, 0) << "no block was freed";
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
    }
    std::remove(path.c_str());
}

// A begin or end script is read whole before its lines are taken: no block
// that the reading frees holds a line with a PASSWORD clause, whether the
// file outgrows the storage it is read into (its line lies in the first
// part, copied on) or not. The lines themselves are the caller's, which
// wipes them.
TEST(ScriptMemoryTest, ReadingLeavesNoCopyOfTheScriptText) {
    const std::string line = std::string("ALTER USER u PASSWORD '") + kLongPassword + "';";
    const struct {
        const char* name;
        std::string rest;
    } cases[] = {
        {"short", "SELECT 1;\n"},
        {"longer than a read", std::string(6000, ' ') + "\nSELECT 1;\n"},
    };
    const std::string path =
        testing::TempDir() + "oxlen_script_" + std::to_string(::getpid()) + ".sql";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(path, std::ios::binary) << "SELECT 0;\n" << line << "\n" << c.rest; }
        test::lookForSecret(line);
        test::startWatch();
        Ptr<Vector<String>> lines = clientutils::readLines(path);
        const test::FreedBlocks seen = test::endWatch();
        ASSERT_LE(2u, lines->size());
        EXPECT_EQ((*lines)[1], line);
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
        for (String& l : *lines) SecretString::wipe(l);
    }
    std::remove(path.c_str());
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
    const std::string refused = kRefusedTyped;
    // Longer than twice the refused one: the store's block, grown once for
    // the refused one, is too small for it.
    const std::string accepted = kAcceptedTyped;
    testnode::NodeCluster cluster(std::string(R"({"nodes": [{"name": "queen", "users": {")") +
                                  kUser + R"(": ")" + accepted + R"("}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    struct Case {
        const std::string& looked;
        bool keptByTheStore;
    } cases[] = {{refused, false}, {accepted, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.looked);
        test::lookForSecret(c.looked);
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
        EXPECT_GT(seen.freed, 0) << "no block was freed";
        EXPECT_TRUE(test::noFreedBlockHeldIt(seen));
        if (!c.keptByTheStore) {
            EXPECT_TRUE(test::noHeldBlockKeepsIt(kept));
        }
    }
}

// The pipe that a run of the export in a child process reports its watch
// through as it exits, whether the run's check of its settings starts the
// watch, and the secret watched for.
int runReportFd = -1;
bool watchFromTheChecks = false;
const char* runSecret = "";

// Reports the blocks the run freed, those of them that held the secret, and
// whether the watch of this process saw a block freed with a stretch of the
// secret in it afterwards (1), so that a watch that looks at nothing does not
// pass for a clean run.
void reportRunAtExit() {
    const test::FreedBlocks seen = test::endWatch();
    const std::string secret(runSecret);
    const std::string stretch =
        secret.substr(secret.size() / 2 - test::kStretch / 2, test::kStretch);
    test::startWatch();
    {
        std::unique_ptr<char[]> planted(new char[32]());
        std::memcpy(planted.get() + 8, stretch.data(), stretch.size());
        asm volatile("" : : "r"(planted.get()) : "memory");
    }
    const test::FreedBlocks control = test::endWatch();
    const long counts[3] = {seen.freed, seen.holdingTheSecret, control.holdingTheSecret};
    if (::write(runReportFd, counts, sizeof counts) != static_cast<ssize_t>(sizeof counts))
        std::_Exit(99);
}

} // namespace
} // namespace e2e
} // namespace oxlen

// The program is linked with --wrap for the check that a run makes once it
// has read the command line and the map file: the run calls this instead.
// The option parser and the JSON reader keep copies of their own of what
// they read, a password among it, which they free uncleared; the watch
// starts after them.
extern "C" void __real__ZN5oxlen26checkCredentialsAndEntriesERKNS_11ExportStateE(
    const oxlen::ExportState& state);
extern "C" void __wrap__ZN5oxlen26checkCredentialsAndEntriesERKNS_11ExportStateE(
    const oxlen::ExportState& state) {
    if (oxlen::e2e::watchFromTheChecks) oxlen::test::startWatch();
    __real__ZN5oxlen26checkCredentialsAndEntriesERKNS_11ExportStateE(state);
}

namespace oxlen {
namespace e2e {
namespace {

// A pseudo-terminal: the test keeps the master side, a child process makes
// the other side its controlling terminal.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
            ::close(master_);
            master_ = -1;
        }
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    bool ok() const { return master_ >= 0; }

    // In the child, after setsid: the other side becomes its terminal.
    bool becomeTheTerminal() const {
        const char* name = ::ptsname(master_);
        const int fd = name != nullptr ? ::open(name, O_RDWR) : -1;
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) return false;
        ::close(master_);
        return true;
    }

    // Types `line` and a line break once the terminal shows "Enter password"
    // with its echo off; false when the prompt never came (`child` is then
    // ended).
    bool typeAtThePrompt(const std::string& line, pid_t child) const {
        std::string shown;
        // A hang guard only: the prompt comes as soon as the run starts.
        for (int waited = 0; waited < 1200; ++waited) {
            pollfd ready = {master_, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char chunk[256];
                const ssize_t n = ::read(master_, chunk, sizeof chunk);
                if (n > 0) shown.append(chunk, static_cast<std::size_t>(n));
            }
            termios mode;
            if (shown.find("Enter password") != std::string::npos &&
                ::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) == 0) {
                const std::string text = line + "\n";
                return ::write(master_, text.data(), text.size()) ==
                       static_cast<ssize_t>(text.size());
            }
        }
        ::kill(child, SIGKILL);
        return false;
    }

private:
    int master_ = -1;
};

// A whole run of the export, in a child process, with the password from
// each of its sources: -w, the map file, a wallet reference, the prompt on
// standard input and on a terminal; the internal account's password of the
// map file and the built-in one, for a queen without the node-information
// call. Each goes from the settings store through the node choice, the
// export connection and its session; the run exports a table and ends. No
// block that the run frees from its check of the settings to its exit holds
// a stretch of the password, whoever frees it: the C library's blocks count
// too, a terminal's stream buffer among them. The copies made while the
// command line and the map file are read (the option parser's, the JSON
// reader's and the reading code's own) come before. A short password is kept
// inside the objects that hold it, a long one in blocks of its own. The child
// leaves this process's terminal (setsid), so that a prompt without one of
// its own reads standard input.
TEST(RunMemoryTest, NoSourceOfThePasswordLeavesACopy) {
    wallettest::Standin& standin = wallettest::Standin::instance();
    standin.linkNormalLibrary();
    standin.failuresAre("");
    standin.secretsAre({{"runpw", kLongPassword}});
    const std::string users = std::string(R"("users": {")") + kUser + R"(": ")" + kLongPassword +
                              R"(", ")" + kShortUser + R"(": ")" + kShortPassword + R"("})";
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen", )" + users +
                                  R"(, "node_info_rows": []},
            {"name": "builtin", )" +
                                  users + R"(, "node_info": false, "node_state_rows": []},
            {"name": "own", )" + users +
                                  R"(, "node_info": false, "node_state_rows": [],
             "internal_account": {"database": "dunmere", "user": "_dun_internal",
                                  "password": ")" +
                                  kOwnInternalPassword + R"("}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string mapFile = cluster.stateDir() + "/map.json";
    struct Case {
        const char* name;
        const char* node;
        const char* user;
        const char* secret;
        std::vector<std::string> options;
        const char* map; // the map file's settings, or null for none
        bool typed;      // the secret is typed at the prompt
        bool onTerminal; // on a terminal, else on standard input
    };
    const std::string reference = "$qvwallet(runpw)";
    const Case cases[] = {
        {"-w", "queen", kUser, kLongPassword, {"-w", kLongPassword}, nullptr, false, false},
        {"-w, short",
         "queen",
         kShortUser,
         kShortPassword,
         {"-w", kShortPassword},
         nullptr,
         false,
         false},
        {"map file", "queen", kUser, kLongPassword, {}, "password", false, false},
        {"map file, short", "queen", kShortUser, kShortPassword, {}, "password", false, false},
        {"wallet reference",
         "queen",
         kUser,
         kLongPassword,
         {"-w", reference},
         nullptr,
         false,
         false},
        {"standard input", "queen", kUser, kLongPassword, {"-W"}, nullptr, true, false},
        {"standard input, short",
         "queen",
         kShortUser,
         kShortPassword,
         {"-W"},
         nullptr,
         true,
         false},
        {"terminal", "queen", kUser, kLongPassword, {"-W"}, nullptr, true, true},
        {"internal account, map file",
         "own",
         kUser,
         kOwnInternalPassword,
         {"-w", kLongPassword},
         "internal-password",
         false,
         false},
        {"internal account, built in",
         "builtin",
         kUser,
         kBuiltinInternalPassword,
         {"-w", kLongPassword},
         nullptr,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"trelvane_export",
                                         "-h",
                                         cluster.address(c.node),
                                         "-p",
                                         std::to_string(cluster.port(c.node)),
                                         "-U",
                                         c.user,
                                         "-d",
                                         kDatabase};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.map != nullptr) {
            std::ofstream(mapFile) << "{\"" << c.map << "\": \"" << c.secret << "\"}";
            args.insert(args.end(), {"-m", mapFile});
        }
        const std::string output = cluster.stateDir() + "/out.txt";
        args.insert(args.end(), {"copy_escapes", output});
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::unique_ptr<PseudoTerminal> terminal;
        if (c.onTerminal) {
            terminal.reset(new PseudoTerminal());
            ASSERT_TRUE(terminal->ok()) << "no pseudo-terminal";
        }
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        test::lookForSecret(c.secret);
        runSecret = c.secret;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            runReportFd = fds[1];
            ::setsid();
            if (terminal && !terminal->becomeTheTerminal()) std::_Exit(97);
            PipedStandardInput input(c.typed && !c.onTerminal ? std::string(c.secret) + "\n"
                                                              : std::string());
            if (!input.ok()) std::_Exit(98);
            watchFromTheChecks = true;
            // No library on these roads keeps a copy of the password: a
            // block one frees directly with it in (a stream buffer of the
            // terminal) is one of the run's.
            test::countLibraryFrees(true);
            std::atexit(reportRunAtExit);
            runExport(static_cast<int>(argv.size()), argv.data());
        }
        ::close(fds[1]);
        if (terminal) {
            EXPECT_TRUE(terminal->typeAtThePrompt(c.secret, child)) << "no prompt";
        }
        long counts[3] = {-1, -1, -1};
        const ssize_t got = ::read(fds[0], counts, sizeof counts);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof counts)) << "the run reported nothing";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not export the table";
        EXPECT_GT(counts[0], 0) << "no block was freed";
        EXPECT_EQ(counts[1], 0) << counts[1] << " of " << counts[0] << " freed blocks held it";
        EXPECT_EQ(counts[2], 1) << "the run's watch missed a freed block with the secret in it";
    }
}

// A wallet reference whose value is another reference: the value of each
// step is a secret of its own (the name of the next entry tells where the
// password is), and each is cleared as the next one replaces it.
TEST(WalletMemoryTest, EachStepOfAChainIsCleared) {
    wallettest::Standin& standin = wallettest::Standin::instance();
    standin.linkNormalLibrary();
    standin.failuresAre("");
    standin.secretsAre({{"outer", kInnerReference}, {kInnerEntry, kLongPassword}});
    testnode::NodeCluster cluster(kPasswordQueen);
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    // The value of the first step, but the stretches that lie within the
    // entry name or the reference's own syntax: the name alone is no secret,
    // and the wallet client passes it on as it likes (and the wallet's
    // install path holds "qvwallet").
    struct Case {
        std::string secret;
        std::vector<std::string> notSecret;
    } cases[] = {{kInnerReference, {kInnerEntry, "$qvwallet("}}, {kLongPassword, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        test::lookForSecret(c.secret, c.notSecret);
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

// The wallet client's page-locked pool gives a region back to the heap,
// cleared, once all of it is free: what a caller left in a block (a secret
// it did not wipe) does not go back with it. A small block shares its region;
// a large request has one of its own.
TEST(WalletMemoryTest, PoolClearsARegionBeforeItGoes) {
    namespace P = Morvenic_QvWallet::PrivateStuff;
    const std::string secret = kLongPassword;
    const std::size_t sizes[] = {64, 3 * P::systemPageSize() + 5};
    test::lookForSecret(secret);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        P::LockedMemoryPool pool;
        test::startWatch();
        char* block = static_cast<char*>(pool.allocate(size));
        ASSERT_NE(block, nullptr);
        std::memcpy(block + size - secret.size(), secret.data(), secret.size());
        pool.deallocate(block, size);
        const test::FreedBlocks seen = test::endWatch();
        EXPECT_EQ(pool.regionCount(), 0u);
        EXPECT_GT(seen.freed, 0) << "no region was freed";
        EXPECT_EQ(seen.holdingTheSecret, 0) << "the region went back with the secret in it";
    }
}

} // namespace
} // namespace e2e
} // namespace oxlen
