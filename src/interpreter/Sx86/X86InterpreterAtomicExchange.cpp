// Indivisible exchange and compare-exchange on subject memory, through the reservation of the
// host word or doubleword that holds the operand. Lane k of the word at a & ~3 (or of the
// doubleword at a & ~7) holds subject byte a; lane 0 is the most significant byte.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/DoublewordLanes.h"
#include "interpreter/Sx86/HostReservation.h"

namespace {

inline uint32_t widthMask(unsigned width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

} // namespace

uint32_t X86Interpreter::atomicExchange(SubjectAddress addr, uint32_t value)
{
    const unsigned width = operands[0].size;
    if (accessChecked())
        checkAccess(addr, width / 8, true);
    if ((width == 16 && (addr & 3) == 3) || (width == 32 && (addr & 3) != 0)) {
        // No one word holds it: the doubleword that does, or past that the lock.
        if (!doublewordLanes::fits(addr, width))
            return lockedExchange(addr, value);
        const unsigned shift = 8 * (addr & 7);
        uint64_t host = reservationAddress(addr & ~7u, 8);
        uint64_t loaded = hostReservation::replaceDoubleword(
            host, [&](uint64_t dw) { return doublewordLanes::insert(dw, shift, width, value); });
        return doublewordLanes::extract(loaded, shift, width);
    }
    if (width == 8 || width == 16) {
        const unsigned shift = 8 * (addr & 3);
        const uint32_t mask = (width == 8 ? 0xFF000000u : 0xFFFF0000u) >> shift;
        const uint32_t placed = (__builtin_bswap32(value & widthMask(width)) >> shift) & mask;
        uint64_t host = reservationAddress(addr & ~3u, 4);
        uint32_t loaded = hostReservation::replaceWord(
            host, [&](uint32_t word) { return (word & ~mask) | placed; });
        return __builtin_bswap32((loaded & mask) << shift);
    }
    const uint32_t stored = __builtin_bswap32(value);
    uint64_t host = reservationAddress(addr, 4);
    uint32_t loaded = hostReservation::replaceWord(host, [&](uint32_t) { return stored; });
    return __builtin_bswap32(loaded);
}

// The store-conditional is issued also when the values differ (with the word as loaded), so
// the access is a write in every case, as x86 makes it.
uint32_t X86Interpreter::atomicCompareExchange(SubjectAddress addr, uint32_t source)
{
    const unsigned width = operands[0].size;
    if (accessChecked())
        checkAccess(addr, width / 8, true);
    const uint32_t expected = getOperand(0, 0) & widthMask(width);
    source &= widthMask(width);
    uint32_t old;
    if (width == 32 && (addr & 3) == 0) {
        const uint32_t hostExpected = __builtin_bswap32(expected);
        const uint32_t hostSource = __builtin_bswap32(source);
        uint64_t host = reservationAddress(addr, 4);
        uint32_t loaded = hostReservation::replaceWord(host, [&](uint32_t word) {
            return word == hostExpected ? hostSource : word;
        });
        old = __builtin_bswap32(loaded);
    } else if (8 * (addr & 7) + width <= 64) {
        const unsigned shift = 8 * (addr & 7);
        const uint64_t mask = ((~0ull) >> (64 - width)) << (64 - shift - width);
        const uint64_t placedExpected =
            ((uint64_t(__builtin_bswap32(expected)) << 32) >> shift) & mask;
        const uint64_t placedSource = ((uint64_t(__builtin_bswap32(source)) << 32) >> shift) & mask;
        uint64_t host = reservationAddress(addr & ~7u, 8);
        uint64_t loaded = hostReservation::replaceDoubleword(host, [&](uint64_t dw) {
            return (dw & mask) == placedExpected ? (dw & ~mask) | placedSource : dw;
        });
        old = __builtin_bswap32(uint32_t(((loaded & mask) << shift) >> 32));
    } else {
        // Past the doubleword: no reservation covers it, so the lock makes it indivisible.
        sigset_t saved;
        enterLockedFallback(addr, width / 8, &saved);
        old = uint32_t(updateStraddlingOperand(addr, width / 8, [&](uint64_t was) {
            return was == expected ? uint64_t(source) : was;
        }));
        leaveLockedFallback(saved);
    }
    writeResult(old, 0, false);
    writeSlot(REG_ZF, old == expected ? 1 : 0);
    return old;
}

uint32_t X86Interpreter::atomicCompareExchange64(SubjectAddress addr, uint64_t expected,
                                                 uint64_t replacement, uint64_t* old)
{
    if (accessChecked())
        checkAccess(addr, 8, true);
    if ((addr & 7) != 0) { // a doubleword reservation needs an aligned doubleword
        sigset_t saved;
        enterLockedFallback(addr, 8, &saved);
        uint32_t equal = lockedCompareExchange64(addr, expected, replacement, old);
        leaveLockedFallback(saved);
        return equal;
    }
    const uint64_t hostExpected = __builtin_bswap64(expected);
    const uint64_t hostReplacement = __builtin_bswap64(replacement);
    uint64_t host = reservationAddress(addr, 8);
    uint64_t loaded = hostReservation::replaceDoubleword(host, [&](uint64_t dw) {
        return dw == hostExpected ? hostReplacement : dw;
    });
    *old = __builtin_bswap64(loaded);
    return loaded == hostExpected ? 1 : 0;
}

uint32_t X86Interpreter::lockedExchange(SubjectAddress addr, uint32_t value)
{
    sigset_t saved;
    enterLockedFallback(addr, operands[0].size / 8, &saved);
    const uint64_t mask = operands[0].size == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t old = uint32_t(updateStraddlingOperand(
        addr, operands[0].size / 8, [&](uint64_t) { return uint64_t(value) & mask; }));
    leaveLockedFallback(saved);
    return old;
}
