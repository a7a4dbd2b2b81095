// MOVS, CMPS, STOS, LODS and SCAS: one element with its pointer steps, a whole-loop node for a
// repeated move, store or load, and for a repeated compare or scan a hand-over to a block of
// its own that starts at the opcode (the iteration mode of the lazy-flags word).
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86MultiResultNodes.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/X86StringNodeFields.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

constexpr unsigned kRepeatNone = 0;
constexpr unsigned kRepeat = 1;
constexpr unsigned kRepeatWhileEqual = 2;
constexpr unsigned kRepeatWhileNotEqual = 3;

// The registers of the instruction's address size.
struct StringRegisters {
    uint32_t count, source, destination;
};

StringRegisters registersOf(const X86Instruction& in)
{
    if (in.addressSize == 16)
        return {REG_CX, REG_SI, REG_DI};
    return {REG_ECX, REG_ESI, REG_EDI};
}

bool isCompareOrScan(unsigned sub) { return sub == X86I_CMPS_ELEMENT || sub == X86I_SCAS_ELEMENT; }

// Byte forms have even opcodes (A4, A6, AA, AC, AE).
uint32_t elementSizeCode(const X86Instruction& in)
{
    if ((in.opcode & 1) == 0)
        return 0;
    return in.operandSize == 16 ? 1 : 2;
}

uint32_t opcodeAddress(const X86Instruction& in) { return in.address + in.length - 1; }
Expression* fallThrough(const X86Instruction& in) { return B().makeConstant(in.address + in.length); }

// A segment's base where its rule asks for one, else null.
Expression* segmentBase(X86IRConstructor& c, uint32_t segment)
{
    Expression* base = c.lazyState.addSegmentBase(B().makeConstant(0), segment);
    return base->isConstant() && base->constantValue() == 0 ? nullptr : base;
}

// A pointer as a node input: the register plus its segment's base, as a 64-bit address, wrapped
// as a direct host address when the node dereferences it and subject memory is reached directly.
struct NodePointer {
    Expression* input;
    Expression* base;
};

NodePointer nodePointer(X86IRConstructor& c, uint32_t reg, uint32_t segment, bool dereferenced)
{
    Expression* value = c.lazyState.loadRegister(reg, reg == REG_SI || reg == REG_DI ? 2 : 0);
    Expression* base = segmentBase(c, segment);
    if (base)
        value = B().makeAdd(kPlainBits, value, base);
    Expression* input = B().makeCroppedAddress(value, 1);
    if (dereferenced && backEndEndianControl && c.services->subjectMemoryIsDirect())
        input = makeDirectHostAddress(input);
    return {input, base};
}

// A pointer result back in its register, the segment base taken off again.
void writePointer(X86IRConstructor& c, uint32_t reg, Expression* result, Expression* base)
{
    if (base)
        result = B().makeSubtract(kPlainBits, result, base);
    c.lazyState.storeRegister(reg, result);
}

Expression* nodeCount(X86IRConstructor& c, const StringRegisters& r)
{
    return B().makeCroppedAddress(c.lazyState.loadRegister(r.count, r.count == REG_CX ? 2 : 0), 0);
}

void recordFlagsNow(X86Instruction& in, X86FlagManagement* flags)
{
    if (in.flagsKind == kX86NoFlags)
        return;
    if (in.flagsKind & kX86FlagsX87Bit)
        flags->recordX87Compare(in, in.flagsKind);
    else
        flags->recordOperation(in, in.flagsKind, in.operands[0].size);
    in.flagsKind = kX86NoFlags;
}

// One element's pointer steps: MOVS and CMPS move EDI then ESI, STOS and SCAS EDI, LODS ESI.
void advancePointers(X86IRConstructor& c, const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = B();
    StringRegisters r = registersOf(in);
    uint32_t step = in.operands[0].size / 8;
    bool down = (c.lazyState.word & kWordDirectionFlag) != 0;
    unsigned sub = in.subOperation;
    auto move = [&](uint32_t reg) {
        Expression* value = c.lazyState.loadRegister(reg, in.addressSize == 16 ? 2 : 0);
        value = down ? b.makeSubtract(kPlainBits, value, b.makeConstant(step))
                     : b.makeAdd(kPlainBits, value, b.makeConstant(step));
        c.lazyState.storeRegister(reg, value);
    };
    if (sub != X86I_LODS_ELEMENT)
        move(r.destination);
    if (sub == X86I_MOVS_ELEMENT || sub == X86I_CMPS_ELEMENT || sub == X86I_LODS_ELEMENT)
        move(r.source);
}

void singleElement(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    c.host->slots[in.subOperation](c, in, flags);
    recordFlagsNow(in, flags);
    advancePointers(c, in);
}

X86StringNodeShape shapeOf(X86IRConstructor& c, const X86Instruction& in, ExpressionType type,
                           uint32_t results, unsigned repeatKind)
{
    bool compare = type == ExpressionType::StringScan;
    return {type, results, elementSizeCode(in), (c.lazyState.word & kWordDirectionFlag) != 0,
            compare && repeatKind == kRepeatWhileNotEqual};
}

Expression* accumulatorOfElement(X86IRConstructor& c, uint32_t sizeCode)
{
    Expression* eax = c.lazyState.loadRegister(REG_EAX, 0);
    if (sizeCode == 2)
        return eax;
    return B().makeAndImmediate(kPlainBits, eax, sizeCode == 0 ? 0xFF : 0xFFFF);
}

// REP MOVS, STOS, LODS: the whole loop in one node.
void wholeLoop(X86IRConstructor& c, X86Instruction& in)
{
    StringRegisters r = registersOf(in);
    uint32_t data = c.operandValues.currentSegment;
    c.lazyState.noteMemoryAccess();
    Expression* count = nodeCount(c, r);
    Expression* node = nullptr;
    switch (in.subOperation) {
    case X86I_MOVS_ELEMENT: {
        NodePointer source = nodePointer(c, r.source, data, true);
        NodePointer destination = nodePointer(c, r.destination, REG_ES, true);
        node = makeStringNode(shapeOf(c, in, ExpressionType::StringMove, 3, kRepeat), count, source.input,
                              destination.input);
        writePointer(c, r.source, node->getResult(1), source.base);
        writePointer(c, r.destination, node->getResult(2), destination.base);
        break;
    }
    case X86I_STOS_ELEMENT: {
        NodePointer destination = nodePointer(c, r.destination, REG_ES, true);
        node = makeStringNode(shapeOf(c, in, ExpressionType::StringStore, 2, kRepeat), count,
                              destination.input, c.lazyState.loadRegister(REG_EAX, 0));
        writePointer(c, r.destination, node->getResult(1), destination.base);
        break;
    }
    default: { // LODS
        NodePointer source = nodePointer(c, r.source, data, true);
        node = makeStringNode(shapeOf(c, in, ExpressionType::StringLods, 3, kRepeat), count, source.input,
                              c.lazyState.loadRegister(REG_EAX, 0));
        writePointer(c, r.source, node->getResult(1), source.base);
        c.lazyState.storeRegister(REG_EAX, node->getResult(2));
        break;
    }
    }
    c.lazyState.storeRegister(r.count, node->getResult(0));
    in.flagsKind = kX86NoFlags;
}

// The compare or scan loop of a block that begins at the opcode; the flags come from the last
// elements it read.
void compareOrScanLoop(X86IRConstructor& c, X86Instruction& in, unsigned repeatKind,
                       X86FlagManagement* flags)
{
    StringRegisters r = registersOf(in);
    c.lazyState.noteMemoryAccess();
    Expression* count = nodeCount(c, r);
    NodePointer destination = nodePointer(c, r.destination, REG_ES, in.subOperation == X86I_SCAS_ELEMENT);
    if (in.subOperation == X86I_CMPS_ELEMENT) {
        NodePointer source = nodePointer(c, r.source, c.operandValues.currentSegment, false);
        Expression* node = makeStringNode(shapeOf(c, in, ExpressionType::StringScan, stringNodeFields::kCompareResults,
                                                  repeatKind),
                                          count, destination.input, source.input);
        c.lazyState.storeRegister(r.count, node->getResult(0));
        writePointer(c, r.destination, node->getResult(1), destination.base);
        writePointer(c, r.source, node->getResult(3), source.base);
        c.operandValues.setOperandValue(0, node->getResult(4));
        c.operandValues.setOperandValue(1, node->getResult(2));
    } else {
        Expression* node = makeStringNode(shapeOf(c, in, ExpressionType::StringScan, stringNodeFields::kScanResults,
                                                  repeatKind),
                                          count, destination.input, accumulatorOfElement(c, elementSizeCode(in)));
        c.lazyState.storeRegister(r.count, node->getResult(0));
        writePointer(c, r.destination, node->getResult(1), destination.base);
        c.operandValues.setOperandValue(1, node->getResult(2));
    }
    recordFlagsNow(in, flags);
}

// A loop back to the opcode that never extends the block: the next pass begins a block there.
void loopToOpcode(X86IRConstructor& c, X86Instruction& in, unsigned repeatKind, bool decrement)
{
    c.lazyState.noExtension = true;
    c.lazyState.loopJump(in, registersOf(in).count, B().makeConstant(opcodeAddress(in)), fallThrough(in),
                         repeatKind, decrement);
}

void decodeStringOperation(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    unsigned sub = in.subOperation;
    unsigned repeatKind = in.repeatPrefix ? in.prefixOperand : kRepeatNone;
    if (isCompareOrScan(sub) && repeatKind == kRepeat)
        repeatKind = kRepeatWhileEqual;
    if (c.lazyState.word & kWordSingleInstruction) {
        c.lazyState.maskWord &= ~kWordSingleInstruction;
        if (isCompareOrScan(sub)) {
            compareOrScanLoop(c, in, repeatKind, flags);
            return;
        }
        singleElement(c, in, flags);
        loopToOpcode(c, in, kRepeat, true);
        return;
    }
    if (repeatKind == kRepeatNone) {
        singleElement(c, in, flags);
        return;
    }
    if (!isCompareOrScan(sub)) {
        wholeLoop(c, in);
        return;
    }
    // Nothing runs when the count is 0; otherwise the next block starts at the opcode.
    c.lazyState.word |= kWordSingleInstruction;
    c.lazyState.word = (c.lazyState.word & ~kWordPrefixCountMask) |
                       (uint64_t(in.length - 2) << kWordPrefixCountShift);
    in.flagsKind = kX86NoFlags;
    loopToOpcode(c, in, kRepeat, false);
}

} // namespace

void addStringOperations(X86OperationTable& table) { table.slots[X86I_STRING] = decodeStringOperation; }
