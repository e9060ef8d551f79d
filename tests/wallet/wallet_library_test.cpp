// Loading the wallet library, the wallet object over it and the mapping of
// its error objects, against the stand-in library.
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/wallet/qv_wallet.h"
#include "common/wallet/wallet_error_mapping.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_library.h"
#include "common/wallet/wallet_lock.h"
#include "tests/support/mapping_flags.h"
#include "tests/wallet/standin_fixture.h"

namespace {

namespace W = Morvenic_QvWallet;
namespace P = Morvenic_QvWallet::PrivateStuff;

class WalletLibraryTest : public wallettest::StandinTest {
protected:
    static bool libraryUnreferenced() { return P::walletFunctions().referenceCount().isZero(); }

    // Runs `call` and returns the wallet exception it throws.
    template <class Call>
    static std::unique_ptr<W::QvWalletException> caught(Call call) {
        // Copies the exception into a heap object of the most specific of the three listed types,
        // so that entryName survives outside the handler. Derived types are caught before the base
        // for that reason. Returns nullptr when nothing is thrown, and any other exception type
        // escapes.
        try {
            call();
        } catch (const W::StringNotFoundException& e) {
            return std::make_unique<W::StringNotFoundException>(e);
        } catch (const W::StringAlreadyExistsException& e) {
            return std::make_unique<W::StringAlreadyExistsException>(e);
        } catch (const W::QvWalletException& e) {
            return std::make_unique<W::QvWalletException>(e);
        }
        return nullptr;
    }

    static P::LockedBuffer bytes(const std::string& text) {
        // Built from iterators, so embedded NUL bytes in text are kept.
        return P::LockedBuffer(text.begin(), text.end());
    }
};

TEST_F(WalletLibraryTest, LoadsOnFirstReferenceAndUnloadsOnLast) {
    // Held across the direct load and unload calls on the shared function table.
    P::WalletLockGuard lock;
    P::WalletFunctionPointers_t& table = P::walletFunctions();
    P::loadWalletLibrary(table);
    // A second load only adds a reference, so a single unload leaves the library loaded and a
    // second one frees it.
    P::loadWalletLibrary(table);
    EXPECT_EQ(standin().libraryPath(), W::wideToUtf8(table.libraryPath()));
    EXPECT_TRUE(standin().isLoaded());
    P::unloadWalletLibrary();
    EXPECT_TRUE(standin().isLoaded());
    P::unloadWalletLibrary();
    EXPECT_TRUE(table.referenceCount().isZero());
    EXPECT_FALSE(standin().isLoaded());
    // A later first reference loads and binds again.
    P::loadWalletLibrary(table);
    EXPECT_TRUE(standin().isLoaded());
    P::unloadWalletLibrary();
}

TEST_F(WalletLibraryTest, MissingLibraryMeansNotInstalled) {
    // With the link removed, constructing a wallet finds no library file and reports the path it
    // looked for.
    standin().linkLibraryTo("");
    try {
        P::QvWallet_t wallet;
        FAIL();
    } catch (const W::NotInstalledException& x) {
        EXPECT_EQ("Morvenic Wallet 15.10 is not installed (the \"" + standin().libraryPath() +
                      "\" module could not be found)",
                  std::string(x.what()));
    }
    EXPECT_TRUE(libraryUnreferenced());
}

TEST_F(WalletLibraryTest, LibraryWithoutAFunctionIsRefusedAndFreed) {
    // The incomplete library lacks a function the wallet binds. Loading is refused, and the
    // already-opened library must be unloaded again.
    standin().linkLibraryTo(QVWALLET_INCOMPLETE_PATH);
    auto e = caught([] { P::QvWallet_t wallet; });
    ASSERT_TRUE(e);
    std::string expected = "Cannot find the \"QvWallet_deleteString\" function in the \"" +
                           standin().libraryPath() + "\" library because: ";
    EXPECT_EQ(expected, std::string(e->what()).substr(0, expected.size()));
    EXPECT_GT(std::string(e->what()).size(), expected.size()); // the loader's own text follows
    EXPECT_TRUE(libraryUnreferenced());
    EXPECT_FALSE(standin().isLoaded());
}

TEST_F(WalletLibraryTest, FileThatIsNotALibraryIsALoadError) {
    std::string bogus = standin().installDirectory() + "not-a-library";
    wallettest::writeFile(bogus, "text");
    standin().linkLibraryTo(bogus);
    try {
        P::QvWallet_t wallet;
        FAIL();
    } catch (const W::NotInstalledException&) {
        // NotInstalledException is also a QvWalletException, because code 12 below is caught that
        // way. Its handler must therefore come first to tell the two apart.
        FAIL() << "an existing file is installed";
    } catch (const W::QvWalletException& e) {
        std::string expected =
            "Cannot load the \"" + standin().libraryPath() + "\" library because: ";
        EXPECT_EQ(expected, std::string(e.what()).substr(0, expected.size()));
    }
    EXPECT_TRUE(libraryUnreferenced());
}

TEST_F(WalletLibraryTest, EachErrorCodeBecomesItsExceptionAndTheObjectIsFreed) {
    struct Case {
        int code;
        std::type_index type;
    } cases[] = {
        {1, typeid(W::StringNotFoundException)},
        {2, typeid(W::StringAlreadyExistsException)},
        {3, typeid(W::NoPasswordEstablishedException)},
        {4, typeid(W::NoPasswordSuppliedException)},
        {5, typeid(W::WrongPasswordSuppliedException)},
        {6, typeid(W::PasswordConfirmFailedException)},
        {7, typeid(W::PasswordUnacceptableException)},
        {8, typeid(W::NoSavedKeyEstablishedException)},
        {9, typeid(W::PassphraseUnacceptableException)},
        {10, typeid(W::UnsupportedException)},
        {11, typeid(W::QvWalletException)},
        {12, typeid(W::NotInstalledException)},
        {13, typeid(W::QvWalletException)},
        {-1, typeid(W::QvWalletException)},
    };
    // One wallet serves every case, so exactly one library reference is expected after each
    // failure.
    P::QvWallet_t wallet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        standin().failuresAre("QvWallet_deleteString=" + std::to_string(c.code));
        try {
            wallet.deleteString("entry");
            ADD_FAILURE() << "nothing thrown";
        } catch (const W::QvWalletException& e) {
            EXPECT_EQ(c.type, std::type_index(typeid(e)));
            EXPECT_EQ("Stand-in failure " + std::to_string(c.code) + " in QvWallet_deleteString",
                      std::string(e.what()));
            if (auto named = dynamic_cast<const W::StringNotFoundException*>(&e)) {
                EXPECT_EQ("entry", named->entryName());
            }
            if (auto named = dynamic_cast<const W::StringAlreadyExistsException*>(&e)) {
                EXPECT_EQ("entry", named->entryName());
            }
        }
        EXPECT_EQ(0, standin().live("errors"));
        EXPECT_TRUE(P::walletFunctions().referenceCount().isOne()); // the wallet's own
    }
    // An error object with code 0 is no error, but is still freed.
    standin().failuresAre("QvWallet_deleteString=0");
    EXPECT_NO_THROW(wallet.deleteString("entry"));
    EXPECT_EQ(0, standin().live("errors"));
}

TEST_F(WalletLibraryTest, FailedCreationLeavesNothingLoaded) {
    // Creation fails inside the factory call after the library was loaded, so the library
    // reference must be released on the way out.
    standin().failuresAre("QvWalletFactory_generateQvWalletV1=12");
    EXPECT_THROW(P::QvWallet_t wallet, W::NotInstalledException);
    EXPECT_TRUE(libraryUnreferenced());
}

TEST_F(WalletLibraryTest, SecretsRoundTripThroughLockedBuffers) {
    P::QvWallet_t wallet;
    // The value holds a NUL and 0xff byte to show that values are handled as raw bytes, not C
    // strings.
    const std::string value("v\0\xff", 3);
    wallet.addString("k", bytes(value));
    wallet.addString("empty", bytes(""));

    P::LockedBufferHolder secret = wallet.getStringValue("k");
    EXPECT_EQ(value, std::string(secret->begin(), secret->end()));
    EXPECT_TRUE(wallet.getStringValue("empty")->empty());
    EXPECT_EQ(0, standin().live("lockedVectors"));

    auto e = caught([&] { wallet.addString("k", bytes("again")); });
    ASSERT_TRUE(e);
    EXPECT_EQ("k", dynamic_cast<W::StringAlreadyExistsException&>(*e).entryName());

    auto names = wallet.getStringNames();
    EXPECT_EQ((std::vector<std::string>{"empty", "k"}), *names);
    EXPECT_EQ(0, standin().live("nameArrays"));

    wallet.deleteString("k");
    e = caught([&] { wallet.getStringValue("k"); });
    ASSERT_TRUE(e);
    EXPECT_EQ("The string \"k\" is not in the wallet.", std::string(e->what()));
    EXPECT_EQ("k", dynamic_cast<W::StringNotFoundException&>(*e).entryName());
    EXPECT_TRUE(P::walletFunctions().referenceCount().isOne());
}

// A secret the wallet hands out lies in memory that a core dump of the
// process leaves out, from its first byte to its last.
TEST_F(WalletLibraryTest, SecretsLieInMemoryLeftOutOfCoreDumps) {
    P::QvWallet_t wallet;
    // 300 bytes is enough to check the last byte as well as the first, in case the buffer spans
    // two memory pages.
    const std::string value(300, 's');
    wallet.addString("k", bytes(value));
    P::LockedBufferHolder secret = wallet.getStringValue("k");
    ASSERT_EQ(value.size(), secret->size());
    EXPECT_TRUE(oxlen::testsupport::leftOutOfCoreDumps(secret->data()));
    EXPECT_TRUE(oxlen::testsupport::leftOutOfCoreDumps(secret->data() + secret->size() - 1));
}

TEST_F(WalletLibraryTest, EmptyWalletHasNoNamesAndTheArrayIsFreed) {
    P::QvWallet_t wallet;
    EXPECT_TRUE(wallet.getStringNames()->empty());
    EXPECT_EQ(0, standin().live("nameArrays"));
}

TEST_F(WalletLibraryTest, FailureAfterAVectorWasMadeStillFreesIt) {
    P::QvWallet_t wallet;
    // Code 7 is forced after the vector holding the value was made, so that vector must still be
    // freed. Code 11 then fails the allocation step itself.
    standin().failuresAre("QvWallet_addString=7");
    EXPECT_THROW(wallet.addString("k", bytes("secret")), W::PasswordUnacceptableException);
    EXPECT_EQ(0, standin().live("lockedVectors"));
    standin().failuresAre("QvWallet_allocLockedUTF8Vector=11");
    EXPECT_THROW(wallet.supplyPassword(bytes("pw")), W::QvWalletException);
    EXPECT_EQ(0, standin().live("lockedVectors"));
    EXPECT_EQ(0, standin().live("errors"));
}

TEST_F(WalletLibraryTest, CodeZeroFromTheVectorAllocationIsNoError) {
    P::QvWallet_t wallet;
    // The allocation returns an error object with code 0, which must be freed and treated as
    // success so that the value is stored.
    standin().failuresAre("QvWallet_allocLockedUTF8Vector=0");
    wallet.addString("k", bytes("secret"));
    standin().failuresAre("");
    P::LockedBufferHolder stored = wallet.getStringValue("k");
    EXPECT_EQ("secret", std::string(stored->begin(), stored->end()));
    EXPECT_EQ(0, standin().live("lockedVectors"));
    EXPECT_EQ(0, standin().live("errors"));
}

TEST_F(WalletLibraryTest, FlagsVersionAndTtySecret) {
    P::QvWallet_t wallet;
    EXPECT_FALSE(wallet.checkPasswordSupplied());
    wallet.supplyPassword(bytes("pw"));
    EXPECT_TRUE(wallet.checkPasswordSupplied());
    EXPECT_TRUE(wallet.checkPasswordEstablished());
    EXPECT_FALSE(wallet.checkSystemPrompting());
    auto version = wallet.getVersion();
    EXPECT_EQ("stand-in 1.0", std::string(version->begin(), version->end()));
    auto tty = wallet.supplyPasswordTty("typed");
    EXPECT_EQ("typed", std::string(tty->begin(), tty->end()));
    EXPECT_EQ(0, standin().live("vectors"));
    EXPECT_EQ(0, standin().live("lockedVectors"));
}

TEST(WalletErrorMappingTest, OwnErrorObjectsAreMappedAndReleased) {
    // A null error pointer means success and throws nothing.
    EXPECT_NO_THROW(P::throwWalletError(nullptr));

    try {
        P::throwWalletError(P::outOfMemoryError());
        FAIL();
    } catch (const W::QvWalletException& e) {
        EXPECT_EQ(typeid(W::QvWalletException), typeid(e));
        EXPECT_EQ("An out of memory condition exists.", std::string(e.what()));
    }

    try {
        // No entry name reaches this mapping, so the StringNotFoundException carries an empty one.
        P::throwWalletError(P::newWalletClientError(1, "own message"));
        FAIL();
    } catch (const W::StringNotFoundException& e) {
        EXPECT_EQ("own message", std::string(e.what()));
        EXPECT_EQ("", e.entryName());
    }
    EXPECT_THROW(P::throwWalletError(P::newWalletClientError(10, "x")), W::UnsupportedException);
    EXPECT_NO_THROW(P::throwWalletError(P::newWalletClientError(0, "no error")));
    // Zero remaining means each client error object made above, including the code-0 one, was
    // released.
    EXPECT_EQ(0u, P::walletClientErrorCount());
}

TEST(WalletExceptionTest, TextExceptionsKeepTheirTextExactly) {
    for (const char* text : {"", "a message", "\xc3\xa9"}) {
        try {
            // Checks that the text comes back byte for byte, including empty and multi-byte UTF-8,
            // and that the exact base type is thrown.
            W::throwWalletException(text);
        } catch (const W::QvWalletException& e) {
            EXPECT_EQ(typeid(W::QvWalletException), typeid(e));
            EXPECT_STREQ(text, e.what());
        }
    }
    EXPECT_THROW(W::throwNotInstalledException("x"), W::NotInstalledException);
}

} // namespace
