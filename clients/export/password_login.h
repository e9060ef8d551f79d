// The password prompt and the login of the export connection.
//
// The prompt ("Enter password for user <name>: ") is shown once before the
// node choice, so that discovery and the probes already use the typed
// password; the login then starts with a login. A refused password shows
// "ERROR: Invalid user name and/or password" and, with a prompt, asks again
// for the same node; without a prompt, or when the prompt's input has ended,
// the login ends with an empty NetworkException.
#ifndef OXLEN_CLIENTS_EXPORT_PASSWORD_LOGIN_H
#define OXLEN_CLIENTS_EXPORT_PASSWORD_LOGIN_H

#include "clients/export/export_state.h"
#include "clients/export/node_choice.h"

namespace oxlen {

// One line typed at the console without echo, at most 100 characters;
// `inputEnded` tells that nothing could be read (the result is then empty).
String promptForPassword(const String& prompt, bool& inputEnded);

// With -W and without single sign-on: prompts and stores the typed password
// with the prompt's priority. Returns whether a prompt was shown;
// `inputEnded` as for promptForPassword.
bool promptIfRequested(ExportState& state, bool& inputEnded);

// The node and account the export connection logs in to.
struct LoginTarget {
    String host;
    uint16 port = 0;
    String dbName;
    String userName;
    NodeChoiceSettings settings;
};

// Makes the export connection (state.connection) to the target with the
// password of the settings store and logs it in; after a refused typed
// password a new connection to the same node takes the next one. `prompted`
// and `inputEnded` come from promptIfRequested. A failure that is not a
// refused password passes unchanged.
void connectWithPasswordPrompt(ExportState& state, const LoginTarget& target, bool prompted,
                               bool inputEnded);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_PASSWORD_LOGIN_H
