// Indivisible read-modify-write and bit tests on subject memory. Subject memory is
// little-endian and the host big-endian: each operation reserves the host word that holds the
// operand, converts its lane inside the reservation loop and stores the other bytes as loaded.
// The host word at w holds the subject bytes w..w+3 from its most significant byte down.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/DoublewordLanes.h"
#include "interpreter/Sx86/HostReservation.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

namespace {

// Reducing n modulo 32 lets callers pass 32, as the 16-bit path does for lane 0 and the 8-bit path
// for lane 3. A count of 0 returns v at once because v >> 32 is undefined in C++.
inline uint32_t rotateLeft(uint32_t v, unsigned n)
{
    n &= 31;
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

// The full width is a case of its own since 1u << 32 is undefined; a width of 16 gives 0xFFFF.
inline uint32_t widthMask(unsigned width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// CHECK_OPERATION rejects whatever is numbered above this, so an operation added after XOR needs
// this bound raised as well as a case in performArithOperation.
constexpr uint32_t kLastOperation = X86_ATOMIC_XOR;

} // namespace

// Callers pass a unit already rounded down to its size, 4 or 8 bytes, so the recorded access is
// the whole reserved unit and not just the operand. Outside mode 3 the subject address serves as
// the host address; in mode 3 the range of its page selects where the unit is mapped.
uint64_t X86Interpreter::reservationAddress(SubjectAddress unit, uint32_t size)
{
    // Recorded first: a mode-3 fault here promotes the pages of this access, not an older one.
    lastAccessAddress = unit;
    lastAccessSize = size;
    if (memoryConsistencyMode != 3)
        return unit;
    SubjectAddress page = SubjectAddress(unit & MultiRangePosixMemoryMapper::hostPageMask());
    uint32_t range = MultiRangePosixMemoryMapper::getPageRange(page) & 0xFF;
    return MultiRangePosixMemoryMapper::hostAddressIn(range, unit);
}

// Works on values in subject order at the full 32 bits. Carries and borrows only move upward, so
// the low bits are right for a narrower operand whatever lies above them, and the narrow callers
// mask the result: 0xFF + 1 gives 0x100, which an 8-bit caller cuts to 0. NOT and NEG ignore b.
uint32_t X86Interpreter::performArithOperation(uint32_t a, uint32_t b, X86AtomicOperation op)
{
    switch (op) {
    case X86_ATOMIC_NOT: return ~a;
    case X86_ATOMIC_NEG: return 0u - a;
    case X86_ATOMIC_ADD: return a + b;
    case X86_ATOMIC_SUB: return a - b;
    case X86_ATOMIC_AND: return a & b;
    case X86_ATOMIC_OR: return a | b;
    case X86_ATOMIC_XOR: return a ^ b;
    }
    ErrorReporterTamber::reportError(
        SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s\tUnimplemented operation(%d)\n",
        "u32int X86Interpreter::performArithOperation(u32int, u32int, X86AtomicOperation)",
        int(op));
    return 0;
}

uint32_t X86Interpreter::performAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                                uint32_t* old, uint32_t value)
{
    // A read-modify-write is checked as a write, before any reservation is made.
    if (accessChecked())
        checkAccess(addr, operands[0].size / 8, true);
    switch (operands[0].size) {
    case 8:
        return perform8BitAtomicOperation(op, addr, old, value);
    case 16:
        // Two bytes at offset 0, 1 or 2 lie within one aligned word; at offset 3 the second byte
        // belongs to the next word, so the operand goes on to the doubleword or locked path below.
        if ((addr & 3) != 3)
            return perform16BitAtomicOperation(op, addr, old, value);
        break;
    case 32:
        if ((addr & 3) == 0)
            return perform32BitAtomicOperation(op, addr, old, value);
        break;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\tUnimplemented case for X86SizeType: %d at origPC(0x%x)\n",
            "u32int X86Interpreter::performAtomicOperation(X86AtomicOperation, SubjectAddress, "
            "u32int*, u32int)",
            int(operands[0].size), origPC);
        return 0;
    }
    // Off its word: the doubleword's reservation when it holds the operand (indivisible for
    // other processes too), else the lock, which only this process's threads respect.
    if (doublewordLanes::fits(addr, operands[0].size))
        return performDoublewordAtomicOperation(op, addr, old, value);
    return performLockedOperation(op, addr, old, value);
}

// Must stand ahead of the reservation loop: performArithOperation yields 0 for an unknown
// operation, and the loop would store that. The return leaves the function that uses the macro,
// with memory and *old untouched.
#define CHECK_OPERATION(signature)                                                             \
    if (op > kLastOperation) {                                                                 \
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,                   \
                                         "%s\tUnimplemented operation(%d) at origPC(0x%x)\n",  \
                                         signature, int(op), origPC);                          \
        return 0;                                                                              \
    }

uint32_t X86Interpreter::perform32BitAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                                     uint32_t* old, uint32_t value)
{
    CHECK_OPERATION("u32int X86Interpreter::perform32BitAtomicOperation(X86AtomicOperation, "
                    "SubjectAddress, u32int*, u32int)");
    uint64_t host = reservationAddress(addr, 4);
    // Subject bytes 01 00 00 00 load as 0x01000000 and reverse to 1; adding 2 gives 3, stored as
    // 0x03000000. The word as loaded comes back, and the result is computed again from it below.
    uint32_t loaded = hostReservation::replaceWord(host, [&](uint32_t word) {
        return __builtin_bswap32(performArithOperation(__builtin_bswap32(word), value, op));
    });
    uint32_t v = __builtin_bswap32(loaded);
    // NOT changes no x86 flags, so neither value is handed back: *old stays unwritten and the
    // caller must not rely on it.
    if (op == X86_ATOMIC_NOT)
        return 0;
    *old = v;
    return performArithOperation(v, value, op);
}

// Takes operands that cross a word boundary but stay inside an aligned doubleword. A 16-bit
// operand at addr & 7 = 3 has shift 24 and covers bytes 3 and 4. The result is masked to the
// operand's width before insertion, so 0xFFFF + 1 goes in as 0.
uint32_t X86Interpreter::performDoublewordAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                                          uint32_t* old, uint32_t value)
{
    CHECK_OPERATION("u32int X86Interpreter::performDoublewordAtomicOperation(X86AtomicOperation, "
                    "SubjectAddress, u32int*, u32int)");
    const unsigned width = operands[0].size, shift = 8 * (addr & 7);
    const uint32_t mask = widthMask(width);
    uint64_t host = reservationAddress(addr & ~7u, 8);
    uint64_t loaded = hostReservation::replaceDoubleword(host, [&](uint64_t dw) {
        const uint32_t v = doublewordLanes::extract(dw, shift, width);
        return doublewordLanes::insert(dw, shift, width, performArithOperation(v, value, op) & mask);
    });
    const uint32_t v = doublewordLanes::extract(loaded, shift, width);
    if (op == X86_ATOMIC_NOT)
        return 0;
    *old = v;
    return performArithOperation(v, value, op) & mask;
}

// The operand is lane k (low byte) and k + 1 of the word at a & ~3, k at most 2: rotating the
// word left by 8k and byte-reversing it gives the operand's value in the low 16 bits.
uint32_t X86Interpreter::perform16BitAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                                     uint32_t* old, uint32_t value)
{
    CHECK_OPERATION("u32int X86Interpreter::perform16BitAtomicOperation(X86AtomicOperation, "
                    "SubjectAddress, u32int*, u32int)");
    const uint32_t mask = widthMask(operands[0].size);
    const unsigned shift = 8 * (addr & 3);
    uint64_t host = reservationAddress(addr & ~3u, 4);
    uint32_t loaded = hostReservation::replaceWord(host, [&](uint32_t word) {
        // With shift 8 and subject bytes AA 34 12 BB, the word 0xAA3412BB rotates to 0x3412BBAA
        // and reverses to 0xAABB1234. Adding 1 makes the low half 0x1235, and the way back gives
        // 0xAA3512BB: only the operand's bytes differ.
        uint32_t lanes = __builtin_bswap32(rotateLeft(word, shift));
        // The neighbours' bits may enter the arithmetic, since they sit above the operand; the
        // mask then takes them from lanes, dropping any carry into them.
        uint32_t replaced = (lanes & ~mask) | (performArithOperation(lanes, value, op) & mask);
        return rotateLeft(__builtin_bswap32(replaced), 32 - shift);
    });
    uint32_t v = __builtin_bswap32(rotateLeft(loaded, shift)) & mask;
    if (op == X86_ATOMIC_NOT)
        return 0;
    *old = v;
    return performArithOperation(v, value, op) & mask;
}

// Lane k of the word at a & ~3 comes into the low byte by a rotation left by 8k + 8 and goes
// back by one left by 24 - 8k.
uint32_t X86Interpreter::perform8BitAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                                    uint32_t* old, uint32_t value)
{
    CHECK_OPERATION("u32int X86Interpreter::perform8BitAtomicOperation(X86AtomicOperation, "
                    "SubjectAddress, u32int*, u32int)");
    const uint32_t mask = widthMask(operands[0].size) & 0xFF;
    const unsigned k = addr & 3;
    uint64_t host = reservationAddress(addr & ~3u, 4);
    uint32_t loaded = hostReservation::replaceWord(host, [&](uint32_t word) {
        // One byte needs no reversal, only moving. For k = 1 the word 0x11223344 rotates by 16 to
        // 0x33441122, with the operand 0x22 lowest; adding 1 and rotating by 16 again stores
        // 0x11233344.
        uint32_t lanes = rotateLeft(word, 8 * k + 8);
        uint32_t replaced = (lanes & ~mask) | (performArithOperation(lanes, value, op) & mask);
        return rotateLeft(replaced, 24 - 8 * k);
    });
    uint32_t v = rotateLeft(loaded, 8 * k + 8) & mask;
    if (op == X86_ATOMIC_NOT)
        return 0;
    *old = v;
    return performArithOperation(v, value, op) & mask;
}

#undef CHECK_OPERATION

// Purely bitwise, so value and mask may be in either byte order as long as both share it; the
// atomic paths use host order, decodeBitTest subject order. X86_BIT_TEST has no case here and
// yields 0, so callers must filter it out before storing the result.
uint32_t X86Interpreter::applyBitTestOperation(X86BitTestOperation op, uint32_t value,
                                               uint32_t mask)
{
    switch (op) {
    case X86_BIT_TEST_COMPLEMENT: return value ^ mask;
    case X86_BIT_TEST_RESET: return value & ~mask;
    case X86_BIT_TEST_SET: return value | mask;
    default: return 0;
    }
}

// Returns the unit as it was before the change, from which decodeBitTest takes CF. The address
// must be aligned to the operand size, and the access check is the caller's: decodeBitTest makes
// it first.
uint32_t X86Interpreter::performAtomicBitTest(X86BitTestOperation op, SubjectAddress wordAddress,
                                              uint32_t mask)
{
    if (op > X86_BIT_TEST_SET) {
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\tUnimplemented case for X86BitTestOperation: %d at origPC(0x%x)\n",
            "u32int X86Interpreter::performAtomicBitTest(X86BitTestOperation, SubjectAddress, "
            "u32int)",
            int(op), origPC);
        return 0;
    }
    // A plain test stores nothing and needs no reservation; decodeBitTest reads the unit itself in
    // that case.
    if (op == X86_BIT_TEST)
        return 0;
    switch (operands[0].size) {
    case 16:
        return perform16BitAtomicBitTestOperation(op, wordAddress, mask);
    case 32:
        return perform32BitAtomicBitTestOperation(op, wordAddress, mask);
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\tUnimplemented case for X86SizeType: %d at origPC(0x%x)\n",
            "u32int X86Interpreter::performAtomicBitTest(X86BitTestOperation, SubjectAddress, "
            "u32int)",
            int(operands[0].size), origPC);
        return 0;
    }
}

// The mask is byte-reversed once and applied to the reserved word as it is.
uint32_t X86Interpreter::perform32BitAtomicBitTestOperation(X86BitTestOperation op,
                                                            SubjectAddress wordAddress,
                                                            uint32_t mask)
{
    // Bit 9, mask 0x00000200, becomes 0x00020000, which is bit 1 of the second subject byte. The
    // loop then needs no conversion of the data.
    const uint32_t hostMask = __builtin_bswap32(mask);
    uint64_t host = reservationAddress(wordAddress, 4);
    uint32_t loaded = hostReservation::replaceWord(
        host, [&](uint32_t word) { return applyBitTestOperation(op, word, hostMask); });
    return __builtin_bswap32(loaded);
}

// A 16-bit unit at a & 3 = 2 is the upper half of the little-endian word at a & ~3.
uint32_t X86Interpreter::perform16BitAtomicBitTestOperation(X86BitTestOperation op,
                                                            SubjectAddress wordAddress,
                                                            uint32_t mask)
{
    const unsigned shift = 8 * (wordAddress & 3);
    // For the upper unit, mask 0x0001 shifts to 0x00010000 and reverses to 0x00000100, bit 0 of
    // subject byte 2. The zero bits over the other unit leave it unchanged under complement, reset
    // and set alike.
    const uint32_t hostMask = __builtin_bswap32((mask & 0xFFFF) << shift);
    uint64_t host = reservationAddress(wordAddress & ~3u, 4);
    uint32_t loaded = hostReservation::replaceWord(
        host, [&](uint32_t word) { return applyBitTestOperation(op, word, hostMask); });
    return (__builtin_bswap32(loaded) >> shift) & 0xFFFF;
}
