// Finished code: unreversed regions, byte reversal for little-endian runs, cache flushing.
#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "errorManager/tamber/ErrorCatalogue.h"

void BackEnd::appendRegion(TargetAddress start, TargetAddress end)
{
    UnreversedRegion* region = static_cast<UnreversedRegion*>(regionPool_.allocate());
    region->start = start;
    region->end = end;
    region->next = nullptr;
    if (lastRegion_)
        lastRegion_->next = region;
    else
        firstRegion_ = region;
    lastRegion_ = region;
}

void BackEnd::discardRegions()
{
    while (firstRegion_) {
        UnreversedRegion* next = firstRegion_->next;
        regionPool_.release(firstRegion_);
        firstRegion_ = next;
    }
    lastRegion_ = nullptr;
}

void BackEnd::beginUnreversedRegion()
{
    appendRegion(getCurrentAddress(), 0);
}

void BackEnd::endUnreversedRegion()
{
    // The open record is replaced by a closed one with the same start.
    TargetAddress start = getCurrentAddress();
    if (lastRegion_) {
        start = lastRegion_->start;
        UnreversedRegion* previous = nullptr;
        for (UnreversedRegion* r = firstRegion_; r != lastRegion_; r = r->next)
            previous = r;
        regionPool_.release(lastRegion_);
        lastRegion_ = previous;
        if (previous)
            previous->next = nullptr;
        else
            firstRegion_ = nullptr;
    }
    appendRegion(start, getCurrentAddress());
}

void BackEnd::reverseWordsUpToMarker(TargetAddress from, TargetAddress to)
{
    // The marker ends the block's code; the fault data behind it is not code.
    for (TargetAddress p = from; p + 4 <= to; p += 4) {
        uint32_t word = loadBigEndianWord(p);
        if (word == kEndOfBlockMarker)
            return;
        *reinterpret_cast<uint32_t*>(p) = __builtin_bswap32(*reinterpret_cast<uint32_t*>(p));
    }
}

void BackEnd::reverseTargetCode(TargetAddress start, TargetAddress end)
{
    // Big-endian runs keep the words as written; the region records are used up either way.
    const bool reverse = codeGenerationLittleEndian != 0;
    TargetAddress p = start;
    while (firstRegion_) {
        UnreversedRegion* region = firstRegion_;
        firstRegion_ = region->next;
        if (!firstRegion_)
            lastRegion_ = nullptr;
        TargetAddress regionStart = region->start;
        TargetAddress regionEnd = region->end;
        regionPool_.release(region);
        if (reverse)
            reverseWordsUpToMarker(p, regionStart);
        if (regionEnd == 0) {
            reportMismatchedUnreversedRegion(HELIART_REPORT_STATE());
            return;
        }
        p = regionEnd;
    }
    if (reverse)
        reverseWordsUpToMarker(p, end);
}

CacheLineSpan BackEnd::cacheLinesOf(TargetAddress start, uint64_t length)
{
    if (length == 0)
        return CacheLineSpan{start & ~TargetAddress(kCacheLineBytes - 1), 0};
    TargetAddress first = start & ~TargetAddress(kCacheLineBytes - 1);
    TargetAddress last = (start + length + kCacheLineBytes - 1) & ~TargetAddress(kCacheLineBytes - 1);
    return CacheLineSpan{first, (last - first) / kCacheLineBytes};
}

void BackEnd::flushTargetCode(TargetAddress start, uint64_t length)
{
    CacheLineSpan span = cacheLinesOf(start, length);
    if (span.count == 0)
        return;
#if defined(__powerpc__) || defined(__powerpc64__)
    for (uint64_t i = 0; i < span.count; ++i)
        __asm__ volatile("dcbf 0,%0" : : "r"(span.first + i * kCacheLineBytes) : "memory");
    __asm__ volatile("sync" : : : "memory");
    for (uint64_t i = 0; i < span.count; ++i)
        __asm__ volatile("icbi 0,%0" : : "r"(span.first + i * kCacheLineBytes) : "memory");
    __asm__ volatile("isync" : : : "memory");
#else
    __builtin___clear_cache(reinterpret_cast<char*>(span.first),
                            reinterpret_cast<char*>(span.first + span.count * kCacheLineBytes));
#endif
}
