// The kernel's flags of the mapping that holds an address of this process,
// as /proc/self/smaps shows them ("VmFlags: rd wr mr mw me dd ..."), for
// tests of how memory is mapped: "dd" (left out of core dumps) and "lo"
// (locked in RAM).
#ifndef OXLEN_TESTS_SUPPORT_MAPPING_FLAGS_H
#define OXLEN_TESTS_SUPPORT_MAPPING_FLAGS_H

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace oxlen {
namespace testsupport {

// The VmFlags of the mapping that holds `address`, one two-letter word
// each; holds "<unmapped>" when no mapping of /proc/self/smaps holds it, so
// that a missing mapping never reads as a mapping without a flag.
inline std::set<std::string> mappingFlags(const void* address) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // A mapping's first line: "start-end perms offset dev inode [path]",
        // the addresses in hexadecimal; its other lines start with a name
        // and a colon.
        std::istringstream words(line);
        std::string first;
        words >> first;
        const std::string::size_type dash = first.find('-');
        if (dash != std::string::npos && first.back() != ':') {
            const std::uintptr_t start = std::stoull(first.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(first.substr(dash + 1), nullptr, 16);
            inside = start <= at && at < end;
        } else if (inside && first == "VmFlags:") {
            std::set<std::string> flags;
            for (std::string flag; words >> flag;) flags.insert(flag);
            return flags;
        }
    }
    return {"<unmapped>"};
}

inline bool leftOutOfCoreDumps(const void* address) {
    return mappingFlags(address).count("dd") != 0;
}

} // namespace testsupport
} // namespace oxlen

#endif
