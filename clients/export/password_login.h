// The password prompt (-W) and the login of the export connection.
//
// With -W and without single sign-on the password is asked for once, before
// the node choice, so that discovery, and through it the choice of a loader,
// already runs with the typed password. A refused typed password is asked for
// again where the server first refuses it: at discovery's login to the queen,
// before any node is chosen, or at the export connection's login, for the
// same node. Each refusal shows "ERROR: Invalid user name and/or password";
// the number of tries has no limit. A refused password that was not typed,
// or one typed after the prompt's input has ended (every further read would
// give the empty password again), ends the run with an empty NetworkException.
#ifndef OXLEN_CLIENTS_EXPORT_PASSWORD_LOGIN_H
#define OXLEN_CLIENTS_EXPORT_PASSWORD_LOGIN_H

#include "clients/export/export_state.h"
#include "clients/export/node_choice.h"

namespace oxlen {

// One line typed at the console without echo, at most 100 characters;
// `inputEnded` tells that nothing could be read (the result is then empty).
String promptForPassword(const String& prompt, bool& inputEnded);

// The password of the run's logins: the settings store's, replaced by a
// typed one when -W was given without single sign-on. Holds the store of the
// state it was made with; that state must outlive it.
class PasswordPrompt {
public:
    explicit PasswordPrompt(ExportState& state);

    // With -W and without single sign-on: "Enter password for user <name>: ",
    // and the typed password stored with the prompt's priority. Otherwise
    // nothing.
    void askIfRequested();
    // Whether the password in the settings store was typed at the prompt.
    bool typed() const { return typed_; }
    // After a login refused as a wrong user name or password: writes the
    // error line, then asks again. Throws NetworkException with an empty
    // text instead when the password was not typed or the input has ended.
    void passwordRefused();

private:
    void ask();

    ExportState& state_;
    bool typed_;
    bool inputEnded_;
};

// The node and account the export connection logs in to.
struct LoginTarget {
    String host;
    uint16 port = 0;
    String dbName;
    String userName;
    NodeChoiceSettings settings;
};

// Makes the export connection (state.connection) to the target with the
// password of the settings store and logs it in; after each refused password
// `prompt` takes its turn (passwordRefused) and a new connection to the same
// node tries the next one. A failure that is not a refused password passes
// unchanged.
void connectWithPasswordPrompt(ExportState& state, const LoginTarget& target,
                               PasswordPrompt& prompt);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_PASSWORD_LOGIN_H
