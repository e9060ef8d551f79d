// The name of the user the process runs as (its effective user id), for
// single sign-on, which logs in as the operating system's user.
#ifndef OXLEN_COMMON_PLATFORM_USER_NAME_H
#define OXLEN_COMMON_PLATFORM_USER_NAME_H

#include <cstddef>
#include <string>

namespace oxlen {
namespace platform {

// Names of this many bytes or more are refused, as the Windows call with a
// buffer of that size would refuse them.
constexpr std::size_t kMaxUserNameBytes = 1024;

// True with the name in `name`; false when the user database has no entry
// for the effective user id, or the name is kMaxUserNameBytes or longer.
bool loggedInUserName(std::string& name);

} // namespace platform
} // namespace oxlen

#endif
