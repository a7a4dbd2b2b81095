// The translator's side of group-block short cuts: generated code of a group member calls these
// the first times an exit is taken, and they build the short cut into the successor's group
// code once the successor has some.
#ifndef HELIART_RUNLOOP_LOOP_GROUPSHORTCUTMAKERS_H
#define HELIART_RUNLOOP_LOOP_GROUPSHORTCUTMAKERS_H

#include <stdint.h>

class BasicBlock;
class ThreadContext;

// The first exit's and the second exit's cell of `block`: set once, to the short cut into
// `successor`'s group code, when the successor has group code.
extern "C" void makeComputedSuccessorShortCut(ThreadContext* thread, BasicBlock* successor,
                                              BasicBlock* block);
extern "C" void makeDirectSuccessorShortCut(ThreadContext* thread, BasicBlock* successor,
                                            BasicBlock* block);
// After a miss in `block`'s successor switch: the successor at `address` (through the block's
// successor cache), whose short cut is entered in the switch's table when it has group code.
extern "C" BasicBlock* makeComputedSuccessorShortCutCached(ThreadContext* thread, uint32_t address,
                                                           BasicBlock* block);

class GroupShortCutCounts {
public:
    static uint64_t made();          // short cuts stored in cells and switch tables
    // Makers called again for a short cut they made: the cell or switch was not taken.
    static uint64_t callsAfterMade();
    static void reset();
};

// Lets generated code reach the makers (start-up), or no longer (null steps).
void installGroupShortCutMakers(bool installed);

#endif
