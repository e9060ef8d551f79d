#include "common/base/exceptions.h"

namespace oxlen {

String sourcePositionMessage(const String& path, int64 line) {
    // Only the file name identifies the site; the directory depends on where
    // the build ran.
    std::string::size_type slash = path.rfind('/');
    String message = slash == std::string::npos ? path : String(path.substr(slash + 1));
    message.push_back(':');
    message.append(String(line));
    return message;
}

} // namespace oxlen
