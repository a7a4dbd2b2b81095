// FLDENV and FRSTOR: the environment image (the 32-bit protected-mode layout, or the 16-bit one
// under an operand-size prefix) back into the x87 state, and for FRSTOR the eight registers
// after it.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X87ControlSupport.h"
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87EnvironmentImage.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "translationDataManager/common/SubjectStateWord.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

constexpr unsigned kRestoreRow = 75;
// The successor's word takes TOP, the in-use mask and the stack fault from fp_stack_top,
// fptag and fpSF: the image may name another TOP or other registers in use than the word the
// block was translated under.
constexpr uint64_t kRefreshFromTagWord = 1ull << stateword::kRefreshShift;
constexpr uint64_t kExactIntegerMask = 0xFFull << 8;
constexpr uint64_t kAllInUse = 0xFFull << 24;

Expression* operandAddress(X86IRConstructor& c) { return c.operandValues.getOperandExpression(1); }

Expression* load(X86IRConstructor& c, unsigned offset, unsigned width)
{
    Expression* at = B().makeAddImmediate(kPlainBits, operandAddress(c), offset);
    return c.lazyState.load(at, c.operandValues.currentSegment, width, 0);
}

// Field k of the image, 16 bits wide in the 16-bit layout; `width` bits of it at most.
Expression* field(X86IRConstructor& c, x87sub::ImageLayout layout, unsigned k, unsigned width = 32)
{
    return load(c, layout.fieldOffset(k), layout.fieldBytes == 2 ? 16 : width);
}

Expression* bits(Expression* word, unsigned shift, uint32_t mask)
{
    return B().makeAndImmediate(kPlainBits, B().makeShiftRightImmediate(kUnsigned, word, shift), mask);
}

// The control word goes through the node that sets the host rounding mode, with fprm from its
// rounding field, as FLDCW does: arithmetic after the load rounds as the restored word says.
// The 16-bit layout has no opcode field.
void loadEnvironment(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    X86LazyState& s = c.lazyState;
    const x87sub::ImageLayout layout = x87sub::imageLayout(in.operandSizePrefix != 0);
    x87::loadControlWord(c, field(c, layout, 0));
    Expression* status = field(c, layout, 1);
    flags->setX87StatusWord(status);
    // The exception flags: the closing substitute shares them out.
    s.storeRegister(REG_TEMP3, status);
    s.storeRegister(REG_FPSF, bits(status, 6, 1));
    s.storeRegister(REG_FP_STACK_TOP, bits(status, 11, 7));
    s.storeRegister(REG_FPTAG, field(c, layout, 2));
    s.storeRegister(REG_FP_IPTR_OFFSET, field(c, layout, 3));
    s.storeRegister(REG_FP_IPTR_SEL, field(c, layout, 4, 16));
    s.storeRegister(REG_FP_LASTOPCODE, layout.fieldBytes == 2 ? B().makeConstant(0) : load(c, 18, 16));
    s.storeRegister(REG_FP_OPTR_OFFSET, field(c, layout, 5));
    s.storeRegister(REG_FP_OPTR_SEL, field(c, layout, 6));
    s.word = (s.word & ~stateword::kRefreshMask) | kRefreshFromTagWord;
    // Until the refresh, every register counts as in use: an empty mask would take a hybrid
    // thread back to doubles at the end of the instruction, whatever the image holds.
    s.word |= kAllInUse;
    s.modeChanged = true;
}

// Both start their block, as FLDCW does, and end it with a substitute (the exception flags):
// the next block starts from the restored stack and rounding mode.
void decodeLoadEnvironment(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (x87::mustStartBlock(c))
        return;
    loadEnvironment(c, in, flags);
    in.restartAtInstruction = 0;
    c.lazyState.callSubstitute(subst_loadExceptionFlags, in, true);
}

// The registers change under every physical number: none keeps an exact 64-bit integer. The
// image holds 80-bit values: a double block of the hybrid setting moves to 80-bit registers
// first, as for FLD m80, rather than round them (FNSAVE, which empties the stack, will often
// have brought the thread back to doubles).
void decodeRestoreState(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (switchToExtendedPrecision(c, in) || x87::mustStartBlock(c))
        return;
    loadEnvironment(c, in, flags);
    // Where the thread goes on in the interpreter when the image unmasks an exception.
    c.lazyState.storeRegister(REG_TEMP2, B().makeConstant(in.address + in.length));
    c.lazyState.word &= ~kExactIntegerMask;
    const unsigned registersOffset = x87sub::imageLayout(in.operandSizePrefix != 0).environmentBytes();
    Expression* registers = B().makeAddImmediate(kPlainBits, operandAddress(c), registersOffset);
    c.lazyState.storeRegister(REG_TEMP1, c.lazyState.addSegmentBase(registers, c.operandValues.currentSegment));
    plantX87Row(c, in, kRestoreRow, false);
}

} // namespace

void addX87EnvironmentOperations(X86OperationTable& table)
{
    table.slots[X86I_FLDENV] = decodeLoadEnvironment;
    table.slots[X86I_FRSTOR] = decodeRestoreState;
}
