// Reference evaluator of IR value nodes, for differential tests of the folding rules.
#include "ReferenceEvaluator.h"

#include "irConstructor/common/FoldingHelpers.h"

using namespace folding;
using E = ExpressionType;

namespace {
// Works out the number an IR node stands for by evaluating its operands recursively, so that
// folded expressions can be checked by value instead of by shape. Results are cached per node, and
// runMemoryOperations walks a block's list in order, updating memory and fixing the values of
// loads and atomic nodes as it reaches them. Registers and starting memory must therefore be set
// before the first evaluation, as a cached value is not computed again. Unknown node types and
// zero divisors raise a flag and let the run continue, so a caller should check the flags before
// believing a result.
uint64_t lo(uint64_t v)
{
    return v & 0xFFFFFFFF;
}
// Bits above the low word are ignored and replaced by copies of bit 31: 0x80000000 becomes
// 0xFFFFFFFF80000000.
uint64_t sext(uint64_t v)
{
    return uint64_t(int64_t(int32_t(uint32_t(v))));
}
// Sizes other than 8, 16 and 64 bits count as four bytes.
unsigned accessBytes(uint32_t sizeType)
{
    return sizeType == kSize8 ? 1 : sizeType == kSize16 ? 2 : sizeType == kSize64 ? 8 : 4;
}
// Bitwise nodes are built 32-bit but a host register does them on all 64 bits: a value read
// or loaded as 64 bits (an MMX register or quadword), or shifted as one, keeps its upper half.
bool isWide(const Expression* node)
{
    switch (node->expressionType) {
    case E::RegisterRead: case E::Load: case E::ShiftLeft: case E::ShiftRight:
        return node->sizeType == kSize64;
    // The node's own size does not reveal the width, so it is looked for in the operands; one wide
    // operand is enough. Immediate forms end in the default case and count as 32-bit.
    case E::And: case E::Or: case E::Xor:
        return isWide(node->operands[0]) || isWide(node->operands[1]);
    case E::Not:
        return isWide(node->operands[0]);
    default:
        return false;
    }
}
// Replaces each byte by the number of its set bits, so 0x0103 gives 0x0102. A count is at most 8
// and cannot spill into the next byte.
uint32_t perBytePopulation(uint32_t v)
{
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
        result |= uint32_t(__builtin_popcount((v >> (8 * i)) & 0xFF)) << (8 * i);
    return result;
}
} // namespace

uint64_t ReferenceEvaluator::evaluate(Expression* node)
{
    // The cache is needed for correctness as well as speed: a load must keep the value it had at
    // its place in the program, even if a later store changes those bytes.
    auto found = memo_.find(node);
    if (found != memo_.end())
        return found->second;
    // A part of a multi-result node: the owner itself has no single value.
    if (node->expressionType == E::ResultProjection)
        return memo_[node] = resultPart(node);
    // Both operands are evaluated before the type is looked at, so a zero divisor below either
    // side of a LogicalAnd sets its flag even when the other side is 0.
    uint64_t a = node->operandCount > 0 ? evaluate(node->operands[0]) : 0;
    uint64_t b = node->operandCount > 1 ? evaluate(node->operands[1]) : 0;
    uint32_t k = node->immediates[0];
    bool isSigned = node->destinationType == kSigned;
    uint64_t r = 0;
    switch (node->expressionType) {
    case E::Constant:
        r = k;
        break;
    case E::RegisterRead:
        // A register the test did not set reads as 0. The value is not cut to 32 bits, since a
        // register may hold a quadword.
        r = registers[node->registerId];
        break;
    case E::Add:
        r = lo(a + b);
        break;
    case E::AddImm:
        r = lo(a + k);
        break;
    case E::Subtract:
        r = node->sizeType == kSize64 ? a - b : lo(a - b);
        break;
    case E::Combine64:
        // The first operand is the low word: 1 and 2 give 0x0000000200000001.
        r = (b << 32) | lo(a);
        break;
    case E::BitFieldInsert: {
        // The top z bits come from b and the rest from a. With immediates[2] at 15, z is 16 and
        // the mask 0xFFFF, which joins a's low half to b's high half. From z = 32 on the mask is
        // set to 0 directly, because shifting a 32-bit value by 32 is undefined in C++.
        uint32_t z = node->immediates[2] + 1;
        uint32_t lowMask = z >= 32 ? 0 : 0xFFFFFFFFu >> z;
        r = (lo(a) & lowMask) | (lo(b) & ~lowMask);
        break;
    }
    case E::Multiply:
        r = node->sizeType == kSize64 ? a * b : lo(a * b);
        break;
    case E::MultiplyImm:
        r = lo(a * k);
        break;
    case E::Negate:
        r = lo(0 - a);
        break;
    case E::Not:
        // Inverting a narrow value also sets its upper 32 bits, so these are cleared again to keep
        // the zero-extended form.
        r = isWide(node) ? ~a : lo(~a);
        break;
    case E::And:
        r = isWide(node) ? a & b : lo(a & b);
        break;
    case E::AndImm:
        r = lo(a & k);
        break;
    case E::Or:
        r = isWide(node) ? a | b : lo(a | b);
        break;
    case E::OrImm:
        r = lo(a | k);
        break;
    case E::Xor:
        r = isWide(node) ? a ^ b : lo(a ^ b);
        break;
    case E::XorImm:
        r = lo(a ^ k);
        break;
    case E::ShiftLeft:
        // Seven bits of the count are used, so 64 to 127 shift everything out while 128 acts as 0.
        // The test also keeps the C++ shift below 64, where it is defined.
        if (node->sizeType == kSize64)
            r = (b & 127) >= 64 ? 0 : a << (b & 127);
        else
            r = shiftLeft32(uint32_t(a), uint32_t(b));
        break;
    case E::ShiftLeftImm:
        r = shiftLeft32(uint32_t(a), k);
        break;
    case E::ShiftRight:
        if (node->sizeType == kSize64) {
            // A signed shift by more than 63 is held at 63, which fills the result with the sign
            // bit; an unsigned one gives 0.
            uint32_t n = uint32_t(b & 127);
            r = isSigned ? uint64_t(int64_t(a) >> (n > 63 ? 63 : n)) : n > 63 ? 0 : a >> n;
        } else {
            r = isSigned ? shiftRightArithmetic32(uint32_t(a), uint32_t(b))
                         : shiftRight32(uint32_t(a), uint32_t(b));
        }
        break;
    case E::ShiftRightImm:
        r = isSigned ? shiftRightArithmetic32(uint32_t(a), k) : shiftRight32(uint32_t(a), k);
        break;
    case E::RotateLeft:
        r = rotateLeft32(uint32_t(a), uint32_t(b));
        break;
    case E::RotateLeftImm:
        r = rotateLeft32(uint32_t(a), k);
        break;
    case E::AndImm64: {
        // Rotates left, then clears the top immediates[1] bits. A rotation of 8 with 56 bits
        // cleared picks out the top byte: 0x1122334455667788 gives 0x11. Rotation 0 is handled
        // apart because the right shift would be by 64.
        uint32_t rotation = k & 63;
        uint64_t rotated = rotation ? (a << rotation) | (a >> (64 - rotation)) : a;
        r = rotated & (~uint64_t(0) >> node->immediates[1]);
        break;
    }
    case E::SignExtendTo64:
        r = sext(a);
        break;
    case E::HostAddress:
        r = a;
        break;
    case E::GlobalDescriptorTable:
    case E::LocalDescriptorTable:
        // Here the first operand is the high word, the reverse of Combine64.
        r = (lo(a) << 32) | lo(b);
        break;
    case E::CroppedAddress:
        r = lo(a);
        break;
    case E::Equal:
        r = lo(a) == lo(b);
        break;
    case E::EqualImm:
        r = lo(a) == k;
        break;
    case E::NotEqual:
        r = a != b;
        break;
    case E::NotEqualImm:
        r = a != uint64_t(k);
        break;
    case E::LessThan:
        // All 64 bits are compared, so signed operands must arrive sign-extended: a zero-extended
        // 0xFFFFFFFF counts as 4294967295, not -1.
        r = isSigned ? int64_t(a) < int64_t(b) : a < b;
        break;
    case E::LessThanImm:
        // The immediate is only 32 bits wide and is extended to match the signedness, so
        // 0xFFFFFFFF means -1 in a signed compare.
        r = isSigned ? int64_t(a) < int64_t(sext(k)) : a < uint64_t(k);
        break;
    case E::LessOrEqual:
        r = isSigned ? int64_t(a) <= int64_t(b) : a <= b;
        break;
    case E::LessOrEqualImm:
        r = isSigned ? int64_t(a) <= int64_t(sext(k)) : a <= uint64_t(k);
        break;
    case E::LogicalAnd:
        r = (a != 0) && (b != 0);
        break;
    case E::LogicalOr:
        r = (a != 0) || (b != 0);
        break;
    case E::LogicalNot:
        r = lo(a) == 0;
        break;
    case E::Divide:
        // The zero test uses the width of the divide. A signed divisor of -1 is done by negation,
        // since the most negative value divided by -1 overflows in C++; 0x80000000 simply gives
        // 0x80000000 again.
        if (node->sizeType == kSize64 ? b == 0 : uint32_t(b) == 0)
            r = divideByZero();
        else if (node->sizeType == kSize64)
            r = isSigned ? (b == ~uint64_t(0) ? 0 - a : uint64_t(int64_t(a) / int64_t(b))) : a / b;
        else if (isSigned)
            r = uint32_t(b) == 0xFFFFFFFF ? lo(0 - a) : lo(uint64_t(int32_t(a) / int32_t(b)));
        else
            r = uint32_t(a) / uint32_t(b);
        break;
    case E::Remainder:
        if (uint32_t(b) == 0)
            r = divideByZero();
        else if (isSigned)
            r = uint32_t(b) == 0xFFFFFFFF ? 0 : lo(uint64_t(int32_t(a) % int32_t(b)));
        else
            r = uint32_t(a) % uint32_t(b);
        break;
    case E::MultiplyHigh:
        // Signedness changes the high word: 0xFFFFFFFF times itself gives 0 when signed (-1 times
        // -1) and 0xFFFFFFFE when unsigned.
        r = isSigned ? lo(uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) >> 32)
                     : lo((lo(a) * lo(b)) >> 32);
        break;
    case E::Parity:
        r = perBytePopulation(uint32_t(a));
        break;
    case E::Load: {
        unsigned bytes = accessBytes(node->sizeType);
        r = readMemory(uint32_t(a), bytes);
        // The shift pair copies the sign bit upward and lo cuts the result to 32 bits, so a signed
        // byte 0x80 becomes 0xFFFFFF80. Loads of four bytes or more are left as read.
        if (node->destinationType == kSigned && bytes < 4)
            r = lo(uint64_t(int64_t(r << (64 - 8 * bytes)) >> (64 - 8 * bytes)));
        break;
    }
    default:
        // The result stays 0, which looks like an ordinary value; only the flag tells the two
        // apart. unknownType keeps the latest type met.
        unknownNodeSeen = true;
        unknownType = node->expressionType;
        break;
    }
    memo_[node] = r;
    return r;
}

bool ReferenceEvaluator::branchCondition(AbstractOperation* branch)
{
    const uint32_t a = branch->operandCount > 0 ? uint32_t(evaluate(branch->operands[0])) : 0;
    const uint32_t b = branch->operandCount > 1 ? uint32_t(evaluate(branch->operands[1])) : 0;
    const uint32_t k = branch->immediates[0];
    const bool isSigned = branch->destinationType == kSigned;
    // The ordered tests below are all built from this one comparison by swapping its arguments or
    // negating it: a > k is less(k, a), and a <= b is !less(b, a).
    auto less = [isSigned](uint32_t x, uint32_t y) { return isSigned ? int32_t(x) < int32_t(y) : x < y; };
    switch (branch->expressionType) {
    case E::BranchAndImm:
        return (a & k) != 0;
    case E::BranchAndNonZero:
        return (a & b) != 0;
    case E::BranchZero:
        return a == 0;
    case E::BranchEqual:
        return a == b;
    case E::BranchEqualImm:
        return a == k;
    case E::BranchGreaterOrEqualImm:
        return !less(a, k);
    case E::BranchGreaterThanImm:
        return less(k, a);
    case E::BranchLessOrEqual:
        return !less(b, a);
    case E::BranchLessOrEqualImm:
        return !less(k, a);
    case E::BranchLessThan:
        return less(a, b);
    case E::BranchLessThanImm:
        return less(a, k);
    case E::BranchAndZero:
        return (a & b) == 0;
    case E::BranchNotEqual:
        return a != b;
    case E::BranchNotEqualImm:
        return a != k;
    case E::BranchOrZero:
        return (a | b) == 0;
    case E::BranchOnValue:
        return a != 0;
    case E::BranchOrNonZero:
        return (a | b) != 0;
    case E::BranchBitTest:
        // True when a bit at position k or above is set: for a = 8, k = 3 gives true and k = 4
        // false. A negative value passes with either kind of shift.
        return (isSigned ? shiftRightArithmetic32(a, k & 31) : shiftRight32(a, k & 31)) != 0;
    default:
        unknownNodeSeen = true;
        unknownType = branch->expressionType;
        return false;
    }
}

uint64_t ReferenceEvaluator::readMemory(uint32_t address, unsigned bytes) const
{
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        // Looking up with find keeps a read from adding entries to the map. The address is 32-bit,
        // so an access at the top of memory continues at 0.
        auto found = memory.find(address + i);
        value |= uint64_t(found == memory.end() ? 0 : found->second) << (8 * i);
    }
    return value;
}

void ReferenceEvaluator::writeMemory(uint32_t address, uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        memory[address + i] = uint8_t(value >> (8 * i));
}

uint64_t ReferenceEvaluator::divideByZero()
{
    divideByZeroSeen = true;
    return 0;
}

// The x86 divide's parts: EDX:EAX by the divisor, 64-bit, each part's low word.
uint64_t ReferenceEvaluator::resultPart(Expression* part)
{
    AbstractOperation* owner = part->operands[0];
    // Nodes already run by runMemoryOperations have their parts stored; the projection's position
    // among the owner's results selects one.
    auto parts = parts_.find(owner);
    if (parts != parts_.end()) {
        for (uint32_t i = 0; i < parts->second.size(); ++i)
            if (owner->getResult(i) == part)
                return parts->second[i];
    }
    // The divide is the one owner that can be computed on demand. The others touch memory or the
    // time base and must have been run in list order first, or their parts count as unknown.
    if (owner->expressionType != E::X86Divide) {
        unknownNodeSeen = true;
        unknownType = owner->expressionType;
        return 0;
    }
    uint64_t dividend = (lo(evaluate(owner->operands[0])) << 32) | lo(evaluate(owner->operands[1]));
    uint64_t divisor = lo(evaluate(owner->operands[2]));
    if (divisor == 0)
        return divideByZero();
    // The owner's link is its first result, the quotient; another projection is taken as the
    // remainder.
    bool first = owner->link == part;
    if (owner->destinationType != kSigned)
        return lo(first ? dividend / divisor : dividend % divisor);
    int64_t n = int64_t(dividend);
    int64_t d = int64_t(int32_t(uint32_t(divisor)));
    // Handled apart because the most negative 64-bit dividend divided by -1 overflows in C++.
    // Otherwise division truncates toward zero: -7 by 2 gives 0xFFFFFFFD and remainder 0xFFFFFFFF.
    if (d == -1)
        return first ? lo(0 - dividend) : 0;
    return lo(uint64_t(first ? n / d : n % d));
}

void ReferenceEvaluator::runAtomic(AbstractOperation* node)
{
    unsigned bytes = accessBytes(node->sizeType);
    uint64_t mask = bytes == 4 ? 0xFFFFFFFFull : (1ull << (8 * bytes)) - 1;
    uint32_t address = uint32_t(evaluate(node->operands[0]));
    uint64_t old = readMemory(address, bytes);
    uint64_t v = node->operandCount > 1 ? evaluate(node->operands[1]) : 0;
    // Starting from the old value means that a compare-exchange that does not match writes back
    // what was there.
    uint64_t next = old;
    switch (node->expressionType) {
    case E::AtomicNot: next = ~old; break;
    case E::AtomicNegate: next = 0 - old; break;
    case E::AtomicAdd: next = old + v; break;
    case E::AtomicSubtract: next = old - v; break;
    case E::AtomicAnd: next = old & v; break;
    case E::AtomicOr: next = old | v; break;
    case E::AtomicXor: next = old ^ v; break;
    case E::AtomicExchange: next = v; break;
    case E::AtomicBitTestSet: next = old | v; break;
    case E::AtomicBitTestReset: next = old & ~v; break;
    case E::AtomicBitTestComplement: next = old ^ v; break;
    // Both sides are masked to the access size, so a byte exchange ignores whatever the comparand
    // holds above bit 7.
    case E::AtomicCompareExchange:
        // (address, new value, comparand)
        if ((old & mask) == (evaluate(node->operands[2]) & mask))
            next = v;
        break;
    default:
        unknownNodeSeen = true;
        unknownType = node->expressionType;
        break;
    }
    writeMemory(address, next & mask, bytes);
    // An atomic node's value is what memory held before it. It is put in the cache here because
    // evaluate has no case for atomic types and relies on finding it.
    memo_[static_cast<Expression*>(node)] = old;
}

void ReferenceEvaluator::runMemoryOperations(AbstractOperation* const* items, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        AbstractOperation* node = items[i];
        if (!node)
            continue;
        switch (node->expressionType) {
        case E::Load:
            // The result is dropped; the call fixes the load's value in the cache before later
            // entries change memory.
            evaluate(static_cast<Expression*>(node));
            break;
        case E::Store:
            writeMemory(uint32_t(evaluate(node->operands[0])), evaluate(node->operands[1]),
                        accessBytes(node->sizeType));
            break;
        case E::AtomicNot: case E::AtomicNegate: case E::AtomicAdd: case E::AtomicSubtract:
        case E::AtomicAnd: case E::AtomicOr: case E::AtomicXor: case E::AtomicExchange:
        case E::AtomicCompareExchange: case E::AtomicBitTestSet: case E::AtomicBitTestReset:
        case E::AtomicBitTestComplement:
            runAtomic(node);
            break;
        default:
            if (isX86MultiResult(node)) {
                runX86MultiResult(node);
                break;
            }
            // A load answered from an earlier value stays in the list as that value.
            evaluate(static_cast<Expression*>(node));
            break;
        }
    }
}
