// Lets a test make every allocation of one thread fail, as when memory runs
// out, while the rest of the program goes on: refusing_new.cpp replaces the
// global operator new and delete of the program it is linked into (malloc
// and free underneath). Until a refusal starts, and for every other thread,
// operator new behaves as the standard one.
#ifndef OXLEN_TESTS_SSO_REFUSING_NEW_H
#define OXLEN_TESTS_SSO_REFUSING_NEW_H

#include <thread>

namespace oxlen {
namespace test {

// From now on, after `allowed` more of them, every operator new on thread
// `id` fails (the over-aligned forms excepted): std::bad_alloc, or nullptr
// from the nothrow forms. May be called from any thread.
void refuseAllocationsOf(std::thread::id id, long allowed = 0);

// Ends the refusal and returns the number of allocations it refused. Itself
// allocates nothing, so a refused thread may call it.
long allowAllocations();

} // namespace test
} // namespace oxlen

#endif
