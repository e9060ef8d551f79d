// What the tests of the single-sign-on security context share: the "kdc"
// fixture's environment, a folder of the test's own (removed after it) and
// one context record, freed after the test.
#ifndef OXLEN_TESTS_SSO_SSPI_FIXTURE_H
#define OXLEN_TESTS_SSO_SSPI_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/mule/sspi_context.h"
#include "tests/sso/kdc_environment.h"

namespace oxlen {
namespace mule {

class SspiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kdc_.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
        dir_ =
            std::filesystem::path(testing::TempDir()) /
            ("sspi_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        sspiFreeContext(&ctx_);
        std::filesystem::remove_all(dir_);
    }

    test::KdcEnvironment kdc_;
    std::filesystem::path dir_;
    SspiContext ctx_{};
};

// An exit handler for the death tests: a process that ran its exit handlers
// says so on standard error.
inline void reportExitHandlers() { std::fputs("exit handlers ran\n", stderr); }

} // namespace mule
} // namespace oxlen

#endif // OXLEN_TESTS_SSO_SSPI_FIXTURE_H
