/*
 * Reads the effective user's name with getpwuid_r, doubling the scratch buffer on ERANGE, and
 * refuses names of kMaxUserNameBytes or more.
 */
#include "common/platform/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace oxlen {
namespace platform {

bool loggedInUserName(std::string& name) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when no limit is known; 4096 bytes is then the first try.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    for (;;) {
        int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops once the buffer holds 1 MiB (1u << 20); an ERANGE after that falls
        // through and returns false.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_name == nullptr) return false;
        break;
    }
    std::string result(found->pw_name);
    if (result.size() >= kMaxUserNameBytes) return false;
    // `name` is written only on success and keeps its old value on every false return.
    name = result;
    return true;
}

} // namespace platform
} // namespace oxlen
