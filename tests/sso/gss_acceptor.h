// Test-only server side of a Kerberos GSS-API context: accepts the tokens
// of a client context with the service keys of the keytab that
// $KRB5_KTNAME names (the KDC fixture's), and hands back the reply tokens.
#ifndef OXLEN_TESTS_SSO_GSS_ACCEPTOR_H
#define OXLEN_TESTS_SSO_GSS_ACCEPTOR_H

#include <string>

namespace oxlen {
namespace test {

class GssAcceptor {
public:
    GssAcceptor();
    ~GssAcceptor();
    GssAcceptor(const GssAcceptor&) = delete;
    GssAcceptor& operator=(const GssAcceptor&) = delete;

    // Feeds one client token. Returns true when the call succeeded; `reply`
    // is the token for the client (possibly empty). On failure `error` holds
    // the library's text.
    bool accept(const std::string& token, std::string& reply, std::string& error);

    // True once the context is complete.
    bool complete() const { return complete_; }
    // The authenticated client principal once complete.
    const std::string& clientName() const { return clientName_; }

private:
    void* context_ = nullptr;
    bool complete_ = false;
    std::string clientName_;
};

} // namespace test
} // namespace oxlen

#endif
