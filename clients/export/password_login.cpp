/*
 * Reads a password at the console and logs the export connection in with it, asking again after
 * each refused login. PasswordPrompt writes typed passwords into the state's settings store at
 * prompt priority, and connectWithPasswordPrompt reads the password back from there for each new
 * connection.
 */
#include "clients/export/password_login.h"

#include <iostream>

#include "common/base/exceptions.h"
#include "common/platform/console_line.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace {

const size_t kMaxPasswordLength = 100;

} // namespace

String promptForPassword(const String& prompt, bool& inputEnded) {
    platform::ConsoleLine line =
        platform::readConsoleLine(prompt.c_str(), kMaxPasswordLength, false);
    inputEnded = line.inputEnded;
    // The console buffer is wiped when the function returns; only the returned String keeps the
    // text.
    const WipedOnScopeExit wiped(line.text);
    return String(line.text);
}

PasswordPrompt::PasswordPrompt(ExportState& state)
    : state_(state), typed_(false), inputEnded_(false) {}

void PasswordPrompt::askIfRequested() {
    const clientutils::Settings& s = state_.settings;
    if (s.getBool("password-prompt") && !s.getBool("enable-sso")) ask();
}

void PasswordPrompt::passwordRefused() {
    clientutils::printLine("ERROR: Invalid user name and/or password", true, std::cerr);
    // The error line above is the whole report, so the exception's text is empty.
    if (!typed_ || inputEnded_) throw NetworkException("");
    ask();
}

void PasswordPrompt::ask() {
    const String prompt = "Enter password for user " + state_.settings.text("username") + ": ";
    String password = promptForPassword(prompt, inputEnded_);
    const WipedOnScopeExit wiped(password);
    // Stored at prompt priority so that later reads of "password" from the store return the typed
    // one.
    state_.settings.set("password", password, clientutils::kPromptPriority);
    typed_ = true;
}

void connectWithPasswordPrompt(ExportState& state, const LoginTarget& target,
                               PasswordPrompt& prompt) {
    for (;;) {
        {
            // Read anew on each turn, so a password typed in passwordRefused is used by the next
            // connection; this copy is wiped at the end of the block.
            String password = state.settings.text("password");
            const WipedOnScopeExit wiped(password);
            state.connection = newConnection(target.host, target.port, target.dbName,
                                             target.userName, password, target.settings);
        }
        try {
            state.connection->stateIs(muleclient::MuleConnection::Connected);
            return;
        } catch (const NetworkException&) {
            // Only a refused login loops; any other failure leaves the loop.
            if (!state.connection->isAuthFailure()) throw;
        }
        prompt.passwordRefused();
    }
}

} // namespace oxlen
