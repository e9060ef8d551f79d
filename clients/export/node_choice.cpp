/*
 * Builds and probes the list of nodes an export may run through. getLoaderList asks the queen for
 * its active loaders (discover), shuffles them, appends the queen itself and moves a preferred
 * address to the front. selectLoader then tries each candidate but the last with a throwaway login
 * and returns the first that answers. Every connection here is made through newConnection, so the
 * settings' TLS and single sign-on contexts and deadline apply to discovery, probes and the export
 * connection alike. NodeChoiceSettings wipes its internal password on assignment and on
 * destruction.
 */
#include "clients/export/node_choice.h"

#include <string>
#include <utility>

#include "clients/export/scripts.h"
#include "common/base/exceptions.h"
#include "common/clientutils/program_info.h"
#include "common/platform/crt_random.h"
#include "common/platform/host_resolver.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace {

// Every discovered loader is given this port, whatever port the queen was reached on; only the
// queen's own entry keeps the caller's port.
const uint16 kLoaderPort = 1711;
// Probes log in with this fixed password instead of the user's, so the user's password is never
// sent to a node that is only being tested; a refusal still shows that the node answers.
const char* const kProbePassword = "nopword";
const char* const kInternalDatabase = "dunmere";

bool errorIn(const Ptr<muleclient::MuleQueryResult>& result) {
    return muleclient::MuleConnection::hasError(result->errInfo());
}

String errorText(const Ptr<muleclient::MuleQueryResult>& result) {
    return result->errInfo()->errState()->errorMsg();
}

// The active loaders the queen names, appended to `loaders`. Returns false,
// having found nothing, when the queen refuses the user's own login as a
// wrong user name or password; every other failure of the network class is
// thrown.
bool discover(const String& host, uint16 port, const String& userName, const String& password,
              const String& dbName, const NodeChoiceSettings& settings, NodeList& loaders) {
    Ptr<muleclient::MuleConnection> connection =
        newConnection(host, port, dbName, userName, password, settings);
    try {
        connection->stateIs(muleclient::MuleConnection::Connected);
    } catch (const NetworkException&) {
        // Only a refusal of the user's own login becomes false; a timeout, a refused connection or
        // any other network failure is rethrown.
        if (connection->isAuthFailure()) return false;
        throw;
    }
    const Ptr<queen::FeatureBitVector>& features = connection->session()->featureVector();
    // With feature 4 negotiated, the node list comes from the node-information call on the user's
    // own session; otherwise a second login to the internal database with the internal account
    // runs the query below.
    if (features && features->hasFeature(4)) {
        Ptr<muleclient::MuleQueryResult> result = connection->nodeInfo();
        if (errorIn(result)) throw NetworkException(errorText(result));
        for (uint64 i = 0; i < result->numRows(); ++i) {
            const uint32 row = static_cast<uint32>(i);
            const String address = result->value(row, 0);
            // Columns are 0 node address, 1 type, 2 state, 3 loader address; rows that are not an
            // active loader are skipped, and an empty loader address falls back to the node's
            // address.
            if (result->value(row, 1) != "loader" || result->value(row, 2) != "active") continue;
            const String loaderAddress = result->value(row, 3);
            loaders.push_back(
                makePair(loaderAddress.empty() ? address : loaderAddress, kLoaderPort));
        }
        return true;
    }
    connection->stateIs(muleclient::MuleConnection::Closed);
    connection = newConnection(host, port, kInternalDatabase, settings.internalUser,
                               settings.internalPassword, settings);
    // Failures here, the internal account's refused login included, are thrown and never turned
    // into false.
    connection->stateIs(muleclient::MuleConnection::Connected);
    Ptr<muleclient::MuleQueryResult> result = connection->executeQuery(
        statementPrefix + "select ipaddr, loaderip from " + "qz_physical_node_state" +
        " where type = 'loader' and state = 'active';");
    if (errorIn(result)) throw NetworkException(errorText(result));
    // The loop reads columns 0 and 1, so a result of any other width is refused rather than
    // indexed.
    if (!result->columnNames() || result->columnNames()->size() != 2)
        throw NetworkException("Received incorrect loader information.");
    for (uint64 i = 0; i < result->numRows(); ++i) {
        const uint32 row = static_cast<uint32>(i);
        const String loaderAddress = result->value(row, 1);
        loaders.push_back(
            makePair(loaderAddress.empty() ? result->value(row, 0) : loaderAddress, kLoaderPort));
    }
    return true;
}

} // namespace

NodeChoiceSettings& NodeChoiceSettings::operator=(const NodeChoiceSettings& other) {
    // Without this check, assigning an object to itself would wipe the very password it then
    // copies.
    if (this != &other) {
        // The old password is cleared first: a longer new one frees its
        // block, a shorter one leaves its last bytes behind.
        SecretString::wipe(internalPassword);
        sslContext = other.sslContext;
        ssoContext = other.ssoContext;
        timeoutSecs = other.timeoutSecs;
        internalUser = other.internalUser;
        internalPassword = other.internalPassword;
    }
    return *this;
}

NodeChoiceSettings::~NodeChoiceSettings() { SecretString::wipe(internalPassword); }

String resolveHostname(const String& host) {
    std::string dotted;
    if (!platform::resolveIpv4(host, dotted))
        throw NetworkException("Failed to resolve the hostname");
    return String(dotted);
}

Ptr<muleclient::MuleConnection> newConnection(const String& host, uint16 port, const String& dbName,
                                              const String& userName, const String& password,
                                              const NodeChoiceSettings& settings) {
    Ptr<muleclient::MuleConnection> connection = muleclient::MuleConnection::create(
        host, port, dbName, userName, password, settings.sslContext, settings.ssoContext);
    // Set before the connection is opened, so that the deadline also bounds connecting and logging
    // in.
    connection->timeoutSecsIs(settings.timeoutSecs);
    return connection;
}

Ptr<NodeList> getLoaderList(const String& host, uint16 port, const String& userName,
                            const String& password, const String& dbName,
                            const NodeChoiceSettings& settings, const String& preferredLoader,
                            bool passwordTyped, std::ostream& out) {
    Ptr<NodeList> candidates(new NodeList());
    bool discovered = false;
    try {
        discovered = discover(host, port, userName, password, dbName, settings, *candidates);
        // Only a typed password gets a null result; an untyped one refused by the queen falls
        // through to the queen-only list below.
        if (!discovered && passwordTyped) return Ptr<NodeList>();
    } catch (const NetworkException&) {
        // Whatever discovery appended before failing is dropped, leaving only the queen.
        candidates->clear();
    }
    if (!discovered) {
        clientutils::printLine(
            "Failed to connect to the queen database or to retrieve loader "
            "information. Will use the queen node.",
            true, out);
    }
    NodeList& list = *candidates;
    // A Fisher–Yates shuffle over the loaders only; the queen is appended afterwards and so stays
    // last. With three loaders, i=1 swaps with index 0 or 1, then i=2 with index 0, 1 or 2.
    for (size_t i = 1; i < list.size(); ++i) {
        const size_t j = static_cast<size_t>(platform::crtRand()) % (i + 1);
        std::swap(list[i], list[j]);
    }
    list.push_back(makePair(host, port));
    // Matched by exact text against every entry, the queen's host included; the first match is
    // swapped to index 0.
    if (!preferredLoader.empty()) {
        bool found = false;
        for (size_t i = 0; i < list.size() && !found; ++i) {
            if (list[i].first == preferredLoader) {
                std::swap(list[i], list[0]);
                found = true;
            }
        }
        if (!found) {
            clientutils::printLine(
                "Invalid preferred loader: '" + preferredLoader + "'. " + "Ignoring setting.", true,
                out);
        }
    }
    return candidates;
}

Pair<String, uint16> selectLoader(const Ptr<NodeList>& candidates, const String& dbName,
                                  const String& userName, const NodeChoiceSettings& settings,
                                  std::ostream& out) {
    const NodeList& list = *candidates;
    // A single candidate is the queen alone, returned without a probe.
    if (list.size() == 1) return list[0];
    // The last entry is never probed: it is the fallback returned when no earlier one answers.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        clientutils::printLine("Trying to connect to the loader '" + list[i].first + "'.", true,
                               out);
        Ptr<muleclient::MuleConnection> probe;
        try {
            probe = newConnection(list[i].first, list[i].second, dbName, userName, kProbePassword,
                                  settings);
            probe->stateIs(muleclient::MuleConnection::Connected);
            probe->stateIs(muleclient::MuleConnection::Closed);
            return list[i];
        } catch (const NetworkException&) {
            // A probe refused as a wrong password still shows that the node answered a login, so
            // that node is chosen.
            if (probe && probe->isAuthFailure()) return list[i];
        } catch (...) {
            // Any other failure of a probe: try the next candidate.
        }
    }
    return list.back();
}

bool hasFeatureBit16(const Ptr<muleclient::MuleConnection>& connection) {
    Ptr<mule::MuleInterface> session = connection->session();
    // A missing session or feature vector reads as false instead of being dereferenced.
    return session && session->featureVector() && session->featureVector()->hasFeature(16);
}

} // namespace oxlen
