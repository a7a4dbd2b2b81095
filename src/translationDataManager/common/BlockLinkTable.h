// Direct links: a block exit whose successor is known ends in "ld r11,8(r3); mtctr r11; bctr",
// a jump through the successor's code pointer. Once the successor has code within a branch's
// reach, the load is patched into a direct branch to that code. Every store of a block's code
// pointer re-aims the branches into it (or puts the load back), so a link always leads where
// the pointer does: code invalidated, replaced by group code, or sent back to the entry glue
// leaves no stale branch behind.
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

    // While code is generated: an exit to `target` whose jump word lies at `site`.
    static void noteExitSite(BasicBlockCommon* target, TargetAddress site);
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
    // Whether the site at `site` is recorded and linked.
    static bool isLinked(TargetAddress site);
};

#endif
