// The flags that a program linked with the networking library has, as the
// process-wide registry lists them.
#include <iostream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/flags.h"
#include "common/networking/sync_http_client.h"

namespace oxlen {
namespace {

// The size check comes first so that text.size() - tail.size() cannot wrap around as an unsigned
// difference when the tail is longer; an empty tail always matches.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The file the registry records for a flag, or an empty string when no flag has that name, so an
// unknown flag shows up as an empty file name in the listing.
std::string fileOf(const char* flag) {
    Ptr<ConfigFlags::FlagInfo> info = FlagManager::getFlagInfo(String(flag));
    return info ? std::string(info->file()) : std::string();
}

std::string expectedListing() {
    return "  Flags from file " + fileOf("help") +
           ":\n"
           "    -description type: String default: \"\"\n"
           "        Description of the program.\n"
           "    -help type: bool default: false\n"
           "        Show information about all config flags\n"
           "  Flags from file " +
           fileOf("httpVerboseLogging") +
           ":\n"
           "    -httpVerboseLogging type: bool default: false\n"
           "        Whether or not to print out verbose logging message\n";
}

TEST(SystemFlagsTest, ListingHasEightLines) {
    // Exactly three flags are expected; any other flag linked in would change the listing compared
    // below.
    ASSERT_EQ(FlagManager::getFlagNames()->size(), 3u);
    EXPECT_TRUE(endsWith(fileOf("help"), "common/base/flags.cpp")) << fileOf("help");
    EXPECT_EQ(fileOf("description"), fileOf("help"));
    EXPECT_TRUE(endsWith(fileOf("httpVerboseLogging"), "common/networking/http_message.cpp"))
        << fileOf("httpVerboseLogging");

    std::ostringstream out;
    FlagManager::instance().printFlags(out);
    EXPECT_EQ(out.str(), expectedListing());
}

TEST(SystemFlagsDeathTest, HelpPrintsTheListingAndExits) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    char prog[] = "prog";
    char help[] = "--help";
    char* argv[] = {prog, help};
    // Built before EXPECT_EXIT, so the matcher has the full expected text to look for in the
    // child's output.
    const std::string listing = expectedListing();
    // The death-test matcher reads only standard error, so the child points cout at cerr's buffer
    // before "--help" is parsed; the parse is expected to print the listing and exit with code 0.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf()); // the listing goes to standard output
            FlagManager::setFlags(FlagManager::parseCommandLine(2, argv));
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr(listing));
}

} // namespace
} // namespace oxlen
