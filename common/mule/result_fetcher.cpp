#include "common/mule/result_fetcher.h"

#include "common/base/assertions.h"
#include "common/mule/mule_interface.h"

namespace oxlen {
namespace mule {

Ptr<ResultFetcher> ResultFetcher::create(MuleInterface* session, uint32 numRows, bool flag) {
    Ptr<ResultFetcher> fetcher(new ResultFetcher(session, numRows, flag));
    // The thread holds a reference while it runs.
    fetcher->threadSafeIs(true);
    return fetcher;
}

bool ResultFetcher::isLastResult(const FetchResult& result) {
    if (!result.response) return true;
    if (result.response->endOfData()) return true;
    return MuleInterface::hasError(result.response->errInfo());
}

ResultFetcher::ResultFetcher(MuleInterface* session, uint32 numRows, bool flag)
    : muleInterface_(session), numRows_(numRows), flag_(flag) {}

ResultFetcher::~ResultFetcher() {
    // The owner stops the fetcher first; a thread left running here would
    // use a session that is going away.
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    stop();
}

void ResultFetcher::start() {
    OXLEN_ASSERT(!thread_.joinable());
    thread_ = std::thread([this]() { run(); });
}

void ResultFetcher::run() {
    Ptr<ResultFetcher> self(this);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            // The stop request wins over a free slot.
            wake_.wait(guard, [this]() { return stopRequested_ || capacity_ > 0; });
            if (stopRequested_ || shouldStop_) break;
            --capacity_;
            ++fetchCount_;
        }
        FetchResult result = muleInterface_->fetchImpl(numRows_);
        // Everything that crosses to the caller's thread counts atomically,
        // the error-only results built here included.
        if (result.response) {
            const_cast<queen::ClientsFetchRet*>(result.response.ptr())->threadSafeIs(true);
        }
        if (result.attachment) result.attachment->threadSafeIs(true);
        bool last = isLastResult(result);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (last) shouldStop_ = true;
            results_.push_back(std::move(result));
        }
        wake_.notify_all();
        if (last) break;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
    }
    wake_.notify_all();
    // Drop the thread's own reference outside the lock; the owner still
    // holds one until it has joined.
    self = nullptr;
}

FetchResult ResultFetcher::nextResult() {
    std::unique_lock<std::mutex> guard(lock_);
    // A thread that ended by itself has queued its last result; waiting
    // beyond that would never end.
    wake_.wait(guard, [this]() { return stopRequested_ || finished_ || !results_.empty(); });
    if (results_.empty()) return FetchResult();
    FetchResult result = std::move(results_.front());
    results_.pop_front();
    ++capacity_;
    guard.unlock();
    wake_.notify_all();
    return result;
}

void ResultFetcher::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        shouldStop_ = true;
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int ResultFetcher::fetchCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fetchCount_;
}

int ResultFetcher::queuedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(results_.size());
}

} // namespace mule
} // namespace oxlen
