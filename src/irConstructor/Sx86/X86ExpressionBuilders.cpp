// The double shifts, rotates and bit scans as IR, for the shift and bit operations.
#include "irConstructor/Sx86/X86IRConstructor.h"

#include "irConstructor/common/GenericExpressionInterface.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }
Expression* C(uint32_t v) { return B().makeConstant(v); }
Expression* shl(Expression* x, Expression* n) { return B().makeShiftLeft(kPlainBits, x, n); }
// The shift is unsigned, so zeros come in from the top. The double shifts and rotates OR other
// bits into that space and would be corrupted by copies of the sign.
Expression* shr(Expression* x, Expression* n) { return B().makeShiftRight(kUnsigned, x, n); }
Expression* orE(Expression* x, Expression* y) { return B().makeOr(kPlainBits, x, y); }
Expression* sub(Expression* x, Expression* y) { return B().makeSubtract(kPlainBits, x, y); }
Expression* nonZero(Expression* x) { return B().makeNotEqualImmediate(kPlainBits, x, 0); }
Expression* select(Expression* c, Expression* a, Expression* b) { return B().makeSelect(c, a, b); }

// A 16-bit double shift counts to 31 (x86 masks the count to five bits for words too); counts
// 17 to 31 are undefined on x86 and shift the 48 bits destination:source:destination, as
// qemu-i386 and the interpreter do. Both operands arrive zero-extended.
Expression* wordPair(Expression* destination, Expression* source)
{
    // Destination 0x1234 and source 0xABCD give 0xABCD1234. Stray bits above the destination's low
    // word would be ORed into the source half.
    return orE(B().makeShiftLeftImmediate(kPlainBits, source, 16), destination);
}

} // namespace

// x86 masks a double-shift count to five bits; a count of 0 changes nothing.
Expression* X86IRConstructor::buildShiftLeftDouble(Expression* destination, Expression* source,
                                                   Expression* count, unsigned size)
{
    Expression* c = B().makeAndImmediate(kPlainBits, count, 31);
    // For words, 0x1234 with source 0xABCD and count 4 gives 0x12340 | 0xA = 0x1234A, whose low
    // word 0x234A is the result; the bits above it are left in place.
    Expression* shifted = size == 16 ? orE(shl(destination, c), shr(wordPair(destination, source), sub(C(32), c)))
                                     : orE(shl(destination, c), shr(source, sub(C(size), c)));
    // A count of 0 makes the opposing shift as wide as the 32-bit value, so that arm is discarded
    // and the destination returned as it came.
    return select(nonZero(c), shifted, destination);
}

Expression* X86IRConstructor::buildShiftRightDouble(Expression* destination, Expression* source,
                                                    Expression* count, unsigned size)
{
    Expression* c = B().makeAndImmediate(kPlainBits, count, 31);
    // Up to count 16 the word result lies wholly in the shifted pair, and the second term stays
    // above bit 15. Beyond that the destination comes in again from above: 0x1234 with source
    // 0xABCD and count 20 gives 0xABC | 0x1234000, low word 0x4ABC.
    Expression* shifted = size == 16 ? orE(shr(wordPair(destination, source), c), shl(destination, sub(C(32), c)))
                                     : orE(shl(source, sub(C(size), c)), shr(destination, c));
    return select(nonZero(c), shifted, destination);
}

// The count is used as given, without the masking that the double shifts do; above size, `size -
// count` would go negative. A byte or word value must be zero-extended, or its upper bits would be
// shifted down into the result. Byte 0x81 by 1 gives 0x102 | 1 = 0x103, of which the low byte 0x03
// counts.
Expression* X86IRConstructor::buildRotateLeft(Expression* value, Expression* count, unsigned size)
{
    return orE(shl(value, count), shr(value, sub(C(size), count)));
}

Expression* X86IRConstructor::buildRotateRight(Expression* value, Expression* count, unsigned size)
{
    // Byte 0x81 by 1 gives 0x40 | 0x4080, low byte 0xC0; as in the left rotate, bits above size
    // remain.
    return orE(shr(value, count), shl(value, sub(C(size), count)));
}

// Through the carry the value has size + 1 bits, so the count works modulo size + 1.
Expression* X86IRConstructor::buildRotateCarryLeft(Expression* value, Expression* count,
                                                   Expression* carry, unsigned size)
{
    GenericExpressionInterfaceIRMkI& b = B();
    // For bytes a count of 9 is a full turn and becomes 0, and 10 becomes 1. For 32 bits the
    // divisor is 33, so masked counts pass unchanged.
    Expression* n = b.makeRemainder(kSigned, b.makeAndImmediate(kPlainBits, count, 31), C(size + 1));
    Expression* byOne = orE(shl(value, n), shl(carry, sub(n, C(1))));
    // This adds the bits that wrapped round past the carry. Byte 0x81 with carry 1 and n = 2 gives
    // 0x204 | 2 | 1 = 0x207, low byte 0x07.
    Expression* wide = orE(shr(value, sub(C(size + 1), n)), byOne);
    // At n = 1 nothing wraps past the carry, and for 32 bits the extra shift would be by 32, so
    // byOne is chosen. At n = 0 the carry's shift count would be -1, so the value is returned
    // untouched. The new carry is not computed here.
    return select(nonZero(n), select(b.makeNotEqualImmediate(kPlainBits, n, 1), wide, byOne), value);
}

Expression* X86IRConstructor::buildRotateCarryRight(Expression* value, Expression* count,
                                                    Expression* carry, unsigned size)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* n = b.makeRemainder(kSigned, b.makeAndImmediate(kPlainBits, count, 31), C(size + 1));
    // The carry lands just below the top, at bit size - n. Byte 0x81 with carry 1 and n = 2 gives
    // 0x20 | 0x40, and the wrapped bits add 0x80 for 0xE0.
    Expression* byOne = orE(shr(value, n), shl(carry, sub(C(size), n)));
    Expression* wide = orE(shl(value, sub(C(size + 1), n)), byOne);
    return select(nonZero(n), select(b.makeNotEqualImmediate(kPlainBits, n, 1), wide, byOne), value);
}

// A halving search: each step moves the highest set bit into the top half that is looked at.
Expression* X86IRConstructor::buildBitScanReverse(Expression* value, Expression* whenZero)
{
    GenericExpressionInterfaceIRMkI& b = B();
    static const uint32_t kMask[4] = {0xFFFF0000u, 0xFF000000u, 0xF0000000u, 0xC0000000u};
    static const uint32_t kShift[4] = {16, 8, 4, 2};
    Expression* x = value;
    // The index starts as if bit 31 were the highest set and drops by each shift taken. For 0x10
    // it goes 31, 15, 7, stays at 7, then 5; the bit now stands at position 30, so the final step
    // gives 4.
    Expression* index = C(31);
    for (int i = 0; i < 4; ++i) {
        Expression* empty = b.makeEqualImmediate(kPlainBits, b.makeAndImmediate(kPlainBits, x, kMask[i]), 0);
        x = select(empty, b.makeShiftLeftImmediate(kPlainBits, x, kShift[i]), x);
        index = select(empty, b.makeAddImmediate(kPlainBits, index, uint32_t(-int32_t(kShift[i]))), index);
    }
    // After the four steps a non-zero value has its highest set bit at 31 or 30. Both are clear
    // just when the input was zero, which is how whenZero gets chosen without a separate test.
    Expression* top = b.makeShiftRightImmediate(kUnsigned, x, 31);
    Expression* next = b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, x, 30), 1);
    return select(top, index, select(next, b.makeAddImmediate(kPlainBits, index, 0xFFFFFFFFu), whenZero));
}

Expression* X86IRConstructor::buildBitScanForward(Expression* value, Expression* whenZero)
{
    GenericExpressionInterfaceIRMkI& b = B();
    static const uint32_t kMask[4] = {0xFFFFu, 0xFFu, 0xFu, 0x3u};
    static const uint32_t kShift[4] = {16, 8, 4, 2};
    Expression* x = value;
    // The mirror of the reverse scan: empty low halves are shifted out and their width is added.
    // For 0x20 the low byte is not empty, the low four bits are, so x becomes 2 and index 4; bit 1
    // then gives 5.
    Expression* index = C(0);
    for (int i = 0; i < 4; ++i) {
        Expression* empty = b.makeEqualImmediate(kPlainBits, b.makeAndImmediate(kPlainBits, x, kMask[i]), 0);
        x = select(empty, b.makeShiftRightImmediate(kUnsigned, x, kShift[i]), x);
        index = select(empty, b.makeAddImmediate(kPlainBits, index, kShift[i]), index);
    }
    Expression* low = b.makeAndImmediate(kPlainBits, x, 1);
    Expression* next = b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, x, 1), 1);
    return select(low, index, select(next, b.makeAddImmediate(kPlainBits, index, 1), whenZero));
}
