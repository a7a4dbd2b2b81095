// Locked operations on operands that straddle a reservation word. Subject memory is
// little-endian: operand byte i lies at host address + i, and in the big-endian doubleword at
// host & ~7 it is byte (host & 7) + i counted from the most significant end.
#include "codeGenerator/Sx86-Tppc/LockedCallOut.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "utility/SpinLock.h"
#include "utility/SplitOperandStore.h"

namespace {

// The zero in the RA field of ldarx reads as the value 0, not as r0, so the effective address is
// host itself. It has to be 8-byte aligned, which the caller ensures by clearing the low three
// bits.
uint64_t loadReserveDoubleword(uint64_t host)
{
    uint64_t v;
    __asm__ volatile("ldarx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return v;
}

// stdcx. reports success in the EQ bit of CR0. mfcr puts CR0 in the top four bits of the word as
// LT, GT, EQ, SO, so EQ is bit 29 counted from the low end.
bool storeConditionalDoubleword(uint64_t host, uint64_t v)
{
    uint32_t cr;
    __asm__ volatile("stdcx. %1,0,%2\n\tmfcr %0" : "=r"(cr) : "r"(v), "r"(host) : "cr0", "memory");
    return ((cr >> 29) & 1) != 0;
}

void fullBarrier() { __asm__ volatile("sync" ::: "memory"); }

// Hands the two reservation primitives to splitOperandStore::store as an object.
struct Reservations {
    uint64_t loadReserve(uint64_t host) { return loadReserveDoubleword(host); }
    bool storeConditional(uint64_t host, uint64_t v) { return storeConditionalDoubleword(host, v); }
};

// Four bytes are handled apart because shifting a 32-bit one by 32 is undefined; two bytes give (1
// << 16) - 1 = 0xFFFF.
uint32_t widthMask(uint32_t bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

// Collects the operand in subject order: with first = 3 and bytes = 2 the shifts are 32 and 24, so
// lane 3 becomes bits 0-7 of the result and lane 4 bits 8-15.
uint32_t extractLanes(uint64_t dw, uint32_t first, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v |= uint32_t((dw >> (56 - 8 * (first + i))) & 0xFF) << (8 * i);
    return v;
}

// The inverse of extractLanes: lanes outside the operand keep the values the reservation read, so
// neighbouring bytes go back unchanged.
uint64_t insertLanes(uint64_t dw, uint32_t first, uint32_t bytes, uint32_t v)
{
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t shift = 56 - 8 * (first + i);
        dw = (dw & ~(uint64_t(0xFF) << shift)) | (uint64_t((v >> (8 * i)) & 0xFF) << shift);
    }
    return dw;
}

ThreadContext* lockOwner(ThreadContext* t)
{
    return interpreterHooks.lockOwnerOf ? interpreterHooks.lockOwnerOf(t) : t;
}

} // namespace

// The result is not cut to the operand's width: ~old of a 16-bit value has its upper half set, so
// callers mask it. A compare-exchange that does not match yields old, and the operand is then
// written back with its own value. The arithmetic family leaves the first switch and is decided by
// op.
uint32_t lockedOperationResult(uint32_t family, uint32_t op, uint32_t old, uint32_t value, uint32_t comparand)
{
    using namespace lockedSequence;
    switch (family) {
    case kCallOutExchange: return value;
    case kCallOutCompareExchange: return old == comparand ? value : old;
    case kCallOutBitSet: return old | value;
    case kCallOutBitReset: return old & ~value;
    case kCallOutBitComplement: return old ^ value;
    default: break;
    }
    switch (op) {
    case BackEnd::kAtomicNot: return ~old;
    case BackEnd::kAtomicNegate: return 0u - old;
    case BackEnd::kAtomicAdd: return old + value;
    case BackEnd::kAtomicSubtract: return old - value;
    case BackEnd::kAtomicAnd: return old & value;
    case BackEnd::kAtomicOr: return old | value;
    default: return old ^ value;
    }
}

extern "C" void lockedOperationCallOut(ThreadContext* t, uint64_t address, uint64_t base, uint64_t value,
                                       uint64_t comparand, uint64_t kind, uint32_t* old)
{
    // For example, kind 0x20100 is family 2 (compare-exchange), sizeType 1 (two bytes) and
    // operation 0.
    const uint32_t family = uint32_t(kind >> 16) & 0xFF, sizeType = uint32_t(kind >> 8) & 0xFF;
    const uint32_t op = uint32_t(kind) & 0xFF;
    const uint32_t bytes = 1u << sizeType, mask = widthMask(bytes);
    // The subject address is cut to 32 bits before the base is added, so a set upper word cannot
    // move the access.
    const uint64_t host = base + uint32_t(address);
    const uint32_t v = uint32_t(value) & mask, c = uint32_t(comparand) & mask;
    const uint32_t first = uint32_t(host & 7);
    // A 4-byte operand at offset 3 ends at 7 and fits; at offset 5 it would end at 9 and takes the
    // locked path below.
    if (first + bytes <= 8) {
        const uint64_t dwAddress = host & ~uint64_t(7);
        fullBarrier();
        uint64_t dw;
        uint32_t was;
        // A lost reservation starts again from the load, so the result is computed from the value
        // that the successful store replaces.
        do {
            dw = loadReserveDoubleword(dwAddress);
            was = extractLanes(dw, first, bytes);
            dw = insertLanes(dw, first, bytes, lockedOperationResult(family, op, was, v, c) & mask);
        } while (!storeConditionalDoubleword(dwAddress, dw));
        fullBarrier();
        *old = was;
        return;
    }
    // Past the doubleword no reservation covers the operand: the interpreter's lock makes it
    // indivisible against the interpreter's own fallbacks for such operands, and the store
    // keeps any plain store other threads made since the read (SplitOperandStore).
    ThreadContext* owner = lockOwner(t);
    SpinLock::lock(&interpreterLock, owner);
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(host);
    const uint64_t dwAddress = host & ~uint64_t(7);
    Reservations reservations;
    uint32_t was, now;
    // When the store returns false, the operand is read and the result computed afresh, since both
    // was and now may be stale.
    do {
        fullBarrier();
        was = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            was |= uint32_t(p[i]) << (8 * i);
        now = lockedOperationResult(family, op, was, v, c) & mask;
    } while (!splitOperandStore::store(reservations, dwAddress, dwAddress + 8, first, bytes, was, now));
    fullBarrier();
    SpinLock::unlock(&interpreterLock, owner);
    *old = was;
}
