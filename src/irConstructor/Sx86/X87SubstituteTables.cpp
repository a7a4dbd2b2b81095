// The x87 substitute rows and their operand preparation.
#include "irConstructor/Sx86/X87SubstituteTables.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"
#include "irConstructor/Sx86/X87FunctionSubstitutes.h"
#include "irConstructor/Sx86/X87StackFaults.h"
#include "irConstructor/Sx86/X87StackModel.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

namespace {

// Plants a call to the routine that carries out an x87 instruction. Two constant tables, built at
// compile time from sparse row lists, are indexed by the low seven bits of the sub-operation byte;
// bit 7 asks for a pop, so 0x95 is row 21 with a pop. Planting goes from the stack-fault check to
// the operand set-up, which stores the temporaries and moves the translation-time stack in the
// lazy state word, and then to the row's double or 80-bit routine.
constexpr uint8_t kPop = 0x80;

struct Row {
    unsigned number;
    X87SubstituteEntry entry;
};

// The routines built so far; a null routine is reported when planted.
constexpr Row kMainRows[] = {
    {0, {subst_f2xm1D, subst_f2xm1_80, 0}},        {3, {subst_fnstswAXD, subst_fnstswAX80, 0}},
    {6, {subst_fcosD, subst_fcos80, 0}},
    {9, {subst_fpatanD, subst_fpatan80, 0}},       {10, {subst_fpremD, subst_fprem80, 0}},
    {11, {subst_fprem1D, subst_fprem1_80, 0}},     {12, {subst_fptanD, subst_fptan80, 0}},
    {15, {subst_fsinD, subst_fsin80, 0}},          {16, {subst_fsincosD, subst_fsincos80, 0}},
    {21, {subst_fyl2xD, subst_fyl2x80, 0}},        {22, {subst_fyl2xp1D, subst_fyl2xp1_80, 0}},
    {8, {subst_fldExtendedD, subst_fldExtended80, 1}},
    {14, {subst_fscaleD, subst_fscale80, 0}},
    {18, {subst_fstpExtendedD, subst_fstpExtended80, 1}}, {19, {subst_fxamD, subst_fxam80, 0}},
    {20, {subst_fxtractD, subst_fxtract80, 0}},    {25, {nullptr, nullptr, 1}},
    {26, {subst_fistp64D, subst_fistp64_80, 1}},    {32, {subst_fcmovD, subst_fcmov80, 0}},
    {33, {subst_fcmovD, subst_fcmov80, 0}},  {34, {subst_fcmovD, subst_fcmov80, 0}},
    {35, {subst_fcmovD, subst_fcmov80, 0}},  {36, {subst_fcmovD, subst_fcmov80, 0}},
    {37, {subst_fcmovD, subst_fcmov80, 0}},  {38, {subst_fcmovD, subst_fcmov80, 0}},
    {39, {subst_fcmovD, subst_fcmov80, 0}},  {70, {subst_fldConstantD, subst_fldConstant80, 0}},
    {75, {subst_frstorD, subst_frstor80, 1}},
};

constexpr Row kSingleRows[] = {
    {27, {subst_fbldD, subst_fbld80, 1}},      {28, {subst_fbstpD, subst_fbstp80, 1}},
    {29, {subst_fnsaveD, subst_fnsave80, 1}},  {30, {subst_fnstenvD, subst_fnstenv80, 1}},
    {31, {subst_fnstswD, subst_fnstsw80, 1}},  {48, {subst_fist16D, subst_fist16_80, 1}},
};

// Two rows for one function number would lose one of them.
template <unsigned N>
constexpr bool rowsAreDistinct(const Row (&rows)[N])
{
    bool placed[kX87SubstituteRows] = {};
    for (unsigned i = 0; i < N; ++i) {
        // The range test comes first because the number then indexes placed, which has
        // kX87SubstituteRows entries.
        if (rows[i].number >= kX87SubstituteRows || placed[rows[i].number])
            return false;
        placed[rows[i].number] = true;
    }
    return true;
}
static_assert(rowsAreDistinct(kMainRows), "one row per x87 function number");
static_assert(rowsAreDistinct(kSingleRows), "one row per x87 function number");

template <unsigned N>
constexpr X87SubstituteTable buildTable(const Row (&rows)[N])
{
    // Value-initialised, so a number without a row keeps null routines and restart 0; plantX87Row
    // reports it when it is asked for.
    X87SubstituteTable table{};
    for (unsigned i = 0; i < N; ++i)
        table.rows[rows[i].number] = rows[i].entry;
    return table;
}

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// One bit per physical register: bits 24 to 31 mark those in use, bits 8 to 15 those that still
// hold the integer FILD loaded. The mask wraps the index, so register 8 means register 0.
constexpr uint64_t validBit(unsigned p) { return 1ull << (24 + (p & 7)); }
constexpr uint64_t exactBit(unsigned p) { return 1ull << (8 + (p & 7)); }

// Marks the new top in use and settles its exact bit either way, since an earlier value in that
// register may have left the bit set. With the new top at 7, bit 31 is set and bit 15 cleared,
// then set again if exact.
void push(X86LazyState& s, bool exact)
{
    x87::moveTop(s, -1);
    const unsigned top = s.x87StackTop();
    s.word = (s.word | validBit(top)) & ~exactBit(top);
    if (exact)
        s.word |= exactBit(top);
}

bool takesAddress(unsigned n)
{
    switch (n) {
    case 8: case 18: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 48:
        return true;
    default:
        return false;
    }
}

// The rows whose routine writes a new value into ST(0), after any pop: FXTRACT's old top, now
// ST(1), too. Such a register no longer holds the integer FILD loaded into it.
bool writesTop(unsigned n)
{
    switch (n) {
    case 0: case 6: case 9: case 10: case 11: case 12: case 14: case 15: case 16:
    case 20: case 21: case 22:
        return true;
    default:
        return n >= 32 && n <= 39;
    }
}

// Selects the single table. Operand 1 counts when it is memory; otherwise the size is taken as 0
// and the main table serves.
bool usesTwoByteOrSingleForm(const X86Instruction& in)
{
    const unsigned size = in.operands[1].kind == X86O_MEMORY ? in.operands[1].size : 0;
    return size == 23 || size == 16;
}

} // namespace

constexpr X87SubstituteTable x87SubstituteFunctions = buildTable(kMainRows);
constexpr X87SubstituteTable x87SubstituteFunctionsSingle = buildTable(kSingleRows);

void setUpForX87Substitute(X86IRConstructor& c, X86LazyState& s, X86Instruction& in, uint8_t b)
{
    const unsigned n = b & 127;
    // Row 75 is refused here because its operand is put in place by its caller, which goes to
    // plantX87Row directly.
    if (n == 5 || n > 74)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Unknown parameter %i for setUpForX87Substitute\n", int(n));
    if (takesAddress(n))
        s.storeRegister(REG_TEMP2, s.addSegmentBase(c.operandValues.getOperandExpression(1),
                                                    c.operandValues.currentSegment));
    // Of these loads only row 25 marks the new register exact, and only while the registers hold
    // doubles.
    if (n == 8 || n == 25 || n == 27 || n == kX87ConstantRow)
        push(s, n == 25 && !(s.word & kWordX87Extended));
    if (n == 20)
        push(s, false);
    if (n >= 32 && n <= 39)
        s.storeRegister(REG_TEMP2, B().makeConstant(in.x87Index[1]));
    if (n == kX87ConstantRow)
        s.storeRegister(REG_TEMP2, B().makeConstant(in.subOperation & 7));
    if (n == 29 || n == 30)
        s.storeRegister(REG_TEMP3, B().makeConstant(in.operandSizePrefix ? 1 : 0));
    // Taken after a push and before a pop: a load gets the register it fills, a popping row the
    // top as it was. For row 21 with a pop and TOP 3, temp1 is 3 and the stack then moves to 4.
    s.storeRegister(REG_TEMP1, B().makeConstant(s.x87StackTop()));
    if (b & kPop)
        x87::pop(s);
    // The stack has moved by now, so the top is the register the result lands in. Row 21 with a
    // pop from TOP 3 clears bit 12; row 20 ending at TOP 7 clears bit 15 and, by the wrap, bit 8.
    if (writesTop(n))
        s.word &= ~(exactBit(s.x87StackTop()) | (n == 20 ? exactBit(s.x87StackTop() + 1) : 0));
    // FXAM reports an empty ST(0) by the in-use mask.
    if (n == 3 || n == 19 || n == 29 || n == 30)
        s.storeRegister(REG_FPTAG, B().makeConstant(uint32_t(s.word >> 24) & 0xFF));
    // The fault flag is kept in the translation-time word, so the routine gets it as a constant of
    // the planted code.
    if (n == 3 || n == 29 || n == 30 || n == 31)
        s.storeRegister(REG_FPSF, B().makeConstant((s.word & kWordStackFault) ? 1 : 0));
    // FNSAVE leaves the unit initialised: no fault, no register in use or exact, TOP 0. This must
    // follow the stores above, which hand the routine the values from before the clearing.
    if (n == 29)
        s.word &= ~(kWordStackFault | (0xFFull << 24) | (0xFFull << 8) | (7ull << kWordTopShift));
}

void plantX87Substitute(X86IRConstructor& c, X86Instruction& in, uint8_t b)
{
    // Checked first, while the translation-time stack is still as the instruction found it; a
    // planted fault takes the place of the whole row.
    if (plantX87StackFault(c, in, b))
        return;
    setUpForX87Substitute(c, c.lazyState, in, b);
    plantX87Row(c, in, b & 127, usesTwoByteOrSingleForm(in));
}

void plantX87Row(X86IRConstructor& c, X86Instruction& in, unsigned n, bool single)
{
    const bool extended = (c.lazyState.word & kWordX87Extended) != 0;
    const X87SubstituteEntry& entry = (single ? x87SubstituteFunctionsSingle : x87SubstituteFunctions)[n];
    const X87Substitute routine = extended ? entry.extendedRoutine : entry.doubleRoutine;
    if (!routine) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         single ? "unimplemented substitute x87SubstituteFunctionsSingle[%i]\n"
                                                : "unimplemented substitute x87SubstituteFunctions[%i]\n",
                                         int(n));
        return;
    }
    // Overwritten for each planted row, because switchToExtendedPrecision may have set it to 0 on
    // the same instruction.
    in.restartAtInstruction = entry.restart;
    c.lazyState.callSubstitute(routine, in, true);
}

bool switchToExtendedPrecision(X86IRConstructor& c, X86Instruction& in)
{
    if ((c.lazyState.word & kWordX87Extended) || !SubjectMachineStateManagerConfig::isPrecision64BitPlus())
        return false;
    // The block is ended before the precision bit changes, so it closes as a double block. The bit
    // is then set for the 80-bit code that follows the conversion.
    c.endBeforeInstruction();
    c.lazyState.word |= kWordX87Extended;
    in.restartAtInstruction = 0;
    c.lazyState.callSubstitute(convertX87StackToExtended, in);
    return true;
}
