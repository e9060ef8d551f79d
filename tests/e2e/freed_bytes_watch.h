// Lets a test see whether a secret, whole or in part, is left in memory that
// goes back to the heap, or in memory that the code under test still holds:
// freed_bytes_watch.cpp replaces the global operator new and delete of the
// program it is linked into (malloc and free underneath), looks through every
// block that is deleted, before it is freed, and can record the blocks
// handed out until they are deleted. Without a sanitizer it also replaces
// malloc, free and realloc, and looks through every block that the program's
// own code frees directly; a block that a library frees directly (the C
// library's stream buffers, the Kerberos library's) is the library's copy
// and is not counted, unless the test asks for that (countLibraryFrees).
// Under AddressSanitizer, whose allocator serves malloc and free, only
// deleted blocks are looked at. Every block is zeroed as it is handed out
// (under the sanitizer, every block of operator new; the sanitizer fills
// malloc's own), so that none holds what an earlier owner left.
//
// A block holds a copy of the secret when it holds any stretch of it
// (tests/support/secret_stretches.h): a wipe that clears only the first byte
// of a copy, or its first half, leaves such a stretch behind.
//
//   lookForSecret(secret);        // before any copy of the secret is made
//   startWatch();
//   ... the code under test, on this thread ...
//   FreedBlocks seen = endWatch();   // seen.holdingTheSecret == 0
//
//   startLiveRecord();
//   ... the code under test; the test's own copies made before ...
//   LiveBlocks kept = endLiveRecord();   // kept.holdingTheSecret == 0
#ifndef OXLEN_TESTS_E2E_FREED_BYTES_WATCH_H
#define OXLEN_TESTS_E2E_FREED_BYTES_WATCH_H

#include <string>
#include <vector>

#include "tests/support/secret_stretches.h"

namespace oxlen {
namespace test {

using testsupport::kStretch;
using testsupport::sharesAStretch;

// From now on every block that any thread frees is looked through for each
// stretch of kStretch bytes of `secret` (1 to 4096 bytes; a shorter secret
// than kStretch is looked for whole), but those that occur in a text of
// `notSecret`: a part of the secret that is passed on in the open (the name
// of a wallet entry, which the wallet library copies as it likes). A block
// that holds one is zeroed before it is freed. Call it before the test makes
// its own copies.
void lookForSecret(const std::string& secret, const std::vector<std::string>& notSecret = {});

// Whether the blocks that the program's own code frees directly with free()
// are looked at (not under AddressSanitizer).
bool directFreesAreWatched();

// Whether a block that a library frees directly is counted too, from now
// on (not under AddressSanitizer; off at the start): for code under test
// whose libraries keep no copy of the secret of their own, so that a buffer
// that a library keeps for the program (a C stream's, which fclose frees)
// counts as the program's.
void countLibraryFrees(bool counted);

// Counts, until endWatch, the blocks that the calling thread frees.
void startWatch();

struct FreedBlocks {
    long freed = 0;            // blocks the watched thread freed
    long holdingTheSecret = 0; // of them, the blocks that held a stretch
};

// Ends the watch and returns what it saw.
FreedBlocks endWatch();

// Records, until endLiveRecord, every block that operator new hands out on
// any thread, for as long as it is not deleted.
void startLiveRecord();

struct LiveBlocks {
    long alive = 0;            // recorded blocks not deleted yet
    long holdingTheSecret = 0; // of them, the blocks that hold a stretch
    bool complete = true;      // false: more blocks were alive at once than
                               // the record holds, so some were not looked at
};

// Ends the record and looks through the whole usable size of each recorded
// block still alive for a stretch of the secret of lookForSecret.
LiveBlocks endLiveRecord();

} // namespace test
} // namespace oxlen

#endif
