// The operand-decode handlers, one per decode action: each fetches the operand bytes of its
// pattern into the three operand slots. v is the current operand size.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeTables.h"

namespace {

using I = X86Interpreter;

// The size goes into the slot first because decodeRMOperand is passed only the slot number. For a
// memory operand this step also fetches the bytes of the effective address, so an immediate of the
// same instruction has to be fetched after it.
void E(I& in, unsigned k, uint8_t size)
{
    in.operands[k].size = size;
    in.decodeRMOperand(k);
}

// Takes the register from the reg field of the same ModRM byte that E uses, so E and G may run in
// either order.
void G(I& in, unsigned k, uint8_t size)
{
    in.operands[k].size = size;
    in.decodeRegOperand(k);
}

// A register named by the record: general registers at a size, or a segment register itself.
void R(I& in, unsigned k, uint8_t code, uint8_t size)
{
    // Codes 0x21 to 0x26 are segment registers. They are already final ids and stay 16 bits wide
    // whatever size is asked for, so they must not go through registerForSize.
    if (code >= 0x21 && code <= 0x26)
        in.setOperand(k, code, OPERAND_REGISTER, 16);
    else
        in.setOperand(k, I::registerForSize(code, size), OPERAND_REGISTER, size);
}

// A size other than 8 or 16 reads four bytes. The size therefore decides how far the instruction
// stream advances, and a wrong one would misplace the start of the next instruction.
void immediateOfSize(I& in, unsigned k, uint8_t size)
{
    if (size == 8)
        in.fetchImmediate8(k);
    else if (size == 16)
        in.fetchImmediate16(k);
    else
        in.fetchImmediate32(k);
}

// The constant 1 of the shift-by-one and increment forms. It is implied by the opcode, so no
// instruction byte is fetched for it.
void one(I& in, unsigned k, uint8_t size)
{
    in.setOperand(k, 1, OPERAND_IMMEDIATE, size);
}

void cl(I& in, unsigned k)
{
    in.setOperand(k, REG_CL, OPERAND_REGISTER, 8);
}

} // namespace

// Second stage of the group opcodes: the handler that calls this has filled the operand slots, and
// the reg field of ModRM now picks the operation from the group's table.
void X86Interpreter::groupDispatch(uint8_t group)
{
    // An operand fetch that failed has already set the status; dispatching now would execute the
    // operation on incomplete operands.
    if (status != INTERPRETER_CONTINUE)
        return;
    // E has often fetched the ModRM byte by now. The call is repeated for the callers that have
    // not, and relies on a second call keeping the byte already read.
    fetchModRM();
    groupSelector = reg;
    // Groups are numbered from 1, so group 1 uses table entry 0. Group 0 and numbers above
    // kX86GroupCount have no table and end the interpretation instead of indexing outside the
    // array.
    if (group < 1 || group > kX86GroupCount) {
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    dispatchOperandEntry(x86GroupTable[group - 1], reg);
}

void X86Interpreter::decodeNothing(uint8_t) {}

// Dumps the eleven code bytes from pc to pc + 10 as warnings before the fatal report, so that the
// log holds the bytes needed to identify the instruction.
void X86Interpreter::decodeUnimplementedOpcode(uint8_t)
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "Unimplemented opcode encountered at 0x%x\n", pc);
    for (uint32_t i = 0; i <= 10; ++i)
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Opcode at byte %d is 0x%01x\n", int(i),
                                         unsigned(readCodeU8(pc + i)));
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL, "Exiting.\n");
}

// LOCK goes with REP or REPNE in any order (the lock-elision hints); of several REP and REPNE
// prefixes the last one counts. LOCK before an instruction that cannot be locked is #UD.
void X86Interpreter::lockPrefixDecode(uint8_t)
{
    // Like the other prefix handlers, this records its flag and then decodes the following byte as
    // an opcode, so the flag is in place when the instruction's own handler runs.
    lockPrefix = 1;
    decodeNextOpcode();
}

void X86Interpreter::repeatPrefixDecode(uint8_t code)
{
    repeatKind = code;
    repeatPrefix = 1;
    decodeNextOpcode();
}

void X86Interpreter::segmentPrefixDecode(uint8_t code)
{
    // A later segment prefix overwrites an earlier one, so the last counts. getOperand and
    // writeResult use this segment for address and string source operands, but not for string
    // destinations, which stay in ES.
    segment = code;
    segmentOverride = 1;
    tag &= ~kTagNotInterpreted2;
    decodeNextOpcode();
}

void X86Interpreter::operandSizePrefixDecode(uint8_t)
{
    // The guard makes a repeated 0x66 harmless: without it a second prefix would switch the size
    // back. XOR with 48 swaps the two sizes, as 32 ^ 48 = 16 and 16 ^ 48 = 32.
    if (!operandSizePrefix) {
        operandSizePrefix = 1;
        operandSize ^= 48;
    }
    decodeNextOpcode();
}

// 0x67 switches between 32- and 16-bit addressing: the ModRM forms, direct offsets, the string
// registers (SI, DI, CX), and the count of JCXZ, LOOP and XLAT's base.
void X86Interpreter::addressSizePrefixDecode(uint8_t)
{
    // Toggled once, by the same XOR as the operand size, however often the prefix is repeated.
    if (!addressSizePrefix) {
        addressSizePrefix = 1;
        addressSize ^= 48;
    }
    decodeNextOpcode();
}

void X86Interpreter::decodeGroup(uint8_t code) { groupDispatch(code); }

// Takes its width from operand 0, so a group handler must have decoded that operand first. The
// immediate is fetched this late because it belongs to one operation of the group and not to the
// group's general pattern.
void X86Interpreter::decodeTestImmediate(uint8_t)
{
    immediateOfSize(*this, 1, operands[0].size);
}

void X86Interpreter::decodeGroupEbIb(uint8_t code)
{
    // The r/m operand comes before the immediate because x86 places ModRM, SIB and displacement
    // ahead of it. groupDispatch comes last, when both operands are ready for the operation.
    E(*this, 0, 8);
    fetchImmediate8(1);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEbCl(uint8_t code)
{
    E(*this, 0, 8);
    cl(*this, 1);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEvCl(uint8_t code)
{
    E(*this, 0, operandSize);
    cl(*this, 1);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEvIv(uint8_t code)
{
    E(*this, 0, operandSize);
    immediateOfSize(*this, 1, operandSize);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEvIb(uint8_t code)
{
    E(*this, 0, operandSize);
    // One byte stands for an operand of full size here: 0xFF means -1, not 255.
    fetchSignExtendedImmediate8(1);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEb(uint8_t code)
{
    E(*this, 0, 8);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEv(uint8_t code)
{
    E(*this, 0, operandSize);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEb1(uint8_t code)
{
    E(*this, 0, 8);
    one(*this, 1, 8);
    groupDispatch(code);
}

void X86Interpreter::decodeGroupEv1(uint8_t code)
{
    E(*this, 0, operandSize);
    // The count is a byte even when the operand being shifted is 16 or 32 bits wide, which matches
    // the CL form.
    one(*this, 1, 8);
    groupDispatch(code);
}

void X86Interpreter::decodeX87Escape(uint8_t)
{
    fetchModRM();
    if (status != INTERPRETER_CONTINUE)
        return;
    // The low three bits of the escape opcode choose the table: 0xD8 gives 0, 0xDD gives 5 and
    // 0xDF gives 7.
    unsigned e = unsigned(opcode - 0xD8) & 7;
    // With mod 3 there is no memory operand and the whole ModRM byte selects the operation, so a
    // table of register forms with its own entry count is searched. Otherwise reg alone selects
    // one of eight memory forms.
    if (mod == 3) {
        groupSelector = modrm;
        dispatchX87RegisterForm(x87RegisterTable[e], x87RegisterCountTable[e], modrm);
    } else {
        groupSelector = reg;
        dispatchOperandEntry(x87MemoryTable[e], reg);
    }
}

void X86Interpreter::decodeTwoByteEscape(uint8_t)
{
    secondOpcode = fetchByte();
    // The entries of the two-byte opcodes lie in the same table as the one-byte ones, starting at
    // kX86TwoByteBase.
    dispatchOperandEntry(&oneByteOpcodeTable[kX86TwoByteBase], secondOpcode);
    // Tested after the dispatch and only while the status is still good, so a failure met during
    // decoding is not replaced by the illegal instruction.
    if (status == INTERPRETER_CONTINUE && mmxOpcodePrefixed())
        illegalInstruction();
}

void X86Interpreter::decodeEb(uint8_t) { E(*this, 0, 8); }
void X86Interpreter::decodeEv(uint8_t) { E(*this, 0, operandSize); }

void X86Interpreter::decodeEbGb(uint8_t)
{
    E(*this, 0, 8);
    G(*this, 1, 8);
}

void X86Interpreter::decodeEvGv(uint8_t)
{
    E(*this, 0, operandSize);
    G(*this, 1, operandSize);
}

void X86Interpreter::decodeGbEb(uint8_t)
{
    G(*this, 0, 8);
    E(*this, 1, 8);
}

void X86Interpreter::decodeGvEv(uint8_t)
{
    G(*this, 0, operandSize);
    E(*this, 1, operandSize);
}

// LDS, LES, LSS, LFS, LGS: the register and the far pointer's memory.
void X86Interpreter::decodeFarLoad(uint8_t)
{
    G(*this, 0, operandSize);
    E(*this, 1, operandSize);
}

// The destination register goes to slot 2, which leaves the two factors in slots 0 and 1. The
// immediate is fetched last because it follows the r/m bytes; code 1 marks the form with a
// sign-extended byte.
void X86Interpreter::decodeImulThree(uint8_t code)
{
    G(*this, 2, operandSize);
    E(*this, 0, operandSize);
    if (code == 1)
        fetchSignExtendedImmediate8(1);
    else
        immediateOfSize(*this, 1, operandSize);
}

void X86Interpreter::decodeRegisterCode(uint8_t code) { R(*this, 0, code, operandSize); }

void X86Interpreter::decodeByteRegisterCode(uint8_t code)
{
    setOperand(0, code, OPERAND_REGISTER, 8);
}

void X86Interpreter::decodeWordRegisterCode(uint8_t code)
{
    setOperand(0, code, OPERAND_REGISTER, 16);
}

void X86Interpreter::decodeByteRegisterIb(uint8_t code)
{
    setOperand(0, code, OPERAND_REGISTER, 8);
    fetchImmediate8(1);
}

void X86Interpreter::decodeRegisterIb(uint8_t code)
{
    R(*this, 0, code, operandSize);
    fetchImmediate8(1);
}

void X86Interpreter::decodeRegisterIv(uint8_t code)
{
    R(*this, 0, code, operandSize);
    immediateOfSize(*this, 1, operandSize);
}

void X86Interpreter::decodeEwGw(uint8_t)
{
    E(*this, 0, 16);
    G(*this, 1, 16);
}

void X86Interpreter::decodeEb1(uint8_t)
{
    E(*this, 0, 8);
    one(*this, 1, 8);
}

void X86Interpreter::decodeEv1(uint8_t)
{
    E(*this, 0, operandSize);
    one(*this, 1, 8);
}

void X86Interpreter::decodeIb(uint8_t) { fetchImmediate8(0); }
void X86Interpreter::decodeIv(uint8_t) { immediateOfSize(*this, 0, operandSize); }
void X86Interpreter::decodeIw(uint8_t) { fetchImmediate16(0); }

void X86Interpreter::decodeEwSw(uint8_t)
{
    // mod has to be known before E is called, since it decides the size: a register destination
    // takes the full operand size, while a memory destination gets 16 bits even when the operand
    // size is 32.
    fetchModRM();
    E(*this, 0, mod == 3 ? operandSize : 16);
    decodeSRegOperand(1);
}

void X86Interpreter::decodeSwEw(uint8_t)
{
    decodeSRegOperand(0);
    E(*this, 1, 16);
}

void X86Interpreter::decodeLea(uint8_t)
{
    fetchModRM();
    // The mask turns the operand size into the base of the register ids: 32 & 24 = 0 and 16 & 24 =
    // 16. With reg 3 this gives id 3 at 32 bits and id 19 at 16 bits.
    setOperand(0, uint32_t(operandSize & 24) | reg, OPERAND_REGISTER, operandSize);
    E(*this, 1, operandSize);
}

void X86Interpreter::decodeEw(uint8_t) { E(*this, 0, 16); }

void X86Interpreter::decodeEnter(uint8_t)
{
    // The 16-bit frame size precedes the nesting level in the instruction, so the two fetches must
    // keep this order.
    fetchImmediate16(0);
    fetchImmediate8(1);
}

void X86Interpreter::decodeOutAlIb(uint8_t code)
{
    setOperand(0, code, OPERAND_REGISTER, 8);
    fetchImmediate8(1);
}

void X86Interpreter::decodeAlOb(uint8_t code)
{
    setRegisterOperand(0, code, 8);
    fetchDirectAddress(1, 8);
}

void X86Interpreter::decodeEaxOv(uint8_t code)
{
    setRegisterOperand(0, code, operandSize);
    fetchDirectAddress(1, operandSize);
}

// The store form mirrors decodeAlOb: the memory operand becomes slot 0, the destination, and the
// register slot 1. The address stands directly in the instruction, without a ModRM byte.
void X86Interpreter::decodeObAl(uint8_t code)
{
    fetchDirectAddress(0, 8);
    setRegisterOperand(1, code, 8);
}

void X86Interpreter::decodeAamAad(uint8_t)
{
    setOperand(0, REG_AL, OPERAND_REGISTER, 8);
    // The immediate is the number base of the adjustment, which the instruction carries as a byte
    // of its own.
    fetchImmediate8(1);
    setOperand(2, REG_AH, OPERAND_REGISTER, 8);
}

void X86Interpreter::decodeOvEax(uint8_t code)
{
    fetchDirectAddress(0, operandSize);
    setRegisterOperand(1, code, operandSize);
}

// A relative target with a 16-bit operand size is an IP: it wraps within 64 KB of the code
// segment, whose base the target is linear from (rel8 as well as rel16).
uint32_t X86Interpreter::relativeTarget(uint32_t displacement)
{
    if (operandSize != 16)
        return pc + displacement;
    const uint32_t base = codeSegmentBase();
    // For example, with base 0x10000, pc 0x1FFFE and displacement 5, the offset 0xFFFE + 5 =
    // 0x10003 wraps to 3 and the target is 0x10003.
    return base + ((pc - base + displacement) & 0xFFFF);
}

void X86Interpreter::decodeRel8(uint8_t)
{
    // The displacement is fetched in a statement of its own, because relativeTarget counts from pc
    // and pc must already stand behind the displacement byte.
    uint32_t offset = uint32_t(int32_t(int8_t(fetchByte())));
    setOperand(0, relativeTarget(offset), OPERAND_IMMEDIATE, 32);
}

void X86Interpreter::decodeRelV(uint8_t)
{
    uint32_t offset = operandSize == 16 ? uint32_t(int32_t(int16_t(fetchWord()))) : fetchDword();
    setOperand(0, relativeTarget(offset), OPERAND_IMMEDIATE, 32);
}

void X86Interpreter::decodeFarPointer(uint8_t)
{
    // The offset, whose length follows the operand size, comes first and the 16-bit selector after
    // it.
    uint32_t offset = operandSize == 32 ? fetchDword() : fetchWord();
    setOperand(0, offset, OPERAND_IMMEDIATE, operandSize);
    setOperand(1, fetchWord(), OPERAND_IMMEDIATE, 16);
}

// Reached from decodeX87Escape, which has already fetched ModRM. The table entry supplies the
// operand's size as its code.
void X86Interpreter::decodeX87Memory(uint8_t code)
{
    setStackOperand(0, 0);
    setOperand(1, buildEffectiveAddress(), OPERAND_ADDRESS, code);
}

void X86Interpreter::decodeGvEb(uint8_t)
{
    G(*this, 0, operandSize);
    E(*this, 1, 8);
}

void X86Interpreter::decodeGvEw(uint8_t)
{
    G(*this, 0, operandSize);
    E(*this, 1, 16);
}

void X86Interpreter::decodeCmpsByte(uint8_t)
{
    // CMPS subtracts the DI element from the SI element, so the source string is operand 0 here,
    // the reverse of MOVS.
    operandX(0, 8);
    operandY(1, 8);
}

void X86Interpreter::decodeCmps(uint8_t)
{
    operandX(0, operandSize);
    operandY(1, operandSize);
}

void X86Interpreter::decodeLods(uint8_t code)
{
    R(*this, 0, code, operandSize);
    operandX(1, operandSize);
}

void X86Interpreter::decodeScasByte(uint8_t code)
{
    setRegisterOperand(0, code, 8);
    operandY(1, 8);
}

void X86Interpreter::decodeLodsByte(uint8_t code)
{
    setRegisterOperand(0, code, 8);
    operandX(1, 8);
}

void X86Interpreter::decodeStosByte(uint8_t code)
{
    operandY(0, 8);
    setOperand(1, code, OPERAND_REGISTER, 8);
}

void X86Interpreter::decodeStos(uint8_t code)
{
    operandY(0, operandSize);
    // The register takes the size of operand 0, which therefore has to be set up first.
    setRegisterOperand(1, registerForSize(code, operands[0].size), operands[0].size);
}

void X86Interpreter::decodeXchgEax(uint8_t code)
{
    R(*this, 0, code, operandSize);
    setOperand(1, registerForSize(REG_EAX, operandSize), OPERAND_REGISTER, operandSize);
}

// Completes a group operation whose second operand is the accumulator. Operand 0 must be decoded
// already, as its size selects AL, AX or EAX.
void X86Interpreter::decodeAccumulator(uint8_t)
{
    uint8_t size = operands[0].size;
    setOperand(1, registerForSize(REG_EAX, size), OPERAND_REGISTER, size);
}

void X86Interpreter::decodeScas(uint8_t code)
{
    R(*this, 0, code, operandSize);
    operandY(1, operandSize);
}

void X86Interpreter::decodeMovsByte(uint8_t)
{
    operandY(0, 8);
    operandX(1, 8);
}

void X86Interpreter::decodeMovs(uint8_t)
{
    operandY(0, operandSize);
    operandX(1, operandSize);
}

void X86Interpreter::decodeIbSigned(uint8_t) { fetchSignExtendedImmediate8(0); }

void X86Interpreter::decodeDoubleShiftIb(uint8_t)
{
    // Slot 0 is the operand shifted, slot 1 the count and slot 2 the register whose bits are
    // shifted in. The count byte follows the r/m bytes, so it is fetched last.
    E(*this, 0, operandSize);
    G(*this, 2, operandSize);
    fetchImmediate8(1);
}

void X86Interpreter::decodeDoubleShiftCl(uint8_t)
{
    E(*this, 0, operandSize);
    G(*this, 2, operandSize);
    cl(*this, 1);
}

void X86Interpreter::decodeIncDecRegister(uint8_t code)
{
    R(*this, 0, code, operandSize);
    one(*this, 1, 32);
}

void X86Interpreter::decodeCmpxchgByte(uint8_t)
{
    // The slot order is what compareExchangeResult expects: accumulator in 0, the operand compared
    // in 1 and the new value in 2. A match writes slot 1, a mismatch slot 0.
    setOperand(0, REG_AL, OPERAND_REGISTER, 8);
    E(*this, 1, 8);
    G(*this, 2, 8);
}

void X86Interpreter::decodeCmpxchg(uint8_t)
{
    setOperand(0, registerForSize(REG_EAX, operandSize), OPERAND_REGISTER, operandSize);
    E(*this, 1, operandSize);
    G(*this, 2, operandSize);
}

void X86Interpreter::decodeX87St0St1(uint8_t)
{
    setStackOperand(0, 0);
    setStackOperand(1, 1);
}

void X86Interpreter::decodeX87St0St0(uint8_t)
{
    setStackOperand(0, 0);
    setStackOperand(1, 0);
}

// FTST: ST(0) against a floating zero, an immediate that the x87 operand reads take as +0.
void X86Interpreter::decodeX87St0Zero(uint8_t)
{
    setStackOperand(0, 0);
    setOperand(1, 0, OPERAND_IMMEDIATE, 52);
}
