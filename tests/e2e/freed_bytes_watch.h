// Lets a test see whether a byte string is left in memory that goes back to
// the heap, or in memory that the code under test still holds:
// freed_bytes_watch.cpp replaces the global operator new and delete of the
// program it is linked into (malloc and free underneath), looks through every
// block that is deleted, before it is freed, and can record the blocks
// handed out until they are deleted. Blocks taken with malloc() or freed with
// free() directly are not looked at.
//
//   lookForFreedBytes(secret);    // before any copy of the secret is made
//   startWatch();
//   ... the code under test, on this thread ...
//   FreedBlocks seen = endWatch();   // seen.holdingTheBytes == 0
//
//   startLiveRecord();
//   ... the code under test; the test's own copies made before ...
//   LiveBlocks kept = endLiveRecord();   // kept.holdingTheBytes == 0
#ifndef OXLEN_TESTS_E2E_FREED_BYTES_WATCH_H
#define OXLEN_TESTS_E2E_FREED_BYTES_WATCH_H

#include <string>

namespace oxlen {
namespace test {

// From now on every block that any thread deletes is looked through for
// `bytes` (1 to 256 of them); a block that holds them is zeroed before it is
// freed, so that no block handed out later holds a stale copy that its new
// owner never wrote. Call it before the test makes its own copies.
void lookForFreedBytes(const std::string& bytes);

// Counts, until endWatch, the blocks that the calling thread deletes.
void startWatch();

struct FreedBlocks {
    long deleted = 0;         // blocks the watched thread deleted
    long holdingTheBytes = 0; // of them, the blocks that held the bytes
};

// Ends the watch and returns what it saw.
FreedBlocks endWatch();

// Records, until endLiveRecord, every block that operator new hands out on
// any thread, for as long as it is not deleted.
void startLiveRecord();

struct LiveBlocks {
    long alive = 0;           // recorded blocks not deleted yet
    long holdingTheBytes = 0; // of them, the blocks that hold the bytes
    bool complete = true;     // false: more blocks were alive at once than
                              // the record holds, so some were not looked at
};

// Ends the record and looks through the whole usable size of each recorded
// block still alive for the bytes of lookForFreedBytes.
LiveBlocks endLiveRecord();

} // namespace test
} // namespace oxlen

#endif
