// The interpreter's three dispatch tables: operand decoding by decode action, execution by
// instruction id, and the fast path by first opcode byte. An empty entry leaves the
// instruction to translated code.
#include "interpreter/Sx86/X86Interpreter.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86MmxElements.h"

namespace {

using I = X86Interpreter;

// Pairs a decode action with the member function that decodes operands for it. Rows stay sparse
// and can stand in whatever order reads best, because makeDecodeTable spreads them into an array
// indexed by the action; the position of a row carries no meaning.
struct DecodeEntry {
    // Index into the 256-slot table. Being a uint8_t it cannot reach past the end, and the braced
    // rows make the compiler reject a constant above 255 instead of cutting it down.
    uint8_t action;
    // Pointer to a non-static member, so it needs an interpreter object to be called on. The rows
    // name the handlers at namespace scope, which means a new handler has to be accessible from
    // outside the class.
    I::DecodeHandler handler;
};

// Several actions share a handler because their operands are decoded alike and only the later work
// differs. X86A_BOUND, for instance, uses the plain decodeGvEv, which leaves the check for a
// memory operand to decodeBound: it calls illegalInstruction when operand 1 is not an address. A
// change to a shared handler such as decodeEb, decodeEv, decodeEvGv or decodeX87Memory therefore
// reaches every action that lists it. Each action should appear once, since a later row silently
// replaces an earlier one.
const DecodeEntry kDecodeEntries[] = {
    {X86A_NONE, &I::decodeNothing},
    {X86A_UNIMPLEMENTED, &I::decodeUnimplementedOpcode},
    {X86A_INVALID, &I::decodeInvalidOpcode},
    {X86A_LOCK, &I::lockPrefixDecode},
    {X86A_REPEAT, &I::repeatPrefixDecode},
    {X86A_SEGMENT, &I::segmentPrefixDecode},
    {X86A_OPERAND_SIZE, &I::operandSizePrefixDecode},
    {X86A_ADDRESS_SIZE, &I::addressSizePrefixDecode},
    {X86A_GROUP, &I::decodeGroup},
    {X86A_TEST_IMMEDIATE, &I::decodeTestImmediate},
    {X86A_GROUP_EB_IB, &I::decodeGroupEbIb},
    {X86A_GROUP_EB_CL, &I::decodeGroupEbCl},
    {X86A_GROUP_EV_CL, &I::decodeGroupEvCl},
    {X86A_GROUP_EV_IV, &I::decodeGroupEvIv},
    {X86A_GROUP_EV_IB, &I::decodeGroupEvIb},
    {X86A_GROUP_EB, &I::decodeGroupEb},
    {X86A_GROUP_EV, &I::decodeGroupEv},
    {X86A_GROUP_EB_1, &I::decodeGroupEb1},
    {X86A_GROUP_EV_1, &I::decodeGroupEv1},
    {X86A_X87_ESCAPE, &I::decodeX87Escape},
    {X86A_TWO_BYTE_ESCAPE, &I::decodeTwoByteEscape},
    {X86A_SETCC_EB, &I::decodeEb},
    {X86A_EB, &I::decodeEb},
    {X86A_EV_MEMORY, &I::decodeEv},
    {X86A_EB_GB, &I::decodeEbGb},
    {X86A_EV_GV, &I::decodeEvGv},
    {X86A_GB_EB, &I::decodeGbEb},
    {X86A_GV_EV, &I::decodeGvEv},
    {X86A_IMUL_THREE, &I::decodeImulThree},
    {X86A_REGISTER_CODE, &I::decodeRegisterCode},
    {X86A_BYTE_REGISTER_CODE, &I::decodeByteRegisterCode},
    {X86A_WORD_REGISTER_CODE, &I::decodeWordRegisterCode},
    {X86A_BYTE_REGISTER_IB, &I::decodeByteRegisterIb},
    {X86A_REGISTER_IB, &I::decodeRegisterIb},
    {X86A_REGISTER_IV, &I::decodeRegisterIv},
    {X86A_EW_GW, &I::decodeEwGw},
    {X86A_BOUND, &I::decodeGvEv},
    {X86A_EB_ONE, &I::decodeEb1},
    {X86A_EV_ONE, &I::decodeEv1},
    {X86A_IB, &I::decodeIb},
    {X86A_IV, &I::decodeIv},
    {X86A_IW, &I::decodeIw},
    {X86A_EW_SW, &I::decodeEwSw},
    {X86A_SW_EW, &I::decodeSwEw},
    {X86A_LEA, &I::decodeLea},
    {X86A_FLAGS_STACK, &I::decodeNothing},
    {X86A_EV, &I::decodeEv},
    {X86A_EW, &I::decodeEw},
    {X86A_ENTER, &I::decodeEnter},
    {X86A_OUT_AL_IB, &I::decodeOutAlIb},
    {X86A_OUT_EAX_IB, &I::decodeRegisterIb},
    {X86A_AL_OB, &I::decodeAlOb},
    {X86A_EAX_OV, &I::decodeEaxOv},
    {X86A_OB_AL, &I::decodeObAl},
    {X86A_AAM_AAD, &I::decodeAamAad},
    {X86A_OV_EAX, &I::decodeOvEax},
    {X86A_REL8, &I::decodeRel8},
    {X86A_REL_V, &I::decodeRelV},
    {X86A_FAR_POINTER, &I::decodeFarPointer},
    {X86A_FAR_LOAD, &I::decodeFarLoad},
    {X86A_X87_MEMORY, &I::decodeX87Memory},
    {X86A_X87_INTEGER_MEMORY, &I::decodeX87Memory},
    {X86A_GV_EB, &I::decodeGvEb},
    {X86A_GV_EW, &I::decodeGvEw},
    {X86A_CMPS_BYTE, &I::decodeCmpsByte},
    {X86A_CMPS, &I::decodeCmps},
    {X86A_LODS, &I::decodeLods},
    {X86A_SCAS_BYTE, &I::decodeScasByte},
    {X86A_LODS_BYTE, &I::decodeLodsByte},
    {X86A_STOS_BYTE, &I::decodeStosByte},
    {X86A_STOS, &I::decodeStos},
    {X86A_XCHG_EAX, &I::decodeXchgEax},
    {X86A_ACCUMULATOR, &I::decodeAccumulator},
    {X86A_SCAS, &I::decodeScas},
    {X86A_MOVS_BYTE, &I::decodeMovsByte},
    {X86A_MOVS, &I::decodeMovs},
    {X86A_IB_SIGNED, &I::decodeIbSigned},
    {X86A_BIT_TEST, &I::decodeEvGv},
    {X86A_DOUBLE_SHIFT_IB, &I::decodeDoubleShiftIb},
    {X86A_DOUBLE_SHIFT_CL, &I::decodeDoubleShiftCl},
    {X86A_INC_DEC_REGISTER, &I::decodeIncDecRegister},
    {X86A_CMPXCHG_BYTE, &I::decodeCmpxchgByte},
    {X86A_CMPXCHG, &I::decodeCmpxchg},
    {X86A_X87_ST0_ST1, &I::decodeX87St0St1},
    {X86A_X87_ST0_ST0, &I::decodeX87St0St0},
    {X86A_X87_ST0_ZERO, &I::decodeX87St0Zero},
    {X86A_MOVD, &I::decodeMovd},
    {X86A_MMX, &I::decodeMmx},
    {X86A_MMX_GROUP, &I::decodeMmxGroup},
};

// Same pairing for the execution step, keyed by instruction id instead of decode action. The two
// number spaces are separate, so equal values in the two lists have nothing to do with each other.
struct ExecutionEntry {
    uint8_t id;
    // The handler's uint8_t argument picks the variant within a family, which lets one row serve
    // many instructions. decodeX87Arithmetic given 0xC1 takes operation 1 (subtract) from the low
    // six bits, swaps the operands for 0x40 and pops the stack for 0x80.
    I::ExecutionHandler handler;
};

// A row means that the interpreter has a handler, not that the instruction completes there.
// X86I_EMPTY and X86I_SEGMENT_PREFIX_FAULT go to decodeCannotInterpret, and X86I_ILLEGAL goes to
// decodeInvalidOpcode, which raises SIGILL. The four bitwise MMX operations are listed by number
// and share decodePackedBitwise; the remaining packed operations are filled in by
// makeExecutionTable. The x87 control and MMX ids are also tested by x87WaitingInstruction, so a
// new no-wait x87 form needs a case there as well as a row here.
const ExecutionEntry kExecutionEntries[] = {
    {X86I_EMPTY, &I::decodeCannotInterpret},
    {X86I_SEGMENT_PREFIX_FAULT, &I::decodeCannotInterpret},
    {X86I_POP_SEGMENT, &I::decodePopSegment},
    // Arithmetic and flags; control transfer, the stack and traps.
    {X86I_FLAG_ONLY, &I::decodeNOP},
    {X86I_NOT_NEG, &I::decodeOneOpArithmetic},
    {X86I_ALU, &I::decodeTwoOpArithmetic},
    {X86I_ADC_SBB, &I::decodeCarryArithmetic},
    {X86I_MUL_ONE, &I::decodeGroup3Multiply},
    {X86I_DIV, &I::decodeDivides},
    {X86I_SALC, &I::decodeSetALFromCarry},
    {X86I_AAA_AAS, &I::decodeAsciiAdjust},
    {X86I_AAM, &I::decodeAsciiAdjustMultiply},
    {X86I_AAD, &I::decodeAsciiAdjustDivide},
    {X86I_DAA_DAS, &I::decodeDecimalAdjust},
    {X86I_XLAT, &I::decodeTableLookup},
    {X86I_LAHF, &I::decodeFlagsToAh},
    {X86I_PUSHA, &I::decodePushAll},
    {X86I_POPA, &I::decodePopAll},
    {X86I_ENTER, &I::decodeEnterFrame},
    {X86I_LOOP, &I::decodeLoop},
    {X86I_PRIVILEGED, &I::decodePrivileged},
    {X86I_JCC, &I::decodeConditionalJump},
    {X86I_JMP, &I::decodeJump},
    {X86I_JECXZ, &I::decodeJumpIfECXZero},
    {X86I_CALL, &I::decodeCall},
    {X86I_RET, &I::decodeReturn},
    {X86I_RET_IW, &I::decodeReturnImm},
    {X86I_LEAVE, &I::decodeLeave},
    {X86I_FAR_CALL, &I::decodeFarCall},
    {X86I_FAR_JMP, &I::decodeFarJump},
    {X86I_LOAD_FAR_POINTER, &I::decodeLoadFarPointer},
    {X86I_FAR_RET, &I::decodeFarReturn},
    {X86I_IRET, &I::decodeInterruptReturn},
    {X86I_PUSH, &I::decodePush},
    {X86I_POP, &I::decodePop},
    {X86I_PUSHF, &I::decodePushFlags},
    {X86I_POPF, &I::decodePopFlags},
    {X86I_INT_N, &I::decodeIntN},
    {X86I_INTO, &I::decodeIntO},
    {X86I_BOUND, &I::decodeBound},
    {X86I_INT3, &I::decodeTrap},
    {X86I_ILLEGAL, &I::decodeInvalidOpcode},
    {X86I_BSWAP, &I::decodeByteSwap},
    {X86I_BIT_SCAN, &I::decodeBitScan},
    {X86I_LEA, &I::decodeLoadEffectiveAddress},
    {X86I_SETCC, &I::decodeSetByteOnCondition},
    {X86I_MOV, &I::decodeMove},
    {X86I_CDQ, &I::decodeConvertWordToDouble},
    {X86I_CWDE, &I::decodeConvertByteToWord},
    {X86I_IMUL_TWO, &I::decodeMultiply},
    {X86I_IMUL_THREE, &I::decodeMultiplyImmediate},
    {X86I_CLD_STD, &I::decodeSetDirectionFlag},
    {X86I_RDTSC, &I::decodeReadTimeStamp},
    {X86I_CPUID, &I::decodeCpuid},
    // Exchanges, shifts, bit tests and strings.
    {X86I_XCHG, &I::decodeExchange},
    {X86I_XADD, &I::decodeExchangeAdd},
    {X86I_CMPXCHG, &I::decodeCompareExchange},
    {X86I_CMPXCHG8B, &I::decodeCompareExchange8Bytes},
    {X86I_CMOVCC, &I::decodeConditionalMove},
    {X86I_SHL, &I::decodeShiftLeft},
    {X86I_SHR, &I::decodeShiftRight},
    {X86I_SAR, &I::decodeShiftArithmeticRight},
    {X86I_ROL, &I::decodeRotateLeft},
    {X86I_ROR, &I::decodeRotateRight},
    {X86I_RCL, &I::decodeRotateCarryLeft},
    {X86I_RCR, &I::decodeRotateCarryRight},
    {X86I_SHLD, &I::decodeDoubleShiftLeft},
    {X86I_SHRD, &I::decodeDoubleShiftRight},
    {X86I_BIT_TEST, &I::decodeBitTest},
    {X86I_STRING, &I::decodeStringOp},
    {X86I_MOV_TO_SEGMENT, &I::decodeMovToSReg},
    {X86I_LAR, &I::decodeLoadAccessRights},
    {X86I_LSL, &I::decodeLoadSegmentLimit},
    {X86I_SGDT, &I::decodeStoreTableRegister},
    {X86I_SIDT, &I::decodeStoreTableRegister},
    {X86I_STORE_SYSTEM_WORD, &I::decodeStoreSystemWord},
    {X86I_VERR, &I::decodeVerifyRead},
    {X86I_VERW, &I::decodeVerifyWrite},
    // x87.
    {X86I_FNCLEX, &I::decode_fnclex},
    {X86I_FFREE, &I::decodeFreeX87Register},
    {X86I_FLD, &I::decode_fld},
    {X86I_FBLD, &I::decode_fbld},
    {X86I_FBSTP, &I::decode_fbstp},
    {X86I_FLDCW, &I::decode_fldcw},
    {X86I_FLDENV, &I::decode_fldenv},
    {X86I_FNINIT, &I::decode_fninit},
    {X86I_FRSTOR, &I::decode_frstor},
    {X86I_FNSAVE, &I::decode_fnsave},
    {X86I_FST_MEMORY, &I::decode_fst},
    {X86I_FNSTENV, &I::decode_fnstenv},
    {X86I_FNSTCW, &I::decode_fnstcw},
    {X86I_FCMOVCC, &I::decode_fcmov},
    {X86I_FDECSTP, &I::decode_fdecstp},
    {X86I_FINCSTP, &I::decode_fincstp},
    {X86I_FST_REGISTER, &I::decode_fst_st},
    {X86I_X87_ARITHMETIC, &I::decodeX87Arithmetic},
    {X86I_FXCH, &I::decode_fxch},
    {X86I_X87_CONSTANT, &I::decode_fldconst},
    {X86I_X87_COMPARE, &I::decode_fcom},
    {X86I_FNSTSW, &I::decode_fstsw_select},
    {X86I_FILD64, &I::decode_fild64},
    {X86I_FSQRT, &I::decode_fsqrt},
    {X86I_FPTAN, &I::decode_fptan},
    {X86I_FSINCOS, &I::decode_fsincos},
    {X86I_FCHS, &I::decode_fchs},
    {X86I_FABS, &I::decode_fabs},
    {X86I_FISTP64, &I::decode_fistp64},
    {X86I_FRNDINT, &I::decode_frndint},
    {X86I_F2XM1, &I::decode_f2xm1},
    {X86I_FYL2X, &I::decode_fyl2x},
    {X86I_FYL2XP1, &I::decode_fyl2xp1},
    {X86I_FPATAN, &I::decode_fpatan},
    {X86I_FPREM, &I::decode_fprem},
    {X86I_FPREM1, &I::decode_fprem1},
    {X86I_FSIN, &I::decode_fsin},
    {X86I_FCOS, &I::decode_fcos},
    {X86I_FSCALE, &I::decode_fscale},
    {X86I_FXAM, &I::decode_fxam},
    {X86I_FXTRACT, &I::decode_fxtract},
    // MMX.
    {X86I_EMMS, &I::decodeEmptyMmxState},
    {X86I_MOVD, &I::decodeMoveDoubleword},
    {X86I_MOVQ, &I::decodeMoveQuadword},
    {125, &I::decodePackedBitwise}, // PAND
    {126, &I::decodePackedBitwise}, // PANDN
    {136, &I::decodePackedBitwise}, // POR
    {158, &I::decodePackedBitwise}, // PXOR
};

// Turns the sparse list into a direct lookup, so that finding a handler costs one index and no
// search.
std::array<I::DecodeHandler, 256> makeDecodeTable()
{
    // The empty braces set every slot to a null member pointer. Without them, actions that have no
    // row would hold indeterminate values.
    std::array<I::DecodeHandler, 256> table{};
    for (const DecodeEntry& e : kDecodeEntries)
        table[e.action] = e.handler;
    return table;
}

// Fills the table from two sources: the explicit rows first, then the ids of the MMX element
// table. An id found in neither keeps its null handler.
std::array<I::ExecutionHandler, 256> makeExecutionTable()
{
    // Null is what x86InterpreterExecutes reads as "no handler", so its answer for unlisted ids
    // depends on this initialisation.
    std::array<I::ExecutionHandler, 256> table{};
    // This loop runs before the MMX one, so on a shared id the MMX row would win. Ids 125, 126,
    // 136 and 158 keep decodePackedBitwise only as long as kMmxPackedOperations does not list
    // them.
    for (const ExecutionEntry& e : kExecutionEntries)
        table[e.id] = e.handler;
    // Every other packed operation applies its row of the MMX element table.
    for (const MmxPackedOperation& row : kMmxPackedOperations)
        table[row.id] = &I::decodePackedOperation;
    return table;
}

} // namespace

// Built by an ordinary function call during static initialisation. Constructors of globals in
// other source files must not depend on either table, as they may run first and find null
// handlers.
const std::array<I::DecodeHandler, 256> X86Interpreter::operandDecodeTable = makeDecodeTable();
// Constant once built, so threads can read it without locking. A new instruction is added as a row
// in the list above, not by storing into the table at run time.
const std::array<I::ExecutionHandler, 256> X86Interpreter::executionTable = makeExecutionTable();

// Tells whether an instruction id has an execution handler; any uint8_t is a valid index, so no
// range check is needed. Id 125 gives true through its explicit row, and an id in neither source
// gives false. True does not promise that interpretation goes on afterwards: decodeIntO, for one,
// sets INTERPRETER_CANNOT_INTERPRET once it has raised its overflow signal.
bool x86InterpreterExecutes(uint8_t instructionId)
{
    return X86Interpreter::executionTable[instructionId] != nullptr;
}
