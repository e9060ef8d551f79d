// A signal that interrupts a blocking call, for as long as the object lives.
#ifndef OXLEN_TESTS_SUPPORT_INTERRUPTING_SIGNAL_H
#define OXLEN_TESTS_SUPPORT_INTERRUPTING_SIGNAL_H

#include <signal.h>

namespace oxlen {
namespace testsupport {

// Gives `signal` a handler that does nothing, without SA_RESTART: each
// delivery ends a blocking call (poll, recv, send) with EINTR. The previous
// handler is back when the object goes. installed() tells whether it took.
class InterruptingSignal {
public:
    explicit InterruptingSignal(int signal) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(signal_, &action, &previous_) == 0;
    }
    ~InterruptingSignal() {
        if (installed_) ::sigaction(signal_, &previous_, nullptr);
    }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

    bool installed() const { return installed_; }

private:
    int signal_;
    struct sigaction previous_ {};
    bool installed_ = false;
};

} // namespace testsupport
} // namespace oxlen

#endif
