// What the tests of the single-sign-on security context share: the "kdc"
// fixture's environment, a folder of the test's own (removed after it) and
// one context record, freed after the test.
#ifndef OXLEN_TESTS_SSO_SSPI_FIXTURE_H
#define OXLEN_TESTS_SSO_SSPI_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/mule/sspi_context.h"
#include "tests/sso/kdc_environment.h"

namespace oxlen {
namespace mule {

class SspiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kdc_.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
        // The child of a death test runs the test again from the start: it
        // takes the folder its parent made (and named in the environment),
        // which the parent removes.
        if (const char* inherited = std::getenv(kDirVariable)) {
            dir_ = inherited;
            return;
        }
        // Named after the test and made unique: the same test of another
        // build, or a second run beside this one, must not share it.
        std::random_device random;
        const std::filesystem::path dir =
            std::filesystem::path(testing::TempDir()) /
            ("sspi_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(random()));
        ASSERT_TRUE(std::filesystem::create_directory(dir)) << dir << " exists";
        dir_ = dir;
        ownDir_ = true;
        ::setenv(kDirVariable, dir_.c_str(), 1);
    }
    void TearDown() override {
        sspiFreeContext(&ctx_);
        if (!ownDir_) return;
        ::unsetenv(kDirVariable);
        std::filesystem::remove_all(dir_);
    }

    static constexpr const char* kDirVariable = "OXLEN_SSPI_TEST_DIR";

    test::KdcEnvironment kdc_;
    std::filesystem::path dir_;
    bool ownDir_ = false;
    SspiContext ctx_{};
};

// An exit handler for the death tests: a process that ran its exit handlers
// says so on standard error.
inline void reportExitHandlers() { std::fputs("exit handlers ran\n", stderr); }

} // namespace mule
} // namespace oxlen

#endif // OXLEN_TESTS_SSO_SSPI_FIXTURE_H
