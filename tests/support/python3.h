// The Python interpreter that tests start their helper scripts with.
#ifndef OXLEN_TESTS_SUPPORT_PYTHON3_H
#define OXLEN_TESTS_SUPPORT_PYTHON3_H

#include <string>

#include "tests/support/shell_quoted.h"

namespace oxlen {
namespace testsupport {

// The shell word that starts Python 3: the interpreter that the build found
// (tests/CMakeLists.txt, without a launcher's shim in front of it), or
// python3 from PATH in a program built without that definition.
inline std::string python3Command() {
#ifdef OXLEN_PYTHON3
    return shellQuoted(OXLEN_PYTHON3);
#else
    return "python3";
#endif
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_PYTHON3_H
