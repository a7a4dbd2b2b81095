// Operand access: registers of every width, decoded operands, segment bases, the stack,
// conditions and EFLAGS, multiply and divide, and subject faults.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <stdio.h>
#include <string.h>

namespace {

// Cuts value to its low bits and, when signExtend is exactly 1, extends the sign. For 8 bits, 0x80
// becomes (0x80 ^ 0x80) - 0x80 = 0xFFFFFF80, while 0x7F becomes 0xFF - 0x80 = 0x7F.
uint32_t extendFrom(uint32_t value, unsigned bits, unsigned signExtend)
{
    // Full-width values leave early because shifting a 32-bit one by 32 is undefined in C++.
    if (bits >= 32)
        return value;
    uint32_t mask = (1u << bits) - 1;
    value &= mask;
    if (signExtend == 1) {
        uint32_t sign = 1u << (bits - 1);
        value = (value ^ sign) - sign;
    }
    return value;
}

bool readable(uint32_t id)
{
    return id <= 38 || id == 42 || (id >= 48 && id <= 66) || id == REG_NT ||
           (id >= 69 && id <= 83) || id == 87;
}

// Not the same set as readable(): REG_NT apart, ids 43 to 47, 88 and 89 are accepted for writing
// only, and 81 to 83 for reading only. A new register id has to be considered in both tests.
bool writable(uint32_t id)
{
    return id <= 38 || (id >= 42 && id <= 66) || id == REG_NT || (id >= 69 && id <= 80) ||
           id == 87 || id == 88 || id == 89;
}

void instructionSynchronise()
{
    // The memory clobber also keeps the compiler from moving memory accesses across the
    // instruction.
    __asm__ volatile("isync" ::: "memory");
}

void lightweightBarrier()
{
    // lwsync keeps earlier loads and stores ahead of later stores but lets a later load pass an
    // earlier store, the one reordering that x86 permits as well.
    __asm__ volatile("lwsync" ::: "memory");
}

} // namespace

// The register file directly: every instruction reads and writes a few of these, and the
// general accessors of the state manager cost a call and a test of every register kind each.
uint32_t X86Interpreter::readOtherRegister(RegisterID id)
{
    // The cases are tested in ascending order of id, and each comparison relies on the earlier
    // ones having returned.
    const uint32_t* block = owner->registerBlock;
    if (id <= REG_EDI)
        return loadRegisterSlot(block, id);
    // Partial registers read as their own width.
    if (id <= REG_BH) {
        // The low two bits of a byte register's id name the 32-bit register that holds it, for the
        // low and the high bytes alike. With EAX = 0x11223344, AL reads 0x44 and AH reads 0x33.
        uint32_t value = loadRegisterSlot(block, id & 3);
        return (id >= REG_AH ? value >> 8 : value) & 0xFFu;
    }
    if (id <= REG_DI)
        return loadRegisterSlot(block, id & 7) & 0xFFFFu;
    if (!readable(id)) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s Illegal attempt to read reg %i\n",
                                         "u32int X86Interpreter::readRegister(RegisterID)", int(id));
        return 0;
    }
    return loadRegisterSlot(block, id);
}

void X86Interpreter::writeRegister(RegisterID id, uint32_t value, bool fromStackPointer)
{
    // In modes 3 and 4 the interpreter tracks whether EBP was loaded from the stack pointer. Every
    // other write to EBP clears the mark, and so does a write to BP, which replaces half of the
    // pointer.
    if (memoryConsistencyMode == 3 || memoryConsistencyMode == 4) {
        if (id == REG_EBP)
            ebpIsFramePointer = fromStackPointer ? 1 : 0;
        else if (id == REG_BP)
            ebpIsFramePointer = 0;
    }
    if (!writable(id)) {
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s Illegal attempt to write to reg(%i) with value(0x%x)\n",
            "void X86Interpreter::writeRegister(RegisterID, u32int, bool)", int(id), value);
        return;
    }
    writeSlot(id, value);
}

// A partial register: the rest of its 32-bit register stays.
void X86Interpreter::writePartialRegister(RegisterID slot, uint32_t value)
{
    uint32_t* block = owner->registerBlock;
    // Byte registers belong to the first four 32-bit registers and word registers to all eight,
    // hence the two masks.
    const unsigned whole = slot <= REG_BH ? slot & 3 : slot & 7;
    uint32_t mask = 0xFFFFu, part = value;
    if (slot <= REG_BL)
        mask = 0xFFu;
    else if (slot <= REG_BH)
        mask = 0xFF00u, part = value << 8;
    // value may carry bits above the register's width, such as a sign extension, and part & mask
    // drops them. Writing 0x55 to AH over 0x11223344 uses mask 0xFF00 and part 0x5500 and leaves
    // 0x11225544.
    storeRegisterSlot(block, whole, (loadRegisterSlot(block, whole) & ~mask) | (part & mask));
}

void X86Interpreter::reportAlarm(const char* format, uint32_t a, uint32_t b)
{
    fputs("X86Interpreter: Alarm!:  ", stderr);
    // The opcode is passed as a third value after a and b. A format with fewer conversions is
    // allowed, since C ignores surplus arguments. The callers' formats open a parenthesis that the
    // last line of this method closes.
    fprintf(stderr, format, a, b, unsigned(opcode));
    if (modrmDone)
        fprintf(stderr, "X86Interpreter: Alarm!:   modrm 0x%x", unsigned(modrm));
    if (sibDone)
        fprintf(stderr, "X86Interpreter: Alarm!:   sib 0x%x", unsigned(sib));
    fputs("X86Interpreter: Alarm!:  )\n", stderr);
}

// Reads an operand of whatever kind as a 32-bit value. A kind it does not know sets the status and
// yields 0, so a caller must test the status before relying on the result.
uint32_t X86Interpreter::getOperand(unsigned k, unsigned signExtend)
{
    const X86InterpreterOperand& op = operands[k];
    switch (op.kind) {
    case OPERAND_REGISTER:
        return extendFrom(readRegister(RegisterID(op.value)), op.size, signExtend);
    case OPERAND_ADDRESS:
        return readFromAddress(signExtend, op.size, op.value, segment);
    case OPERAND_IMMEDIATE:
        // Returned whole, with signExtend ignored: an immediate is given its extension when it is
        // fetched.
        return op.value;
    case OPERAND_STRING_DESTINATION:
        // The destination string lies in ES, which no prefix can override; the source string uses
        // the current segment. Reading leaves the index register where it is.
        return readFromAddress(signExtend, op.size, readRegister(stringIndexRegister(true)), REG_ES);
    case OPERAND_STRING_SOURCE:
        return readFromAddress(signExtend, op.size, readRegister(stringIndexRegister(false)), segment);
    default:
        status = INTERPRETER_CANNOT_INTERPRET;
        reportAlarm("getOperand() Attempt to read operand %d of mad type %d! (Opcode 0x%x", k,
                    op.kind);
        return 0;
    }
}

uint32_t X86Interpreter::readFromAddress(unsigned signExtend, uint8_t size, uint32_t offset,
                                         uint32_t seg)
{
    // offset is relative to the segment, so a caller must not add the base itself.
    uint32_t address = applySegmentBase(offset, seg);
    if (memoryConsistencyMode == 4)
        instructionSynchronise();
    switch (size) {
    case 8:
        return extendFrom(readSubjectU8(address), 8, signExtend);
    case 16:
        return extendFrom(readSubjectU16(address), 16, signExtend);
    case 32:
        return readSubjectU32(address);
    case 23:
        return extendFrom(readSubjectU32(address), 23, signExtend);
    default:
        // An unknown size gives up on the instruction through the status, whereas storeResult
        // reports the same case as a fatal error.
        status = INTERPRETER_CANNOT_INTERPRET;
        reportAlarm("readFromAddress() Attempt to read from address for size '%d'? (Opcode 0x%x",
                    size, opcode);
        return 0;
    }
}

void X86Interpreter::storeResult(uint32_t offset, uint32_t value, uint8_t size, uint32_t seg)
{
    uint32_t address = applySegmentBase(offset, seg);
    // In this mode the barrier precedes the store, so the subject's earlier loads and stores
    // become visible before it to other threads.
    if (memoryConsistencyMode == 4)
        lightweightBarrier();
    switch (size) {
    case 8:
        writeSubjectU8(address, uint8_t(value));
        break;
    case 16:
        writeSubjectU16(address, uint16_t(value));
        break;
    case 23:
    case 32:
        writeSubjectU32(address, value);
        break;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s\tunimplemented size for storing: %d\n",
            "void X86Interpreter::storeResult(SubjectAddress, u32int, X86SizeType, RegisterID)",
            int(size));
    }
}

void X86Interpreter::writeResult(uint32_t value, unsigned k, bool fromStackPointer)
{
    const X86InterpreterOperand& op = operands[k];
    switch (op.kind) {
    case OPERAND_REGISTER:
        writeRegister(RegisterID(op.value), value, fromStackPointer);
        return;
    case OPERAND_ADDRESS:
        storeResult(op.value, value, op.size, segment);
        return;
    case OPERAND_STRING_DESTINATION:
    case OPERAND_STRING_SOURCE: {
        bool destination = op.kind == OPERAND_STRING_DESTINATION;
        RegisterID pointer = stringIndexRegister(destination);
        // The store uses the index as it stands and the index moves afterwards, as x86 string
        // instructions do. The step follows the size of operand 0, even when k is another slot.
        storeResult(readRegister(pointer), value, op.size, destination ? REG_ES : segment);
        postUpdateRegister(pointer, operands[0].size);
        return;
    }
    default:
        status = INTERPRETER_CANNOT_INTERPRET;
        reportAlarm("writeResult() Attempt to write operand 0 of bad type %d! (Opcode 0x%x",
                    op.kind, opcode);
    }
}

// The registers of the address size: DI or EDI, SI or ESI, and the count CX or ECX.
RegisterID X86Interpreter::stringIndexRegister(bool destination) const
{
    if (destination)
        return addressSize == 16 ? REG_DI : REG_EDI;
    return addressSize == 16 ? REG_SI : REG_ESI;
}

RegisterID X86Interpreter::countRegister() const
{
    return addressSize == 16 ? REG_CX : REG_ECX;
}

// Moves a string index by one element: the size in bits becomes a step of 1, 2 or 4 bytes. Other
// sizes are reported and leave the register unchanged.
void X86Interpreter::postUpdateRegister(RegisterID id, uint8_t size)
{
    uint32_t step;
    switch (size) {
    case 8: step = 1; break;
    case 16: step = 2; break;
    case 32: step = 4; break;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s\tunimplemented size(%d) for writing to register(%i)\n",
            "void X86Interpreter::postUpdateRegister(RegisterID, X86SizeType)", int(size), int(id));
        return;
    }
    uint32_t value = readRegister(id);
    // The direction flag lives in the tag word and not in a register slot. For a 32-bit element at
    // 0x1000 the index becomes 0x1004, or 0xFFC with the flag set.
    writeRegister(id, (tag & kTagDirection) ? value - step : value + step, false);
}

// ES, CS, SS and DS have a base only while they hold a non-standard selector; FS and GS always.
uint32_t X86Interpreter::applyOtherSegmentBase(uint32_t offset, uint32_t seg)
{
    // Cleared before the early return too, so that a mark left by a previous access cannot be
    // taken for one of this access.
    checkedSegment = 0;
    // Segment 0 means that no segment applies, and the offset is already the linear address.
    if (seg == 0)
        return offset;
    const bool marked = seg >= REG_ES && seg <= REG_DS;
    uint32_t linear = offset;
    // The base slots follow the same order as the selectors, so one constant distance leads from a
    // segment to its base.
    const RegisterID baseSlot = RegisterID(seg + (REG_ES_BASE - REG_ES));
    // ES, CS, SS and DS have one tag bit each. While the bit is clear the base counts as zero and
    // is not even loaded; FS and GS skip this test and always add theirs.
    if (!marked || ((tag >> (kTagSegmentShift + seg - REG_ES)) & 1))
        linear += seg >= REG_ES && seg <= REG_GS ? loadRegisterSlot(owner->registerBlock, baseSlot)
                                                 : readRegister(baseSlot);
    // Accesses through CS are noted without regard to the tag. Both addresses are handed over
    // because the offset can no longer be told from the linear address alone.
    if (seg == REG_CS || (tag & kTagCheckedAccess))
        noteSegmentedAccess(seg, offset, linear);
    return linear;
}

uint32_t X86Interpreter::applyOperandSegment(unsigned k)
{
    return applySegmentBase(operands[k].value, segment);
}

// With a 16-bit stack (SS's B bit clear) SP wraps within 64 KB: a push at SP 0 stores at 0xFFFC
// (for 4 bytes), and the upper half of ESP stays as it was.
uint32_t X86Interpreter::pushValue(uint32_t value, uint32_t esp)
{
    uint32_t top = esp - operandSize / 8;
    if (tag & kTagStack16)
        top &= 0xFFFF;
    // The value is stored at the new top, and ESP itself is left to the caller, which receives
    // that top. The register therefore changes after the store and not before it.
    storeResult(top, value, operandSize, REG_SS);
    return top;
}

uint32_t X86Interpreter::popValue(uint32_t esp, uint32_t* newEsp)
{
    // esp is used here as given, without the 16-bit mask, so for a 16-bit stack the caller must
    // pass an offset already within 64 KB.
    uint32_t value = readFromAddress(0, operandSize, esp, REG_SS);
    *newEsp = esp + operandSize / 8;
    // Popping 4 bytes at 0xFFFC gives 0x10000, which wraps to 0.
    if (tag & kTagStack16)
        *newEsp &= 0xFFFF;
    return value;
}

namespace {

// Ties the register slot that holds one flag as 0 or 1 to the flag's position in EFLAGS. The
// direction and trap flags are not in the table because they are kept in the tag word.
struct EflagsBit {
    RegisterID slot;
    unsigned bit;
};
constexpr EflagsBit kEflagsBits[] = {{REG_OF, 11}, {REG_SF, 7}, {REG_ZF, 6}, {REG_AF, 4},
                                     {REG_PF, 2},  {REG_CF, 0}, {REG_ID, 21}, {REG_AC, 18},
                                     {REG_NT, 14}};
constexpr unsigned kEflagsDirection = 10;
constexpr unsigned kEflagsTrap = 8;

} // namespace

// Gathers the flags from their slots and the tag into one word. With just ZF and CF set the result
// is 0x202 | 0x40 | 0x1 = 0x243, and the direction flag adds 0x400.
uint32_t X86Interpreter::packEflags()
{
    uint32_t eflags = 0x202; // bit 1 is always one; IF is set
    for (const EflagsBit& f : kEflagsBits)
        eflags |= (readRegister(f.slot) & 1) << f.bit;
    if (tag & kTagDirection)
        eflags |= 1u << kEflagsDirection;
    if (tag & kTagTrapFlag)
        eflags |= 1u << kEflagsTrap;
    return eflags;
}

// The inverse of packEflags for the flags it knows. Other bits are dropped, IF among them, so a
// word loaded with IF clear is still packed with IF set later.
void X86Interpreter::unpackEflags(uint32_t eflags)
{
    for (const EflagsBit& f : kEflagsBits)
        writeSlot(f.slot, (eflags >> f.bit) & 1);
    if ((eflags >> kEflagsDirection) & 1)
        tag |= kTagDirection;
    else
        tag &= ~kTagDirection;
    if ((eflags >> kEflagsTrap) & 1)
        tag |= kTagTrapFlag;
    else
        tag &= ~kTagTrapFlag;
    // Has to follow the loop, which has just stored a new AC flag.
    refreshAlignmentCheck();
}

// Sets OF and CF when the product does not fit the size of operand 0, and returns the product
// uncut, so the caller takes the width it needs.
uint64_t X86Interpreter::multiplyWithOverflowFlags(uint32_t a, uint32_t b)
{
    unsigned s = operands[0].size;
    uint64_t product;
    bool overflow;
    if (flagsKind == 19) {
        int64_t p = int64_t(int32_t(extendFrom(a, s, 1))) * int64_t(int32_t(extendFrom(b, s, 1)));
        product = uint64_t(p);
        // The product is cut to the operand size and sign-extended again; a difference means that
        // bits were lost. For 8 bits, 100 * 2 = 200 comes back as -56, so the flags are set.
        int64_t fits = s >= 32 ? int64_t(int32_t(uint32_t(p)))
                               : int64_t(int32_t(extendFrom(uint32_t(p), s, 1)));
        overflow = fits != p;
    } else {
        // a and b must arrive zero-extended, as they are not cut here. For 8 bits, 16 * 16 = 256
        // leaves 1 above the low byte, which counts as overflow.
        product = uint64_t(a) * b;
        overflow = (product >> s) != 0;
    }
    writeSlot(REG_OF, overflow ? 1 : 0);
    writeSlot(REG_CF, overflow ? 1 : 0);
    return product;
}

// current is the value the caller read from operand 1. On a mismatch it goes to the accumulator,
// so a retry loop in the subject has the fresh value at hand.
void X86Interpreter::compareExchangeResult(uint32_t accumulator, uint32_t current,
                                           uint32_t newValue)
{
    if (accumulator == current) {
        writeResult(newValue, 1, false);
        writeSlot(REG_ZF, 1);
    } else {
        writeResult(current, 0, false);
        writeSlot(REG_ZF, 0);
    }
}

void X86Interpreter::exchangeOperands()
{
    // Both operands are read before either is written, or the first write would destroy the value
    // still needed. A memory operand keeps the offset computed at decoding, so changing its
    // address register here does not move the second store.
    uint32_t first = getOperand(0, 0);
    uint32_t second = getOperand(1, 0);
    writeResult(second, 0, false);
    writeResult(first, 1, false);
}

// decodeDivides has already excluded a zero divisor and a quotient too wide for its register, so
// neither is tested here.
void X86Interpreter::performUnsignedDivide()
{
    uint32_t divisor = getOperand(0, 0);
    switch (operands[0].size) {
    case 8: {
        // For example, AX = 519 divided by 4 leaves 129 in AL and 3 in AH. The dividend is held in
        // a local, because writing AL changes AX before the remainder is computed.
        uint32_t dividend = readRegister(REG_AX);
        writeRegister(REG_AL, dividend / divisor, false);
        writeRegister(REG_AH, dividend % divisor, false);
        break;
    }
    case 16: {
        uint32_t dividend = (readRegister(REG_DX) << 16) | readRegister(REG_AX);
        writeRegister(REG_AX, dividend / divisor, false);
        writeRegister(REG_DX, dividend % divisor, false);
        break;
    }
    case 32: {
        uint64_t dividend = (uint64_t(readRegister(REG_EDX)) << 32) | readRegister(REG_EAX);
        writeRegister(REG_EAX, uint32_t(dividend / divisor), false);
        writeRegister(REG_EDX, uint32_t(dividend % divisor), false);
        break;
    }
    default:
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\tdivisor size(%d)\n",
                                         "void X86Interpreter::performUnsignedDivide()",
                                         int(operands[0].size));
    }
}

// A divisor of -1 negates the dividend itself, so the host division never overflows.
void X86Interpreter::performSignedDivide()
{
    unsigned s = operands[0].size;
    // The divisor is read with its sign, so a byte of 0xFF becomes -1 and takes the branch below.
    int64_t divisor = int32_t(getOperand(0, 1));
    int64_t dividend;
    switch (s) {
    case 8: dividend = int16_t(readRegister(REG_AX)); break;
    case 16: dividend = int32_t((readRegister(REG_DX) << 16) | readRegister(REG_AX)); break;
    case 32:
        dividend = int64_t((uint64_t(readRegister(REG_EDX)) << 32) | readRegister(REG_EAX));
        break;
    default:
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\tdivisor size(%d)\n",
                                         "void X86Interpreter::performSignedDivide()", int(s));
        return;
    }
    int64_t quotient, remainder;
    if (divisor == -1) {
        // Negated as an unsigned number, where wrapping is defined, since the most negative 64-bit
        // value has no positive counterpart.
        quotient = int64_t(0ull - uint64_t(dividend));
        remainder = 0;
    } else {
        // C++ division truncates toward zero and the remainder takes the dividend's sign, just as
        // IDIV does: -7 / 2 gives -3 and -1, stored for bytes as 0xFD in AL and 0xFF in AH.
        quotient = dividend / divisor;
        remainder = dividend % divisor;
    }
    switch (s) {
    case 8:
        writeRegister(REG_AL, uint32_t(quotient), false);
        writeRegister(REG_AH, uint32_t(remainder), false);
        break;
    case 16:
        writeRegister(REG_AX, uint32_t(quotient), false);
        writeRegister(REG_DX, uint32_t(remainder), false);
        break;
    default:
        writeRegister(REG_EAX, uint32_t(quotient), false);
        writeRegister(REG_EDX, uint32_t(remainder), false);
        break;
    }
}

// faultAddress is what the signal reports as its address, while origPC is passed along as the
// place of the fault. For a divide error the two are the same.
void X86Interpreter::raiseFault(int signal, int trap, int code, uint32_t faultAddress)
{
    raiseSignalAt(signal, trap, code, faultAddress, origPC);
}
