// mule::SsoClientContext: single sign-on is on for the sessions created with
// it. Its one setting, the path of a GSS shared library, may be empty; when
// given it must exist (checked at each single-sign-on login) and has no
// other use. Shared read-only.
#ifndef OXLEN_COMMON_MULE_SSO_CLIENT_CONTEXT_H
#define OXLEN_COMMON_MULE_SSO_CLIENT_CONTEXT_H

#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace mule {

class SsoClientContext : public PtrInterface<SsoClientContext> {
public:
    explicit SsoClientContext(const String& gssLibraryPath) : gssLibraryPath_(gssLibraryPath) {}

    const String& gssLibraryPath() const { return gssLibraryPath_; }

private:
    String gssLibraryPath_;
};

} // namespace mule
} // namespace oxlen

#endif
