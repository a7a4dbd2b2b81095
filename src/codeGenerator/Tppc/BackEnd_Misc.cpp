// Finished code: unreversed regions, byte reversal for little-endian runs, cache flushing.
#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "codeGenerator/Tppc/PpcInstructions.h"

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

// ---- Linking exit sites of committed code ----

TargetAddress (*BackEnd::farBranchStubForSite)(TargetAddress site) = nullptr;

namespace {

// Generated code runs in the byte order the process was switched to; its words are written
// big-endian and reversed for a little-endian run.
uint32_t wordInRunOrder(uint32_t word)
{
    return codeGenerationLittleEndian != 0 ? __builtin_bswap32(word) : word;
}

} // namespace

void BackEnd::farBranchStubWords(TargetAddress stub, uint32_t words[9])
{
    typedef PpcInstructions P;
    const Gpr r3(3), r5(5), r6(6);
    const uint32_t s3 = uint32_t(stub >> 48) & 0xFFFF, s2 = uint32_t(stub >> 32) & 0xFFFF;
    const uint32_t s1 = uint32_t(stub >> 16) & 0xFFFF, s0 = uint32_t(stub) & 0xFFFF;
    words[0] = P::lis(r5, int32_t(int16_t(s1)));
    words[1] = P::lis(r6, int32_t(int16_t(s3)));
    words[2] = P::ori(r5, r5, s0);
    words[3] = P::ori(r6, r6, s2);
    words[4] = P::rldimi(r5, r6, 32, 0);
    words[5] = P::ld(r3, -16, r5);
    words[6] = P::ld(r5, 0, r5);
    words[7] = P::mtctr(r5);
    words[8] = P::bctr();
}

bool BackEnd::plantDirectBranchAt(TargetAddress site, TargetAddress target)
{
    const int64_t distance = int64_t(target - site);
    if (!PpcInstructions::fitsBranch(distance))
        return false;
    // One aligned store: a thread running the site sees the old word or the new one.
    const uint32_t word = PpcInstructions::b(int32_t(distance));
    __atomic_store_n(reinterpret_cast<uint32_t*>(site),
                     wordInRunOrder(word), __ATOMIC_RELEASE);
    flushTargetCode(site, 4);
    return true;
}

void BackEnd::plantAbsoluteBranch(TargetAddress site, TargetAddress stub, TargetAddress target)
{
    // No stub area (0) is as invalid as an odd one: the stub would be written at page 0.
    if (stub == 0 || (stub & 1) != 0)
        reportInvalidCodePath(HELIART_REPORT_STATE());
    constexpr uint32_t kStubWords = 9;
    const TargetAddress code = stub + 8;
    StubCodeBuffer buffer(code, stub + 56);
    uint32_t words[kStubWords];
    farBranchStubWords(stub, words);
    for (uint32_t word : words)
        buffer.emit(word);
    if (!buffer.ok())
        reportInvalidCodePath(HELIART_REPORT_STATE());
    // The stub's ld reads the target in the order the code runs in.
    const uint64_t runOrderTarget =
        codeGenerationLittleEndian != 0 ? __builtin_bswap64(target) : target;
    *reinterpret_cast<uint64_t*>(stub) = runOrderTarget;
    flushTargetCode(stub, 8);
    if (codeGenerationLittleEndian != 0)
        for (TargetAddress p = code; p < code + 4 * kStubWords; p += 4)
            *reinterpret_cast<uint32_t*>(p) = __builtin_bswap32(*reinterpret_cast<uint32_t*>(p));
    flushTargetCode(code, 4 * kStubWords);
    if (!plantDirectBranchAt(site, code))
        reportInvalidCodePath(HELIART_REPORT_STATE());
}

void BackEnd::linkBranchSite(TargetAddress site, TargetAddress target)
{
    if (plantDirectBranchAt(site, target))
        return;
    // A plain block reserves no stub; nothing relinks a site in one.
    const TargetAddress stub = farBranchStubForSite ? farBranchStubForSite(site) : 0;
    if (stub == 0)
        reportInvalidCodePath(HELIART_REPORT_STATE());
    plantAbsoluteBranch(site, stub, target);
}
