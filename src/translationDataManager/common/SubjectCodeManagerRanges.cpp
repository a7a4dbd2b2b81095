// The subject code manager's answers to changes of the subject memory map and to writes into
// translated code.
#include "translationDataManager/common/SubjectCodeManager.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/AbstractTargetCodeStore.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

#include <sched.h>
#include <signal.h>
#include <string.h>

namespace {

// Masks for 4 KiB pages: clearing these bits gives the first address of a page and setting them
// gives its last, so 0x12345 widens to 0x12000 through 0x12FFF. Range ends here are inclusive,
// which is why neighbouring ranges are written as lo - 1 and hi + 1.
const uint32_t kPageOffsetBits = 0xFFF;

}  // namespace

// Callers use this while walking the active list, so those walks depend on the list's own cursor
// surviving the removal of the current entry. The partition is deleted here: whatever a caller
// still needs, such as bounds or volatility, must be read beforehand.
void SubjectCodeManager::removePartition(Partition* p)
{
    int interrupted = p->prepareForDestruction();
    // The pointer has to leave the recent slots and the active list before the delete, or a later
    // lookup could return a freed partition.
    forgetRecent(p);
    active.remove(p);
    delete p;
    if (interrupted) {
        codeChangedFlag = 0;
    }
}

// Turns a freshly split-off description into a partition at once when the block cache yields a
// pool for it. If the switch is off, the description is not eligible or no pool comes back, it
// simply stays a description. Callers make this their last use of the description, because
// createPartition may have taken it over.
void SubjectCodeManager::loadRemainderFromCache(PartitionDescription* d)
{
    if (!LOAD_BLOCKSTORES_IN_ADVANCE || !d->isCacheEligible()) {
        return;
    }
    TaggedMemoryPool* pool = nullptr;
    SbcRepository::instance()->loadCacheFor(d->descriptor, d->low, &pool);
    if (pool != nullptr) {
        createPartition(d, pool);
    }
}

// Cuts lo through hi out of one description and keeps what sticks out on either side as new
// descriptions. With d at 0x1000-0x8FFF and a cut of 0x3000-0x4FFF, the remainders are
// 0x1000-0x2FFF and 0x5000-0x8FFF. A description wholly inside the cut leaves no remainder and
// just disappears. Null is accepted, so callers can pass a neighbour they did not find.
void SubjectCodeManager::trimDescription(uint32_t lo, uint32_t hi, PartitionDescription* d)
{
    if (d == nullptr) {
        return;
    }
    const bool v = d->isVolatile();
    if (d->low < lo) {
        LibraryDescriptor* copy = nullptr;
        if (d->descriptor != nullptr) {
            // The size is shortened before copying so that the copy carries the new length: 0x2000
            // for a remainder of 0x1000-0x2FFF. Changing the old descriptor does no harm, since
            // its description is removed below.
            d->descriptor->size = lo - d->low;
            copy = LibraryDescriptor::copyOf(d->descriptor, 1);
        }
        PartitionDescription* lower = newDescription(d->low, lo - 1, copy, v);
        descriptions.pushFront(lower);
        neighbours::protectDescriptionRange(lower, true, v, true);
        loadRemainderFromCache(lower);
    }
    if (d->high > hi) {
        // The upper remainder gets no descriptor, as it no longer starts where the described range
        // started. That also keeps it from being eligible for the cache.
        PartitionDescription* upper = newDescription(hi + 1, d->high, nullptr, v);
        descriptions.pushFront(upper);
        neighbours::protectDescriptionRange(upper, true, v, true);
    }
    // Removal comes last because both remainders are computed from d's bounds and descriptor.
    removePartitionDescription(d);
}

// Does for an active partition what trimDescription does for a description. The remainders come
// back as descriptions, not partitions, so translations outside the cut are lost too and are made
// again on later use, unless the cache supplies the lower part.
void SubjectCodeManager::trimPartition(uint32_t lo, uint32_t hi, Partition* p)
{
    if (p == nullptr) {
        return;
    }
    const bool v = p->isVolatile();
    if (p->low < lo) {
        LibraryDescriptor* copy = nullptr;
        if (p->descriptor != nullptr) {
            p->descriptor->size = lo - p->low;
            copy = LibraryDescriptor::copyOf(p->descriptor, 1);
        }
        PartitionDescription* lower = newDescription(p->low, lo - 1, copy, v);
        descriptions.pushFront(lower);
        neighbours::protectDescriptionRange(lower, true, v, true);
        loadRemainderFromCache(lower);
    }
    if (p->high > hi) {
        PartitionDescription* upper = newDescription(hi + 1, p->high, nullptr, v);
        descriptions.pushFront(upper);
        neighbours::protectDescriptionRange(upper, true, v, true);
    }
    removePartition(p);
}

// Makes lo through hi a range of its own with the given volatility and descriptor, displacing
// whatever descriptions and partitions overlapped it. It ends with one description for the range,
// possibly merged with the one added just before, or with a partition when a pool is supplied.
void SubjectCodeManager::invalidateRange(uint32_t lo, uint32_t hi, bool writable,
                                         bool pageAligned, const LibraryDescriptor* descriptor,
                                         TaggedMemoryPool* pool)
{
    if (!pageAligned) {
        lo &= ~kPageOffsetBits;
        hi |= kPageOffsetBits;
    }
    PartitionDescription* result = nullptr;
    PartitionDescription* upper = nullptr;
    PartitionDescription* lower = nullptr;
    bool insideDescription = false;
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        if (!d->overlaps(lo, hi)) {
            continue;
        }
        // Overlaps are sorted by which ends stick out. For a range of 0x4000-0x7FFF, 0x5000-0x5FFF
        // is removed, 0x6000-0x9FFF is remembered as upper and 0x2000-0x4FFF as lower. What
        // remains covers the whole range and ends the walk.
        if (d->low > lo && d->high < hi) {
            removePartitionDescription(d);
        } else if (d->low > lo) {
            upper = d;
        } else if (d->high < hi) {
            lower = d;
        } else {
            // An exact match is updated in place, so it keeps its position in the list and needs
            // no trimming or new description.
            if (d->low == lo && d->high == hi) {
                LibraryDescriptor::release(d->descriptor);
                d->descriptor = LibraryDescriptor::copyOf(descriptor, 1);
                d->volatileFlag = writable ? 1 : 0;
                result = d;
            } else {
                trimDescription(lo, hi, d);
                trimDescription(lo, hi, upper);
                insideDescription = true;
            }
            break;
        }
    }
    if (result == nullptr) {
        // When one description enclosed the range, the active list is not searched. This relies on
        // an address being either described or active, not both.
        if (!insideDescription) {
            trimDescription(lo, hi, lower);
            trimDescription(lo, hi, upper);
            Partition* lowerPartition = nullptr;
            Partition* upperPartition = nullptr;
            for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
                if (!(p->low <= hi && p->high >= lo)) {
                    continue;
                }
                if (p->low > lo && p->high < hi) {
                    // Execution counts are invalidated only for the part shared with the range,
                    // which is why each branch passes different bounds.
                    neighbours::invalidateExecutionCounts(p->low, p->high);
                    removePartition(p);
                } else if (p->low > lo) {
                    neighbours::invalidateExecutionCounts(p->low, hi);
                    upperPartition = p;
                } else if (p->high >= hi) {
                    neighbours::invalidateExecutionCounts(lo, hi);
                    lowerPartition = p;
                    // This partition spans the whole range, so no other disjoint partition can
                    // overlap it.
                    break;
                } else {
                    neighbours::invalidateExecutionCounts(lo, p->high);
                    lowerPartition = p;
                }
            }
            trimPartition(lo, hi, lowerPartition);
            trimPartition(lo, hi, upperPartition);
        }
        // A range that directly follows the last added one with the same effective volatility
        // extends it: 0x1000-0x1FFF followed by 0x2000-0x2FFF becomes 0x1000-0x2FFF. The
        // descriptor passed for the new range is not kept in that case.
        PartitionDescription* last = lastAddedDescription;
        if (last != nullptr && last->high + 1 == lo && last->isVolatile() ==
                                                            Partition::effectivelyVolatile(writable)) {
            last->high = hi;
            if (last->descriptor != nullptr) {
                // It no longer describes the whole mapping of its file.
                last->descriptor->cacheable = 0;
            }
            result = last;
        } else {
            result = newDescription(lo, hi, LibraryDescriptor::copyOf(descriptor, 1), writable);
            descriptions.pushBack(result);
        }
    }
    if (pool != nullptr) {
        createPartition(result, pool);
        // The description has been handed to createPartition, so it must not be remembered as the
        // one to extend next time.
        result = nullptr;
    }
    lastAddedDescription = result;
    lastDescribedDescription = nullptr;
}

// Forgets everything known about the pages touched by lo through hi. Parts of overlapping
// descriptions and partitions outside those pages survive as descriptions; the range itself gets
// none, so lookups there find nothing.
void SubjectCodeManager::discardRange(uint32_t lo, uint32_t hi)
{
    lo &= ~kPageOffsetBits;
    hi |= kPageOffsetBits;
    // An empty page-aligned range, such as lo 0x2000 with hi 0x1FFF, still has hi just below lo
    // after rounding and changes nothing.
    if (hi == lo - 1) {
        return;
    }
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        if (!d->overlaps(lo, hi)) {
            continue;
        }
        const bool v = d->isVolatile();
        if (d->low < lo) {
            PartitionDescription* lower =
                newDescription(d->low, lo - 1, LibraryDescriptor::copyOf(d->descriptor, 1), v);
            // Adding remainders during the walk is harmless: they lie entirely outside lo through
            // hi, so the overlap test skips them if the walk meets them.
            descriptions.pushFront(lower);
            loadRemainderFromCache(lower);
        }
        if (d->high > hi) {
            descriptions.pushFront(newDescription(hi + 1, d->high, nullptr, v));
        }
        removePartitionDescription(d);
    }
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        if (!(p->low <= hi && p->high >= lo)) {
            continue;
        }
        // The whole partition is about to go, so counts are invalidated over its full bounds and
        // not just over the discarded part.
        neighbours::invalidateExecutionCounts(p->low, p->high);
        const bool v = p->isVolatile();
        if (p->low < lo) {
            descriptions.pushFront(newDescription(p->low, lo - 1, nullptr, v));
        }
        if (p->high > hi) {
            descriptions.pushFront(newDescription(hi + 1, p->high, nullptr, v));
        }
        removePartition(p);
    }
    lastAddedDescription = nullptr;
    lastDescribedDescription = nullptr;
}

// Has two separate modes. With self-checking code, volatile partitions stay and move to a new
// generation, while the others are replaced by volatile descriptions. Otherwise the range is
// walked in pieces, and each covered piece ends up as a description without a partition.
void SubjectCodeManager::describeRange(uint32_t lo, uint32_t hi)
{
    neighbours::invalidateExecutionCounts(lo, hi);
    if (VOLATILE_SELF_CHECKING_CODE_SW) {
        for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
            if (!(p->low <= hi && p->high >= lo)) {
                continue;
            }
            if (p->isVolatile()) {
                p->generation += 1;
                if (SELF_CHECKING_CODE_ALLOWS_GB && threadManager != nullptr) {
                    threadManager->interruptThreadsInRegion(p);
                    sched_yield();
                }
            } else {
                // The bounds are copied first because removePartition deletes p, and the
                // replacement description must cover the same range.
                const uint32_t low = p->low;
                const uint32_t high = p->high;
                removePartition(p);
                descriptions.pushBack(newDescription(low, high, nullptr, true));
            }
        }
        if (SELF_CHECKING_CODE_ALLOWS_GB) {
            codeChangedFlag = 0;
        }
        return;
    }
    // Without self-checking: piece by piece, the range keeps its volatility and loses its
    // library descriptors.
    if (lastDescribedDescription != nullptr && lastDescribedDescription->low <= lo &&
        lastDescribedDescription->high == hi) {
        return;
    }
    bool havePrevious = false;
    bool previousVolatile = false;
    // The cursor is 64 bits wide so that a range ending at 0xFFFFFFFF finishes: the next start is
    // 0x100000000, where a 32-bit cursor would wrap to 0 and loop forever.
    for (uint64_t a = lo; a <= hi;) {
        const uint32_t from = static_cast<uint32_t>(a);
        // A piece runs to the end of its page, then is stretched to the end of whatever covers its
        // start, but not past hi. For 0x1800-0x5FFF with a cover ending at 0x3FFF, the first piece
        // is 0x1800-0x3FFF and the next starts at 0x4000.
        uint32_t to = (from | kPageOffsetBits) < hi ? (from | kPageOffsetBits) : hi;
        PartitionDescription* cover = findPartitionDescription(from);
        Partition* coverPartition = nullptr;
        for (Partition* p = active.begin(); p != nullptr && cover == nullptr; p = active.next()) {
            if (p->contains(from)) {
                coverPartition = p;
                break;
            }
        }
        const uint32_t coverHigh = cover != nullptr ? cover->high
                                   : coverPartition != nullptr ? coverPartition->high
                                                               : to;
        if (coverHigh > to) {
            to = coverHigh < hi ? coverHigh : hi;
        }
        const bool covered = cover != nullptr || coverPartition != nullptr;
        const bool v = cover != nullptr ? cover->isVolatile()
                       : coverPartition != nullptr ? coverPartition->isVolatile()
                                                   : false;
        // Compared before any trimming, since the removals below can take the cover away and the
        // answer is still needed when choosing whether to extend.
        const bool coverWasLastDescribed = cover != nullptr && cover == lastDescribedDescription;
        // Merging needs a covered previous piece of equal volatility, so neither a gap nor a
        // change of volatility is bridged.
        const bool mergeWithPrevious = havePrevious && previousVolatile == v;
        if (cover != nullptr && cover->low == from && cover->high == to && !mergeWithPrevious) {
            // Exactly the piece: it keeps its place and loses its descriptor.
            LibraryDescriptor::release(cover->descriptor);
            cover->descriptor = nullptr;
            lastDescribedDescription = cover;
        } else {
            for (PartitionDescription* d = descriptions.begin(); d != nullptr;
                 d = descriptions.next()) {
                if (!d->overlaps(from, to)) {
                    continue;
                }
                if (d->low >= from && d->high <= to) {
                    removePartitionDescription(d);
                } else {
                    trimDescription(from, to, d);
                }
            }
            if (!(cover != nullptr && cover->low <= from && cover->high >= to)) {
                for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
                    if (!(p->low <= to && p->high >= from)) {
                        continue;
                    }
                    if (p->low >= from && p->high <= to) {
                        removePartition(p);
                    } else {
                        trimPartition(from, to, p);
                    }
                }
            }
            if (!covered) {
                // Nothing covered this piece, so it gets no description, and the next covered
                // piece has to start a new one.
                lastDescribedDescription = nullptr;
            } else {
                PartitionDescription* last = lastDescribedDescription;
                if (last != nullptr && last->high + 1 == from &&
                    (mergeWithPrevious || coverWasLastDescribed)) {
                    last->high = to;
                    if (last->descriptor != nullptr) {
                        last->descriptor->cacheable = 0;
                    }
                } else {
                    PartitionDescription* piece = newDescription(from, to, nullptr, v);
                    descriptions.pushBack(piece);
                    lastDescribedDescription = piece;
                }
            }
        }
        havePrevious = covered;
        previousVolatile = v;
        a = static_cast<uint64_t>(to) + 1;
    }
}

// Reacts to a write at an address that may hold translated code. False means nothing was done:
// either no partition is active there, or the address already lies in the dirty range. In the
// latter case the partition's bounds have still been stored through the out pointers.
bool SubjectCodeManager::noteCodeWrite(ThreadContext*, uint32_t address, uint32_t* lowOut,
                                       uint32_t* highOut)
{
    Partition* p = findActivePartition(address);
    if (p == nullptr) {
        return false;
    }
    if (lowOut != nullptr) {
        *lowOut = p->low;
    }
    if (highOut != nullptr) {
        *highOut = p->high;
    }
    // A volatile partition whose code store has outgrown the limit is deactivated like an ordinary
    // one, which stops repeated writes from growing it further. A limit of 0 turns this test off.
    const bool tooBig = MAX_VOLATILE_BLOCKSTORE_SIZE != 0 && p->pool != nullptr &&
                        p->pool->basicBlockCodeStore != nullptr &&
                        p->pool->basicBlockCodeStore->usedSpace() >
                            static_cast<uint64_t>(MAX_VOLATILE_BLOCKSTORE_SIZE);
    if (VOLATILE_SELF_CHECKING_CODE_SW && p->isVolatile() && !tooBig) {
        // The dirty range is half-open: with 0x3000 to 0x4000, a write at 0x3FFF is already
        // covered and one at 0x4000 is not.
        if (p->dirtyLow <= address && address < p->dirtyHigh) {
            return false;
        }
        p->makeWritable();
        neighbours::forceTranslationNext(address);
        p->lastWrittenAddress = address;
        return true;
    }
    deactivatePartition(p);
    lastDescribedDescription = nullptr;
    return true;
}

// True is returned even when no partition was active at the address, because the result tells
// whether this manager can drop single partitions, not whether it dropped one.
bool SubjectCodeManager::retireCodeAt(uint32_t address)
{
    // Volatile or not, the partition goes: a volatile block checks only the bytes it read, and
    // the stale one never read the bytes that came since.
    if (Partition* p = findActivePartition(address)) {
        deactivatePartition(p);
        lastDescribedDescription = nullptr;
    }
    return true;
}

// Run before entering a block, this restores protection on the cached partition's dirty range if
// the block overlaps it. The first overlap test takes no lock, so the common case stays cheap; the
// decision is made again once both locks are held.
void SubjectCodeManager::checkBlockBeforeEntry(ThreadContext* thread, BasicBlock* block,
                                               uint32_t lo, uint32_t hi)
{
    if (!VOLATILE_SELF_CHECKING_CODE_SW) {
        return;
    }
    const uint32_t address = block->subjectAddress.get();
    // A low bound of 0 means no range was given, and the block's start address stands in for both
    // ends.
    if (lo == 0) {
        lo = hi = address;
    }
    Partition* p = thread->cachedPartition;
    if (p == nullptr || !p->isVolatile()) {
        return;
    }
    // Here hi is inclusive while dirtyHigh is exclusive. With a dirty range of 0x3000 to 0x4000, a
    // block at 0x2FF0-0x3005 overlaps and one starting at 0x4000 does not.
    if (!(lo < p->dirtyHigh && hi >= p->dirtyLow)) {
        return;
    }
    // Copied before waiting for the locks, because the block may vanish with its partition in the
    // meantime. From here on only this copy and the saved address are used.
    const uint64_t keptStateWord = block->stateWord;
    uint32_t* regionLock = &subjectRegionLock;
    // The region lock is taken before the manager's lock and released after it. Code that needs
    // both must keep this order to avoid deadlock.
    lockDroppingCachedPartition(regionLock, thread);
    acquireLock(thread);
    // Waiting for a lock can drop the thread's cached partition, so the earlier pointer is stale
    // and has to be read again, or looked up afresh when it is null.
    p = thread->cachedPartition;
    if (p == nullptr) {
        p = acquirePartition(lo);
        thread->cachedPartition = p;
    }
    // Another thread may have changed the dirty range during the wait, so the overlap is tested
    // again under the locks.
    if (p != nullptr && lo < p->dirtyHigh && hi >= p->dirtyLow) {
        p->reprotectDirtyRange();
    }
    releaseLock(thread);
    SpinLock::unlock(regionLock, thread);
    if (p == nullptr) {
        // The block's code is no longer mapped, or no longer executable: a fault for the
        // subject, raised with no translator lock held. The page-fault trap rides in the upper
        // byte, so that the fault is never taken for a store into protected code.
        constexpr int kTrapPageFault = 14;
        siginfo_t info;
        memset(&info, 0, sizeof info);
        // On Linux, where SIGSEGV is 11, this gives 0x0E00000B: the trap number in the top byte
        // and the signal in the low bits.
        info.si_signo = (kTrapPageFault << 24) | SIGSEGV;
        info.si_code = codeFetchAt(lo) == CodeFetch::kUnmapped ? SEGV_MAPERR : SEGV_ACCERR;
        info.si_addr = reinterpret_cast<void*>(static_cast<uintptr_t>(lo));
        if (exceptionMechanism != nullptr) {
            exceptionMechanism->raiseSubjectSignal(thread, &info,
                                                   SubjectExecutionState(keptStateWord, address));
        }
        return;
    }
    thread->restartIfInterrupted(address, &keptStateWord);
}
