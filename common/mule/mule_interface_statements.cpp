// Statement execution: execute, prepare and the COPY classification.
#include <boost/regex.hpp>

#include "common/mule/mule_interface.h"
#include "common/mule/mule_interface_internal.h"
#include "common/mule/sql_quote_mask.h"
#include "common/wallet/sql_text_mask.h"
#include "common/wallet/wallet_clause_scanner.h"
#include "common/wallet/wallet_references.h"

namespace oxlen {
namespace mule {

using detail::kStateConnection;
using detail::kStateInternal;

namespace {

// Whole-text matches, case-insensitive, the dot matching line breaks too.
// FROM STDIN and TO STDOUT are matched as whole words, so a table or column
// whose name merely contains "stdin" does not turn an export into a load.
// They are matched against the masked text (literals, quoted names and
// comments blanked), so that a NULL string or a quoted name holding those
// words does not either.
const boost::regex& copyPattern(int index) {
    static const boost::regex::flag_type flags = boost::regex::perl | boost::regex::icase;
    static const boost::regex patterns[] = {
        boost::regex("^(/\\*.*\\*/)?\\s*copy\\s.*\\bfrom\\s+stdin\\b.*", flags),
        boost::regex("^\\(\\s*copy\\s.*\\bfrom\\s+stdin\\b.*", flags),
        boost::regex("^(/\\*.*\\*/)?\\s*install\\s.*file\\s.*", flags),
        boost::regex("^\\(\\s*install\\s.*file\\s.*", flags),
        boost::regex("^(/\\*.*\\*/)?\\s*copy\\s.*\\bto\\s+stdout\\b.*", flags),
        boost::regex("^\\(\\s*copy\\s.*\\bto\\s+stdout\\b.*", flags),
    };
    return patterns[index];
}

// The statement of a sent request that carried a resolved wallet password.
template <typename Message>
void wipeStatement(const Ptr<Message>& request) {
    detail::wipe(const_cast<String&>(request->statement()));
}

} // namespace

MuleInterface::CopyMode MuleInterface::detectCopyMode(String statement) {
    static const char kSpace[] = " \t\n\v\f\r";
    size_t first = statement.find_first_not_of(kSpace);
    if (first == std::string::npos) return NoCopy;
    size_t last = statement.find_last_not_of(kSpace);
    // Masked after trimming: a literal at the end leaves a blank, which
    // INSTALL FILE 'x' needs after its FILE.
    std::string trimmed = statement.substr(first, last - first + 1);
    std::string words = maskQuotedSql(trimmed);
    static const CopyMode modes[] = {CopyIn, CopyIn, CopyIn, CopyIn, CopyOut, CopyOut};
    CopyMode mode = NoCopy;
    for (int i = 0; i < 6 && mode == NoCopy; ++i) {
        if (boost::regex_match(words, copyPattern(i), boost::match_default)) mode = modes[i];
    }
    // The text may hold a resolved wallet password: the copies made here
    // are not freed with it.
    detail::wipe(words);
    detail::wipe(trimmed);
    detail::wipe(statement);
    return mode;
}

bool MuleInterface::substituteWallet(String& text, bool& resolved) {
    resolved = false;
    if (!containsWalletPasswordClause(text)) return true;
    resolved = true;
    bool ok = false;
    std::string result = substituteWalletPasswordsInSql(text, ok);
    detail::wipe(text);
    text = result;
    detail::wipe(result);
    return ok;
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::walletFailed(const String& text,
                                                               const String& statement) {
    walletFailure_ = walletReferenceHoldsQuote(statement) ? WalletFailure::RunOnReference
                                                          : WalletFailure::Reference;
    return makeErrorInfo(text, walletFailureState, "ERROR", "");
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::execute(const String& statement,
                                                          Ptr<Vector<String>> params) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface execute - begin");
    walletFailure_ = WalletFailure::None;
    if (!isConnected()) return transportDisconnected(__func__, __LINE__);
    // The text as the caller gave it, so that a resolved password never
    // reaches the log, and masked, so that one written in clear does not
    // either.
    OXLEN_MULE_LOG(logger_, 4, "Executing statement: %s", maskSqlText(statement).c_str());
    terminateResultFetcherIfActive();

    String copy = statement;
    bool secret = false;
    if (!substituteWallet(copy, secret)) return walletFailed(copy, statement);

    Ptr<queen::ClientsRpcService::ExecuteRpc> rpc = stub_->newExecuteRpc();
    Ptr<queen::ClientsExecMsg> request = queen::ClientsExecMsg::create();
    request->statementIs(copy);
    CopyMode mode = NoCopy;
    if (!params) {
        // Classified after substitution: the text sent decides.
        mode = detectCopyMode(copy);
    } else {
        request->typeIs(static_cast<queen::ClientsExecMsg::ExecType>(1));
        for (const String& param : *params) request->params()->push_back(param);
    }
    rpc->requestIs(request);
    // A resolved wallet password is a credential like a login's: its
    // encoding is cleared once sent.
    rpc->secretRequestIs(secret);
    OXLEN_MULE_LOG(logger_, 3, "Calling execute RPC");
    stub_->execute(rpc);
    detail::wipe(copy);
    if (mode == NoCopy) {
        auto found = preparedCopyModes_->find(request->statement());
        if (found != preparedCopyModes_->end()) mode = found->second;
    }
    if (secret) wipeStatement(request);

    const int32 status = rpc->status();
    if (status == net::RpcBase::Ok) {
        OXLEN_MULE_LOG(logger_, 3, "execute RPC returned OK");
        if (mode != NoCopy) {
            try {
                bool started = mode == CopyIn ? copyUtil_->getCopyInResponse()
                                              : copyUtil_->getCopyOutResponse();
                // The server's own error text comes with the next fetch.
                if (!started) {
                    return makeErrorInfo("Error in COPY statement", kStateInternal, "", "");
                }
            } catch (const NetworkException& e) {
                // The socket ended or broke: the next RPC fails on it too, as
                // a transport error, so nothing is read out of step.
                OXLEN_MULE_LOG(logger_, 1, "Network exception");
                return makeErrorInfo(e.message(), kStateConnection, "", "");
            } catch (const LogicException& e) {
                OXLEN_MULE_LOG(logger_, 1, "Logic exception");
                return makeErrorInfo(e.message(), kStateInternal, "", "");
            } catch (const MuleCopyException& e) {
                // A response that could not be read to its end leaves the
                // stream at an unknown place: closed, so that the next call
                // reports the session disconnected rather than read COPY
                // bytes as its reply.
                copyFailed();
                OXLEN_MULE_LOG(logger_, 1, "Mule Copy exception");
                return makeErrorInfo(e.message(), kStateInternal, "", "");
            }
        }
    }
    return detail::errorInfoOutcome(logger_, *rpc, "execute", "execute RPC returned OK/App error",
                                    1, __func__, __LINE__);
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::prepare(const String& planName,
                                                          const String& statement) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface prepare - begin");
    walletFailure_ = WalletFailure::None;
    if (!isConnected()) return transportDisconnected(__func__, __LINE__);
    terminateResultFetcherIfActive();

    String copy = statement;
    bool secret = false;
    if (!substituteWallet(copy, secret)) return walletFailed(copy, statement);

    Ptr<queen::ClientsRpcService::PrepareRpc> rpc = stub_->newPrepareRpc();
    Ptr<queen::ClientsPrepareMsg> request = queen::ClientsPrepareMsg::create();
    request->statementIs(copy);
    request->planNameIs(planName);
    rpc->requestIs(request);
    rpc->secretRequestIs(secret);
    OXLEN_MULE_LOG(logger_, 3, "Calling prepare RPC");
    stub_->prepare(rpc);
    if (secret) wipeStatement(request);

    if (rpc->status() == net::RpcBase::Ok) {
        OXLEN_MULE_LOG(logger_, 3, "prepare RPC returned OK");
        CopyMode mode = detectCopyMode(copy);
        // The first mode recorded for a plan name stays.
        if (preparedCopyModes_->find(planName) == preparedCopyModes_->end()) {
            (*preparedCopyModes_)[planName] = mode;
        }
    }
    detail::wipe(copy);
    return detail::errorInfoOutcome(logger_, *rpc, "prepare", "prepare RPC returned App error", 1,
                                    __func__, __LINE__);
}

} // namespace mule
} // namespace oxlen
