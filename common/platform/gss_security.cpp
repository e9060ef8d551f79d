#include "common/platform/gss_security.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include "common/platform/locked_memory.h"

namespace oxlen {
namespace platform {

namespace {

// The Kerberos library's own codes travel in the minor status of a
// GSS_S_FAILURE: they tell a KDC that cannot be reached from a service it
// does not know.
int statusOfFailure(OM_uint32 minor) {
    switch (static_cast<krb5_error_code>(minor)) {
        case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN: return kSecTargetUnknown;
        case KRB5_KDC_UNREACH:
        case KRB5_REALM_CANT_RESOLVE:
        case KRB5_REALM_UNKNOWN: return kSecNoAuthenticatingAuthority;
        case KRB5_FCC_NOFILE:
        case KRB5_CC_NOTFOUND:
        case KRB5_CC_END:
        case KRB5KRB_AP_ERR_TKT_EXPIRED:
        case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN: return kSecNoCredentials;
        case KRB5KRB_AP_ERR_MUT_FAIL: return kSecMutualAuthFailed;
        case KRB5KRB_AP_ERR_MODIFIED:
        case KRB5KRB_AP_ERR_BAD_INTEGRITY:
        case KRB5KRB_AP_ERR_MSG_TYPE:
        case KRB5KRB_AP_ERR_BADVERSION:
        case KRB5KRB_AP_ERR_REPEAT:
        case KRB5KRB_AP_ERR_SKEW: return kSecInvalidToken;
        default: return kSecUnknownFailure;
    }
}

// The SSPI status a failed GSS call stands for.
int statusOf(OM_uint32 major, OM_uint32 minor) {
    switch (GSS_ROUTINE_ERROR(major)) {
        case GSS_S_BAD_MECH:
        case GSS_S_UNAVAILABLE: return kSecPackageNotFound;
        case GSS_S_BAD_NAME:
        case GSS_S_BAD_NAMETYPE: return kSecTargetUnknown;
        case GSS_S_NO_CRED:
        case GSS_S_CREDENTIALS_EXPIRED:
        case GSS_S_DEFECTIVE_CREDENTIAL: return kSecNoCredentials;
        case GSS_S_DEFECTIVE_TOKEN:
        case GSS_S_BAD_SIG:
        case GSS_S_BAD_BINDINGS: return kSecInvalidToken;
        case GSS_S_NO_CONTEXT: return kSecInvalidHandle;
        case GSS_S_FAILURE: return statusOfFailure(minor);
        default: return kSecUnknownFailure;
    }
}

// Every buffer released here is a token of the login: its bytes are cleared
// before the library frees them.
void releaseBuffer(gss_buffer_desc* buffer) {
    if (buffer->length == 0 && buffer->value == nullptr) return;
    if (buffer->value != nullptr) secureZero(buffer->value, buffer->length);
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, buffer);
}

// At exit the libraries' finalizers destroy their locks and tables (the
// Kerberos support library deletes its thread-specific-data key and the
// lock that guards it) while a worker that was given up on may still be
// using them on its own thread. Even after its last statement a worker
// still uses them: its thread's end runs the library's thread-specific-data
// destructors, which take that same lock, and only a join can wait for that
// end. So the workers given up on are kept joinable, and a hook registered
// before the first worker starts (it then runs before every exit handler
// registered earlier, the finalizers among them) joins every one that has
// finished. When one is still running, the process ends there, without the
// handlers registered earlier: the C streams are flushed and the exit status
// is kept. When none was ever given up on, the hook does nothing.
class AbandonedWorkers {
public:
    // Made, and the exit hook registered, on the first call. Call it before
    // a worker starts: giving the worker up then needs no memory, which
    // would otherwise leave its thread joinable in an exception's unwinding
    // (and std::terminate). Throws std::bad_alloc when either cannot be
    // done; the next call tries again. Never destroyed: the exit hook uses
    // it.
    static AbandonedWorkers& instance() {
        static AbandonedWorkers* workers = []() {
            std::unique_ptr<AbandonedWorkers> made(new AbandonedWorkers());
            if (on_exit(endWithoutLibraryFinalizers, made.get()) != 0) throw std::bad_alloc();
            return made.release();
        }();
        return *workers;
    }

    // Takes over `thread`, whose worker sets `finished` after its last use
    // of the step. Needs no memory: a thread for which the list gets none is
    // detached and counted as one that may still be running.
    void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> finished) {
        // A library may register exit handlers of its own during a step (on
        // its first use of a crypto library, say), after the hook: register
        // the hook once more so that it runs before those too. Running it
        // twice does no harm, and when this registration fails the first
        // still covers everything registered before the first step.
        if (!registeredAgain_.exchange(true)) (void)on_exit(endWithoutLibraryFinalizers, this);
        std::lock_guard<std::mutex> lock(mutex_);
        pid_t none = 0;
        process_.compare_exchange_strong(none, getpid());
        joinFinishedLocked();
        try {
            workers_.push_back(Worker{std::thread(), std::move(finished)});
            workers_.back().thread = std::move(thread);
        } catch (const std::bad_alloc&) {
            // Not kept, so its end cannot be waited for.
            thread.detach();
            untracked_ = true;
        }
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // A child made by fork() has none of the workers (nor can it join
    // them), but it may hold the library's state, and this list, as a
    // worker left them at the fork. Valid once process_ is set.
    bool inChild() const { return getpid() != process_.load(); }

    // Joins the workers that have finished; true when no worker given up
    // on can still be running.
    bool joinFinishedLocked() {
        if (inChild()) return false;
        bool allEnded = !untracked_;
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->finished->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                allEnded = false;
                ++it;
            }
        }
        return allEnded;
    }

    static void endWithoutLibraryFinalizers(int status, void* self) {
        AbandonedWorkers& workers = *static_cast<AbandonedWorkers*>(self);
        // No worker was given up on, here or before the fork that made this
        // process: none can still be inside the library.
        if (workers.process_.load() == 0) return;
        if (!workers.inChild()) {
            std::lock_guard<std::mutex> lock(workers.mutex_);
            if (workers.joinFinishedLocked()) return;
        }
        std::fflush(nullptr);
        _exit(status);
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
    bool untracked_ = false;
    // The process whose threads these are; 0 until the first worker is
    // given up on.
    std::atomic<pid_t> process_{0};
    std::atomic<bool> registeredAgain_{false};
};

// One bounded step, shared by the caller and its worker. Until `done` is set
// only the worker touches the step's fields; after that only the caller,
// and only when it is still waiting. Whoever drops the last reference
// releases what is still held, so a step the caller gave up on is cleaned
// up by its worker.
struct BoundedStep {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void* credentials = nullptr;
    void* context = nullptr;
    std::string target;
    std::string input;

    int status = kSecUnknownFailure;
    void* output = nullptr;
    size_t outputLength = 0;
    bool mutual = false;

    ~BoundedStep() {
        releaseSecurityToken(output, outputLength);
        releaseKerberosContext(&context);
        releaseKerberosCredentials(&credentials);
    }

    // The step on the worker.
    void run() {
        status = stepKerberosContext(credentials, &context, target.c_str(), input.data(),
                                     input.size(), &output, &outputLength, &mutual);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
    }
};

} // namespace

int acquireKerberosCredentials(void** credentials) {
    *credentials = nullptr;
    OM_uint32 minor = 0;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5,
                                       GSS_C_INITIATE, &cred, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        // Whatever keeps the default cache from yielding a ticket-granting
        // ticket means there is nothing to log in with.
        int status = statusOf(major, minor);
        return status == kSecUnknownFailure ? kSecNoCredentials : status;
    }
    *credentials = cred;
    return kSecOk;
}

int stepKerberosContext(void* credentials, void** context, const char* target, const void* input,
                        size_t inputLength, void** output, size_t* outputLength, bool* mutual) {
    *output = nullptr;
    *outputLength = 0;
    *mutual = false;

    OM_uint32 minor = 0;
    gss_buffer_desc nameBuffer;
    nameBuffer.value = const_cast<char*>(target);
    nameBuffer.length = std::strlen(target);
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nameBuffer, GSS_KRB5_NT_PRINCIPAL_NAME, &name);
    if (GSS_ERROR(major)) return statusOf(major, minor);

    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(*context);
    gss_buffer_desc inputBuffer = GSS_C_EMPTY_BUFFER;
    if (ctx != GSS_C_NO_CONTEXT) {
        inputBuffer.value = const_cast<void*>(input);
        inputBuffer.length = inputLength;
    }
    gss_buffer_desc outputBuffer = GSS_C_EMPTY_BUFFER;
    OM_uint32 flags = 0;
    major = gss_init_sec_context(&minor, static_cast<gss_cred_id_t>(credentials), &ctx, name,
                                 gss_mech_krb5, GSS_C_MUTUAL_FLAG, GSS_C_INDEFINITE,
                                 GSS_C_NO_CHANNEL_BINDINGS, &inputBuffer, nullptr, &outputBuffer,
                                 &flags, nullptr);
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &name);
    // The library keeps a context it was given and deletes one it made in
    // a failed call; either way ctx is what remains.
    *context = ctx;
    if (GSS_ERROR(major)) {
        // An error token for the peer is of no use to the caller.
        releaseBuffer(&outputBuffer);
        return statusOf(major, minor);
    }
    if (outputBuffer.length > 0) {
        *output = outputBuffer.value;
        *outputLength = outputBuffer.length;
    } else {
        releaseBuffer(&outputBuffer);
    }
    if (major & GSS_S_CONTINUE_NEEDED) return kSecContinueNeeded;
    *mutual = (flags & GSS_C_MUTUAL_FLAG) != 0;
    return kSecOk;
}

int stepKerberosContextWithin(int msecs, void** credentials, void** context, const char* target,
                              const void* input, size_t inputLength, void** output,
                              size_t* outputLength, bool* mutual) {
    *output = nullptr;
    *outputLength = 0;
    *mutual = false;
    AbandonedWorkers* workers = nullptr;
    std::shared_ptr<BoundedStep> step;
    std::shared_ptr<std::atomic<bool>> finished;
    try {
        workers = &AbandonedWorkers::instance();
        step = std::make_shared<BoundedStep>();
        finished = std::make_shared<std::atomic<bool>>(false);
        step->target = target;
        // The caller's input may be freed while an abandoned step still runs.
        if (*context != nullptr) step->input.assign(static_cast<const char*>(input), inputLength);
    } catch (const std::bad_alloc&) {
        return kSecInsufficientMemory;
    }
    step->credentials = *credentials;
    step->context = *context;
    *credentials = nullptr;
    *context = nullptr;
    std::thread worker;
    try {
        worker = std::thread([step, finished]() mutable {
            step->run();
            // The last reference may release the handles: library calls too.
            step.reset();
            finished->store(true);
        });
    } catch (const std::exception&) {
        // std::system_error when no thread can be had, std::bad_alloc when
        // the thread's state gets no memory.
        *credentials = step->credentials;
        *context = step->context;
        step->credentials = nullptr;
        step->context = nullptr;
        return kSecInsufficientMemory;
    }

    std::unique_lock<std::mutex> lock(step->mutex);
    if (!step->finished.wait_for(lock, std::chrono::milliseconds(msecs),
                                 [&step]() { return step->done; })) {
        // The worker keeps its reference and releases everything when the
        // library returns.
        workers->keep(std::move(worker), std::move(finished));
        return kSecNoAuthenticatingAuthority;
    }
    lock.unlock();
    // A step that returned in time leaves no thread behind: the worker's
    // end, the library's thread-specific-data destructors with it, is over
    // before the caller goes on (and could end the process).
    worker.join();
    *credentials = step->credentials;
    *context = step->context;
    *output = step->output;
    *outputLength = step->outputLength;
    *mutual = step->mutual;
    step->credentials = nullptr;
    step->context = nullptr;
    step->output = nullptr;
    step->outputLength = 0;
    return step->status;
}

void releaseSecurityToken(void* token, size_t length) {
    gss_buffer_desc buffer;
    buffer.value = token;
    buffer.length = length;
    releaseBuffer(&buffer);
}

void releaseKerberosContext(void** context) {
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(*context);
    if (ctx != GSS_C_NO_CONTEXT) {
        OM_uint32 minor = 0;
        gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    }
    *context = nullptr;
}

void releaseKerberosCredentials(void** credentials) {
    gss_cred_id_t cred = static_cast<gss_cred_id_t>(*credentials);
    if (cred != GSS_C_NO_CREDENTIAL) {
        OM_uint32 minor = 0;
        gss_release_cred(&minor, &cred);
    }
    *credentials = nullptr;
}

} // namespace platform
} // namespace oxlen
