// Choice of the node that carries the export: the queen's active loaders,
// found through the node-information call or the loader query, shuffled,
// the queen appended, a preferred loader moved to the front, then probed in
// turn with a cheap login until one answers; the queen when none does.
//
// Messages go to the stream the caller passes (standard error in the tool).
#ifndef OXLEN_CLIENTS_EXPORT_NODE_CHOICE_H
#define OXLEN_CLIENTS_EXPORT_NODE_CHOICE_H

#include <ostream>

#include "clients/muleclient/mule_connection.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"
#include "common/mule/ssl_client_context.h"
#include "common/mule/sso_client_context.h"

namespace oxlen {

using NodeList = Vector<Pair<String, uint16>>;

// What every connection of the node choice is opened with besides its node
// and credentials.
struct NodeChoiceSettings {
    Ptr<mule::SslClientContext> sslContext;
    Ptr<mule::SsoClientContext> ssoContext;
    // Deadline in seconds of connecting and logging in (the type catalogue
    // included); 0 for none. Discovery's own query is not bounded.
    uint32 timeoutSecs = 0;
    // The account of the loader query (database "dunmere"). Every copy of
    // the settings clears its password when it goes (the export connection's
    // login target holds one), and when another copy is assigned over it.
    String internalUser;
    String internalPassword;

    NodeChoiceSettings() = default;
    NodeChoiceSettings(const NodeChoiceSettings&) = default;
    NodeChoiceSettings& operator=(const NodeChoiceSettings& other);
    ~NodeChoiceSettings();
};

// The first IPv4 address of host as dotted text; NetworkException "Failed to
// resolve the hostname" when there is none.
String resolveHostname(const String& host);

// The candidates in the order they are tried; never empty. Discovery
// failures of the network class print "Failed to connect to the queen
// database or to retrieve loader information. Will use the queen node." and
// leave only the queen; other failures pass. With `passwordTyped`, the queen
// refusing the user's own login as a wrong user name or password is no such
// failure: nothing is printed and the result is null, so that the caller can
// ask for the password again before any node is chosen.
Ptr<NodeList> getLoaderList(const String& host, uint16 port, const String& userName,
                            const String& password, const String& dbName,
                            const NodeChoiceSettings& settings, const String& preferredLoader,
                            bool passwordTyped, std::ostream& out);

// The node to export through: the only candidate unprobed, else the first
// probed candidate whose login with the probe password succeeds or is
// refused as a wrong password; the last one when none answers.
Pair<String, uint16> selectLoader(const Ptr<NodeList>& candidates, const String& dbName,
                                  const String& userName, const NodeChoiceSettings& settings,
                                  std::ostream& out);

// True when the connection's session negotiated the feature of value 16.
bool hasFeatureBit16(const Ptr<muleclient::MuleConnection>& connection);

// A new connection with the deadline applied, not yet opened.
Ptr<muleclient::MuleConnection> newConnection(const String& host, uint16 port, const String& dbName,
                                              const String& userName, const String& password,
                                              const NodeChoiceSettings& settings);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_NODE_CHOICE_H
