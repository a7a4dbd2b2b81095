// The reference semantics of the x86 nodes with several results: the string loops as x86
// runs them element by element, the descriptor lookup over little-endian table records and
// the time-stamp read.
#include "ReferenceEvaluator.h"

#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/X86StringNodeFields.h"

using E = ExpressionType;

namespace {
uint64_t lo(uint64_t v) { return v & 0xFFFFFFFF; }
uint64_t elementMask(unsigned bytes) { return bytes == 4 ? 0xFFFFFFFFull : (1ull << (8 * bytes)) - 1; }
} // namespace

bool ReferenceEvaluator::isX86MultiResult(const AbstractOperation* node) const
{
    switch (node->expressionType) {
    case E::StringMove: case E::StringStore: case E::StringLods: case E::StringScan:
    case E::X86ThreeResults: case E::X86TimeStamp:
        return true;
    default:
        return false;
    }
}

void ReferenceEvaluator::runX86MultiResult(AbstractOperation* node)
{
    std::vector<uint64_t>& parts = parts_[node];
    switch (node->expressionType) {
    case E::StringScan:
        runStringCompare(node, parts);
        break;
    case E::X86ThreeResults:
        runDescriptorLookup(node, parts);
        break;
    case E::X86TimeStamp:
        parts = {timeBase >> 32, lo(timeBase)};
        break;
    default:
        runStringTransfer(node, parts);
        break;
    }
}

// REP MOVS, STOS, LODS: count elements, nothing when the count is 0; the count ends at 0.
void ReferenceEvaluator::runStringTransfer(AbstractOperation* node, std::vector<uint64_t>& parts)
{
    unsigned bytes = 1u << node->sizeType;
    uint64_t mask = elementMask(bytes);
    uint32_t step = stringStepsDown(node) ? uint32_t(0 - bytes) : bytes;
    uint64_t count = lo(evaluate(node->operands[0]));
    uint32_t p = uint32_t(evaluate(node->operands[1]));
    uint64_t third = evaluate(node->operands[2]);
    uint32_t q = uint32_t(third);
    for (; count != 0; --count) {
        switch (node->expressionType) {
        case E::StringMove:
            writeMemory(q, readMemory(p, bytes), bytes);
            q += step;
            break;
        case E::StringStore:
            writeMemory(p, third & mask, bytes);
            break;
        default: // LODS keeps the bits of EAX above the element
            third = (third & ~mask) | readMemory(p, bytes);
            break;
        }
        p += step;
    }
    if (node->expressionType == E::StringStore)
        parts = {0, p};
    else if (node->expressionType == E::StringMove)
        parts = {0, p, q};
    else
        parts = {0, p, lo(third)};
}

// REPE/REPNE SCAS and CMPS: one element at least, then on while the count is not 0 and the
// elements compare as the repeat asks.
void ReferenceEvaluator::runStringCompare(AbstractOperation* node, std::vector<uint64_t>& parts)
{
    unsigned bytes = 1u << node->sizeType;
    uint32_t step = stringStepsDown(node) ? uint32_t(0 - bytes) : bytes;
    bool compare = isStringCompareNode(node);
    uint32_t count = uint32_t(evaluate(node->operands[0]));
    uint32_t d = uint32_t(evaluate(node->operands[1]));
    uint64_t other = evaluate(node->operands[2]);
    uint32_t s = uint32_t(other);
    if (count == 0)
        stringLoopStartedAtZero = true;
    uint64_t atD = 0, atS = other;
    bool repeat = true;
    while (repeat) {
        atD = readMemory(d, bytes);
        if (compare)
            atS = readMemory(s, bytes);
        --count;
        d += step;
        if (compare)
            s += step;
        bool equal = atD == (atS & elementMask(bytes));
        repeat = count != 0 && (stringRepeatsWhileNotEqual(node) ? !equal : equal);
    }
    if (compare)
        parts = {count, d, atD, s, atS};
    else
        parts = {count, d, atD};
}

// The record of the selector's index in the global or local table: base at +4, limit at +8,
// flags at +12 (bit 0 the 32-bit flag, bit 4 a limit in pages). The limit is x86's byte limit:
// 20 bits, in pages the last page counted whole.
void ReferenceEvaluator::runDescriptorLookup(AbstractOperation* node, std::vector<uint64_t>& parts)
{
    uint64_t selector = lo(evaluate(node->operands[2]));
    uint64_t table = evaluate(node->operands[(selector & 4) ? 1 : 0]);
    uint32_t record = uint32_t(table + ((selector >> 3) & 0x1FFF) * 16);
    uint64_t flags = readMemory(record + 12, 4);
    uint64_t limit = readMemory(record + 8, 4) & 0xFFFFF;
    if (flags & 16)
        limit = limit << 12 | 0xFFF;
    parts = {readMemory(record + 4, 4), lo(limit), flags & 1};
}
