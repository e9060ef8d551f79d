/*
 * Checks that MuleLogger formats each message and passes it, with its level, to the callback it
 * was built with, or drops the message whole when it is too long.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/mule_logger.h"

namespace oxlen {
namespace mule {
namespace {

struct Seen {
    std::vector<std::string> texts;
    std::vector<int> levels;
};

// Has the callback's signature; the context is the Seen given to the constructor, and the file,
// function and line arguments are ignored.
void collect(void* context, int level, const char*, const char*, int, const char* text) {
    Seen* seen = static_cast<Seen*>(context);
    seen->texts.push_back(text);
    seen->levels.push_back(level);
}

TEST(MuleLoggerTest, FitsOrIsDroppedWhole) {
    Seen seen;
    Ptr<MuleLogger> logger(new MuleLogger(&seen, collect));
    const std::string fits(4095, 'a');
    logger->log(3, "f", "fn", 1, "%s", fits.c_str());
    // 4096 characters is one more than the 4095 that arrive, so this call records nothing, not
    // even a cut-down text.
    logger->log(3, "f", "fn", 2, "%s", std::string(4096, 'b').c_str());
    // Percent signs inside an argument are copied as they stand.
    logger->log(1, "f", "fn", 3, "%s", "ready-made %s and %d stay");
    logger->log(4, "f", "fn", 4, "Fetching upto %d rows", 1000);
    ASSERT_EQ(seen.texts.size(), 3u);
    EXPECT_EQ(seen.texts[0], fits);
    EXPECT_EQ(seen.texts[1], "ready-made %s and %d stay");
    EXPECT_EQ(seen.texts[2], "Fetching upto 1000 rows");
    EXPECT_EQ(seen.levels, std::vector<int>({3, 1, 4}));
}

} // namespace
} // namespace mule
} // namespace oxlen
