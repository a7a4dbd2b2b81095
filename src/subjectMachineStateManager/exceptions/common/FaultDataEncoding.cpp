// The compact form of fault-site records and lazy-definition entries.
#include "subjectMachineStateManager/exceptions/common/FaultDataEncoding.h"

#include "subjectMachineStateManager/exceptions/common/FaultDataFormat.h"

using namespace faultData;

namespace {

// The forms run from shortest to longest, so the first that holds both fields wins. With t = 9 and
// s = 1 the one-byte form fits: 0 | 9 << 2 | 1 << 6 gives 0x64.
void putHeader(ByteStream& out, uint64_t t, uint32_t s)
{
    const unsigned tBits = bitLength(t);
    const unsigned sBits = bitLength(s);
    for (unsigned form = 0; form < sizeof kHeaderForms / sizeof kHeaderForms[0]; ++form) {
        const HeaderForm& f = kHeaderForms[form];
        if (tBits > f.tBits || sBits > f.sBits)
            continue;
        // Tags 0, 1 and 2 in bits 0-1; the 5-byte form has 11 in bits 0-3.
        uint64_t tag = form < 3 ? form : 11;
        uint64_t x = tag | t << f.tShift | uint64_t(s) << (f.tShift + f.tBits);
        for (unsigned k = 0; k < f.bytes; ++k)
            out.put8(uint8_t(x >> (8 * k)));
        return;
    }
    // A small step backwards wraps to a huge delta and lands here. Byte 15 differs from tag 11 in
    // bit 2, which is how readHeader tells them apart.
    out.put8(kLongHeaderByte);
    out.put64(t);
    out.put32(s);
}

// Six-bit fields, least significant bit first: the count, then the bit numbers ascending.
void putChangedBits(ByteStream& out, uint64_t flipped)
{
    uint8_t fields[65];
    unsigned count = 0;
    // Count 0 is free to mean all 64 bits, since putRecord calls this only when something flips.
    if (flipped != ~uint64_t(0))
        for (unsigned bit = 0; bit < 64; ++bit)
            if (flipped >> bit & 1)
                fields[1 + count++] = uint8_t(bit);
    fields[0] = uint8_t(count); // kAllBitsFlip when every bit flips
    uint32_t pending = 0;
    unsigned pendingBits = 0;
    // Flipped bits 3 and 10 give the fields 2, 3, 10 and the bytes C2 A0 00, the last holding the
    // two leftover bits.
    for (unsigned k = 0; k <= count; ++k) {
        pending |= uint32_t(fields[k]) << pendingBits;
        pendingBits += 6;
        for (; pendingBits >= 8; pendingBits -= 8, pending >>= 8)
            out.put8(uint8_t(pending));
    }
    if (pendingBits > 0)
        out.put8(uint8_t(pending));
}

} // namespace

void FaultDataEncoding::putRecord(ByteStream& out, const FaultSiteRecord& previous,
                                  const FaultSiteRecord& record)
{
    const uint64_t codeDelta = record.targetAddress - previous.targetAddress;
    const uint32_t subjectDelta = uint32_t(record.subjectWord >> 32) -
                                  uint32_t(previous.subjectWord >> 32);
    const uint64_t flipped = record.stateWord ^ previous.stateWord;
    // The flag needs an even code delta: decodeBlock clears bit 0 before adding.
    putHeader(out, codeDelta | (flipped != 0 ? 1 : 0), subjectDelta);
    if (flipped != 0)
        putChangedBits(out, flipped);
}

void FaultDataEncoding::putLazyEntry(ByteStream& out, const LazyDefinitionEntry& entry)
{
    if (entry.endOfGroup) {
        out.put8(kEndOfGroup);
        return;
    }
    out.put8(uint8_t(entry.kind));
    out.put16(uint16_t(entry.reg));
    // Register and value take 6, 3 or 4 bytes for kinds 1, 2 and 3; entryFieldBytes must agree,
    // because rectifyGroup skips earlier groups by those lengths.
    switch (entry.kind) {
    case 1: out.put32(entry.value); break;
    case 2: out.put8(uint8_t(entry.value)); break;
    default: out.put16(uint16_t(entry.value)); break;
    }
}
