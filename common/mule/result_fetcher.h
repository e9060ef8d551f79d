// mule::ResultFetcher: runs a session's fetch on a thread of its own, so the
// next batches of a large result are on their way while the caller works on
// the current one.
//
// The thread calls the session's fetchImpl with the same row count again and
// again and queues each result; at most 25 results are fetched and not yet
// taken (the thread then waits). It ends by itself after queuing the last
// result of the statement (end of data, or a result that reports an error),
// or when stop() is called. The session owns the fetcher and stops it before
// any other use of its connection and before it is destroyed; the fetcher
// holds a plain pointer to the session.
//
// Threads: create, start, nextResult and stop run on the thread that drives
// the session; the fetch runs on the fetcher's thread. Results crossing the
// queue are marked for atomic reference counting.
#ifndef OXLEN_COMMON_MULE_RESULT_FETCHER_H
#define OXLEN_COMMON_MULE_RESULT_FETCHER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base/ptr.h"
#include "common/mule/fetch_result.h"

namespace oxlen {
namespace mule {

class MuleInterface;

class ResultFetcher : public PtrInterface<ResultFetcher> {
public:
    static constexpr int kQueueCapacity = 25;

    static Ptr<ResultFetcher> create(MuleInterface* session, uint32 numRows, bool flag);
    // Joins the thread when it is still joinable (the owner should have
    // called stop()); drops the results still queued.
    ~ResultFetcher() override;

    // Starts the thread. Once, right after create.
    void start();

    // Waits for a queued result or for the stop request; the oldest result,
    // or an empty one (both null) when stopping and nothing is queued.
    FetchResult nextResult();

    // Asks the thread to end and waits until it has. A fetch under way is
    // finished first. Idempotent.
    void stop();

    // The last result of a statement: none, end of data, or a reply that
    // reports an error (an error state with an empty SQL state is not one).
    static bool isLastResult(const FetchResult& result);

    uint32 numRows() const { return numRows_; }
    bool flag() const { return flag_; }
    // Number of fetch calls made so far, and results queued now (tests).
    int fetchCount() const;
    int queuedCount() const;

private:
    ResultFetcher(MuleInterface* session, uint32 numRows, bool flag);
    void run();

    MuleInterface* muleInterface_;
    uint32 numRows_;
    bool flag_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool shouldStop_ = false;       // the thread ends before its next fetch
    bool stopRequested_ = false;    // stop(): every wait ends (the manual-reset event)
    int capacity_ = kQueueCapacity; // results that may still be fetched
    int fetchCount_ = 0;
    bool finished_ = false; // the thread has left its loop
    std::deque<FetchResult> results_;
    std::thread thread_;
};

} // namespace mule
} // namespace oxlen

#endif
