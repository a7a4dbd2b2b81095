// Direct links: a block exit whose successor is known loads the successor block into r3 and
// ends in "ld r11,8(r3); mtctr r11; bctr", a jump through the successor's code pointer. Once the
// successor has code within a branch's reach, the exit branches to that code directly: from the
// jump's first word where the code counts down in its block (it starts "lwz r0,0(r3)"), from the
// load's first word, skipping the load, where it does not (group code). Every store of a block's
// code pointer re-aims the branches into it (or puts the words back), so a link always leads
// where the pointer does: code invalidated, replaced by group code, or sent back to the entry
// glue leaves no stale branch behind.
//
// A patch is one aligned word store followed by the instruction-cache flush, so a thread running
// the exit sees either the old jump through the pointer or the new branch, both to the same code.
// Sites and their successors are kept per pool: a pool whose code stores go away takes its sites
// with it before the memory is reused.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_BLOCKLINKTABLE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_BLOCKLINKTABLE_H

#include "translationDataManager/common/TargetCodeBuffer.h"

#include <stddef.h>
#include <stdint.h>

class BasicBlockCommon;
class TaggedMemoryPool;

// Whether exits are linked at all (on by default).
extern bool DIRECT_BLOCK_LINKS;

class BlockLinkTable {
public:
    // The word every linkable exit holds at its site: ld r11,8(r3).
    static constexpr uint32_t kJumpThroughPointerWord = 0xE9630008;
    // The first word of code that reads its block from r3: lwz r0,0(r3).
    static constexpr uint32_t kCountdownWord = 0x80030000;

    // While code is generated: an exit to `target` that loads it into r3 from `load` on and
    // jumps through its pointer at `jump`.
    static void noteExitSite(BasicBlockCommon* target, TargetAddress load, TargetAddress jump);
    // A new attempt writes its code again: the exits noted so far are gone.
    static void discardNotedSites();
    // The code [start, end) was committed into `pool`: its noted exits become sites, linked at
    // once where the successor already has code in reach. Exits whose successor lies in
    // another pool, or whose word is not the plain jump (a little-endian run), stay unlinked.
    static void commitNotedSites(TargetAddress start, TargetAddress end, TaggedMemoryPool* pool);

    // After a store of `target`'s code pointer: every site into it follows the pointer.
    static void followCodePointer(BasicBlockCommon* target);
    // The pool's code and blocks go away: its sites are forgotten, none is written.
    static void forgetPool(TaggedMemoryPool* pool);
    // The pool's code is about to be written out: every site in it is a jump through the
    // pointer again, as a process that loads the code expects.
    static void unlinkPool(TaggedMemoryPool* pool);

    // The records' lock across fork (see CodeCacheForkLocks).
    static void holdForFork();
    static void releaseAfterFork();

    // Sites recorded, and how many of them are a direct branch now.
    static size_t siteCount();
    static size_t linkedCount();
    // Where the exit whose jump word lies at `jump` branches from now: its load, its jump, or
    // nowhere (not recorded, or through the pointer).
    enum class LinkedAt { kNowhere, kLoad, kJump };
    static LinkedAt linkedAt(TargetAddress jump);
    static bool isLinked(TargetAddress jump) { return linkedAt(jump) != LinkedAt::kNowhere; }
};

#endif
