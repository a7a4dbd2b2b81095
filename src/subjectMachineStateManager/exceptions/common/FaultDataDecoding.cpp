// Decoding of the fault data behind a block's code.
#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataFormat.h"

#include <string.h>
#include <unistd.h>

using namespace faultData;

namespace {

uint64_t readBigEndian(const uint8_t* p, unsigned bytes)
{
    uint64_t value = 0;
    for (unsigned k = 0; k < bytes; ++k)
        value = value << 8 | p[k];
    return value;
}

uint32_t wordAt(uint64_t address)
{
    return uint32_t(readBigEndian(reinterpret_cast<const uint8_t*>(address), 4));
}

uint64_t alignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

// Past the end-of-code word the trailer may be missing, and the next word may lie on a page
// that is not mapped at all.
bool readableTrailerWord(uint64_t endOfCode, uint64_t address)
{
    const uint64_t pageMask = ~(uint64_t(getpagesize()) - 1);
    if ((endOfCode & pageMask) == (address & pageMask))
        return true;
    return isHostWordReadable(reinterpret_cast<const void*>(address));
}

// Reads one record header; returns its length. t carries the changed flag in bit 0.
unsigned readHeader(const uint8_t* p, uint64_t* t, uint32_t* s)
{
    unsigned form;
    if ((p[0] & 3) != 3)
        form = p[0] & 3;
    else if ((p[0] & 15) == 11)
        form = 3;
    else {
        *t = readBigEndian(p + 1, 8);
        *s = uint32_t(readBigEndian(p + 9, 4));
        return kLongHeaderBytes;
    }
    const HeaderForm& f = kHeaderForms[form];
    uint64_t x = 0;
    for (unsigned k = 0; k < f.bytes; ++k)
        x |= uint64_t(p[k]) << (8 * k);
    *t = x >> f.tShift & ((uint64_t(1) << f.tBits) - 1);
    *s = uint32_t(x >> (f.tShift + f.tBits) & ((uint64_t(1) << f.sBits) - 1));
    return f.bytes;
}

// Reads the changed-bit list; returns its length and the mask of bits that flip.
unsigned readChangedBits(const uint8_t* p, uint64_t* flipped)
{
    auto field = [p](unsigned k) {
        unsigned bit = 6 * k;
        unsigned pair = p[bit / 8] | (bit % 8 > 2 ? unsigned(p[bit / 8 + 1]) << 8 : 0);
        return (pair >> (bit % 8)) & 63;
    };
    const unsigned count = field(0);
    *flipped = count == kAllBitsFlip ? ~uint64_t(0) : 0;
    for (unsigned k = 1; k <= count; ++k)
        *flipped |= uint64_t(1) << field(k);
    return (6 * count + 13) / 8;
}

// The bytes of one lazy-definition entry after its kind byte, or 0 for a kind not written here.
unsigned entryFieldBytes(uint8_t kind)
{
    switch (kind) {
    case 1: return 6;
    case 2: return 3;
    case 3: return 4;
    default: return 0;
    }
}

} // namespace

const uint8_t* FaultDataDecoding::findMarker(uint64_t address)
{
    // A block's code never spans code regions, so its end word lies within the largest region
    // of the code store; an address in no block, or a block whose end word was overwritten,
    // must not walk on into whatever memory follows.
    uint64_t p = alignUp(address, 4);
    const uint64_t scanEnd = p + kMaxBlockCodeBytes;
    const uint64_t pageMask = ~(uint64_t(getpagesize()) - 1);
    while (wordAt(p) != kEndOfCode) {
        p += 4;
        if (p >= scanEnd)
            return nullptr;
        if ((p & ~pageMask) == 0 && !isHostWordReadable(reinterpret_cast<const void*>(p)))
            return nullptr;
    }
    const uint64_t endOfCode = p;
    p += 4;
    if (!readableTrailerWord(endOfCode, p))
        return nullptr;
    if (wordAt(p) == kPlainRegionMarker) {
        p += 12;
    } else if (wordAt(p) == kGroupRegionMarker) {
        if (!readableTrailerWord(endOfCode, p + 4))
            return nullptr;
        const uint32_t members = wordAt(p + 4);
        p = alignUp(p + 8, 8) + uint64_t(members) * kRegionMemberEntryBytes;
    }
    if (!readableTrailerWord(endOfCode, p))
        return nullptr;
    const uint32_t marker = wordAt(p);
    if (marker != kLazyGroupsMarker && marker != kNoLazyGroupsMarker)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(p);
}

void FaultDataDecoding::decodeBlock(uint64_t address, FaultMapCache* cache)
{
    const uint8_t* marker = findMarker(address);
    if (marker == nullptr) {
        cache->count = 0;
        cache->hasLazyDefinitions = 0;
        return;
    }
    const BasicBlock* block = reinterpret_cast<const BasicBlock*>(readBigEndian(marker + 4, 8));
    const uint64_t codeStart = readBigEndian(marker + 12, 8);
    const SubjectExecutionState blockState(block);
    const FaultMapCache::Entry& first = cache->entries[0];
    if (cache->count >= 1 && first.subjectAddress == blockState.subjectAddress() &&
        first.targetAddress == codeStart && first.stateWord == blockState.stateWord)
        return;

    cache->codeStart = codeStart;
    cache->count = 0;
    cache->hasLazyDefinitions = readBigEndian(marker, 4) == kLazyGroupsMarker;
    FaultMapCache::Entry current = {blockState.subjectAddress(), codeStart, blockState.stateWord};
    const uint8_t* p = marker + 20;
    while (readBigEndian(p, 4) != kTerminator) {
        uint64_t t;
        uint32_t s;
        p += readHeader(p, &t, &s);
        current.targetAddress += t & ~uint64_t(1);
        current.subjectAddress += s;
        if (t & 1) {
            uint64_t flipped;
            p += readChangedBits(p, &flipped);
            current.stateWord ^= flipped;
        }
        if (cache->count == FaultMapCache::kCapacity)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "FaultMapCache OverFlow: %d!\n",
                                             int(cache->count + 1));
        cache->entries[cache->count++] = current;
    }
    cache->terminator = p;
}

int FaultDataDecoding::findEntry(const FaultMapCache& cache, uint64_t targetAddress)
{
    if (cache.count == 0)
        return -1;
    // The entry and the first fault site may share the code start: the site's state holds.
    if (cache.entries[0].targetAddress == targetAddress)
        return cache.count >= 2 && cache.entries[1].targetAddress == targetAddress ? 1 : 0;
    for (unsigned k = 1; k < cache.count; ++k)
        if (cache.entries[k].targetAddress == targetAddress)
            return int(k);
    return -1;
}

void FaultDataDecoding::rectifyGroup(const FaultMapCache& cache, unsigned index,
                                     SubjectExecutionState& state, ThreadContext* thread,
                                     ExceptionState* context)
{
    const uint8_t* p = cache.terminator + 4;
    for (unsigned group = 0; group < index; ++p) {
        if (*p == kEndOfGroup) {
            ++group;
            continue;
        }
        unsigned fields = entryFieldBytes(*p);
        if (fields == 0)
            return; // not data this system wrote
        p += fields;
    }
    for (; *p != kEndOfGroup; p += 1 + entryFieldBytes(*p)) {
        const unsigned fields = entryFieldBytes(*p);
        if (fields == 0)
            return;
        const int reg = int(readBigEndian(p + 1, 2));
        const uint64_t value = readBigEndian(p + 3, fields - 2);
        state.rectifyLazyDefinitions(context, thread, reg, value, RegMapState(*p));
    }
}
