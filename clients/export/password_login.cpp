#include "clients/export/password_login.h"

#include <iostream>

#include "common/base/exceptions.h"
#include "common/platform/console_line.h"

namespace oxlen {
namespace {

const size_t kMaxPasswordLength = 100;

String promptText(const ExportState& state) {
    return "Enter password for user " + state.settings.text("username") + ": ";
}

} // namespace

String promptForPassword(const String& prompt, bool& inputEnded) {
    platform::ConsoleLine line =
        platform::readConsoleLine(prompt.c_str(), kMaxPasswordLength, false);
    inputEnded = line.inputEnded;
    return String(line.text);
}

bool promptIfRequested(ExportState& state, bool& inputEnded) {
    inputEnded = false;
    if (!state.settings.getBool("password-prompt") || state.settings.getBool("enable-sso"))
        return false;
    const String typed = promptForPassword(promptText(state), inputEnded);
    state.settings.set("password", typed, kPromptPriority);
    return true;
}

void connectWithPasswordPrompt(ExportState& state, const LoginTarget& target, bool prompted,
                               bool inputEnded) {
    for (;;) {
        state.connection = newConnection(target.host, target.port, target.dbName, target.userName,
                                         state.settings.text("password"), target.settings);
        try {
            state.connection->stateIs(muleclient::MuleConnection::Connected);
            return;
        } catch (const NetworkException&) {
            if (!state.connection->isAuthFailure()) throw;
        }
        clientutils::printLine("ERROR: Invalid user name and/or password", true, std::cerr);
        // Without a prompt, or once the prompt's input has ended (every further
        // read would give the empty password again), the login ends here.
        if (!prompted || inputEnded) throw NetworkException("");
        const String typed = promptForPassword(promptText(state), inputEnded);
        state.settings.set("password", typed, kPromptPriority);
    }
}

} // namespace oxlen
