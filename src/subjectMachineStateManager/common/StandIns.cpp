// Weak stand-in bodies for operations of other subsystems (see StandIns.h).
#include "subjectMachineStateManager/common/StandIns.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/Utility.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Weak linkage lets the owning subsystem's ordinary definition win at link time without a
// duplicate-symbol error; the body below runs only when no such definition is linked.
#define STAND_IN __attribute__((weak))

namespace {


}  // namespace

namespace standin {

STAND_IN uint64_t blockStateWord(const BasicBlock*) { return 0; }
STAND_IN uint32_t blockSubjectAddressField(const BasicBlock*) { return 0; }

STAND_IN void* getPageRangeTable() { return nullptr; }

// Null stands for "no lock word", so a caller must test the result before it dereferences it.
STAND_IN uint32_t* blockMapLockWord(Partition*) { return nullptr; }

STAND_IN bool optimiseAddressCropping() { return false; }
STAND_IN int debugLevel() { return 0; }
STAND_IN uint32_t debugComponentMask() { return 0; }

STAND_IN void reportUnimplementedSection(const char* sourcePath, const char* function,
                                         unsigned line) {
    fprintf(stderr, "Reached a section of a function which has not yet been implemented. "
                    "(%s: %s: %u)\n",
            sourcePath, function, line);
    // The header declares this function [[noreturn]], so falling off the end would be undefined
    // behaviour. _exit skips atexit handlers and stdio flushing.
    _exit(1);
}

STAND_IN void reportMessage(const char* text) { fputs(text, stderr); }

}  // namespace standin
