// Decoding one instruction into IR: operation dispatch, the after-instruction steps and the
// end of the block.
#include "irConstructor/Sx86/X86IRConstructor.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/BrenmorFlagManagement.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86Operations.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "translationDataManager/common/BasicBlock.h"

#include <csignal>

namespace {

void operationDoingNothing(X86IRConstructor&, X86Instruction&, X86FlagManagement*) {}

// x86 accepts LOCK only on the read-modify-write instructions with a memory destination. Any
// other LOCK raises #UD before the instruction does anything (no store of a LOCK MOV lands).
bool lockMayApply(const X86Instruction& in)
{
    // CMPXCHG's destination is its second operand (the first is the accumulator).
    if (!in.operandIsMemory(in.instructionId == X86I_CMPXCHG ? 1 : 0))
        return false;
    switch (in.instructionId) {
    case X86I_ALU: case X86I_ADC_SBB: case X86I_NOT_NEG: case X86I_CMPXCHG: case X86I_CMPXCHG8B:
    case X86I_BIT_TEST: case X86I_XADD: case X86I_XCHG:
        return true;
    default:
        return false;
    }
}

// Decodes only to learn what the next instruction is: no bytes kept, no state touched.
class LookAheadHooks : public X86DecodeHooks {
public:
    explicit LookAheadHooks(unsigned top) : top_(top) {}
    unsigned x87StackTop() override { return top_; }

private:
    unsigned top_;
};

// An access through a CS override: code segments are never writable and may be execute-only,
// checks generated code does not make. LEA and the hint NOPs only name their operand.
bool accessesThroughCodeSegment(const X86Instruction& in)
{
    if (!in.segmentOverride || in.overrideSegment != REG_CS || in.instructionId == X86I_LEA ||
        in.instructionId == X86I_FLAG_ONLY)
        return false;
    if (in.modrmFetched && in.mod != 3)
        return true;
    for (const X86Operand& op : in.operands) {
        if (op.kind == X86O_MEMORY || op.kind == X86O_STRING_SOURCE)
            return true;
    }
    return false;
}

// A far transfer that may leave for a code segment other than the flat one: the interpreter
// checks the target against the segment's limit before anything changes, and runs the code
// there (generated code honours neither the limit nor the base in every offset). A far JMP or
// CALL to the flat code selector stays in generated code.
bool mayEnterOtherCodeSegment(const X86Instruction& in)
{
    switch (in.instructionId) {
    case X86I_FAR_RET:
    case X86I_IRET:
        return true;
    case X86I_FAR_CALL:
    case X86I_FAR_JMP:
        return !(in.operands[0].kind == X86O_IMMEDIATE && (in.operands[1].value & 0xFFFF) == 0x23);
    default:
        return false;
    }
}

// The states whose blocks the interpreter refuses: a code segment with a base, a string
// continuation.
constexpr uint64_t kWordNotInterpreted = kWordCsBase | kWordOverridePending | kWordSingleInstruction;

bool isX87Escape(uint8_t opcode) { return opcode >= 0xD8 && opcode <= 0xDF; }

// What may follow a lazy FNSTSW AX with AX still owing the status word: the tests, compares and
// moves that read AH through the lazy state, SAHF and the jumps and SETcc on their flags.
bool keepsLazyStatusWord(uint8_t id)
{
    return id == X86I_ALU || id == X86I_FLAG_ONLY || id == X86I_JCC || id == X86I_SETCC ||
           id == X86I_MOV;
}

} // namespace

X86OperationTable::X86OperationTable()
{
    for (X86Operation& slot : slots)
        slot = operationDoingNothing;
    addAluOperations(*this);
    addControlTransferOperations(*this);
    addDataMovementOperations(*this);
    addStackOperations(*this);
    addInterruptOperations(*this);
    addShiftOperations(*this);
    addBitOperations(*this);
    addDecimalAdjustOperations(*this);
    addMultiplyOperations(*this);
    addDivideOperations(*this);
    addDirectionFlagOperations(*this);
    addStringOperations(*this);
    addSystemOperations(*this);
    addSegmentOperations(*this);
    addUnimplementedFloatingOperations(*this);
    addX87ArithmeticOperations(*this);
    addX87DataOperations(*this);
    addX87ControlOperations(*this);
    addX87EnvironmentOperations(*this);
    addX87SubstituteOperations(*this);
    addMmxOperations(*this);
}

X86IRConstructor::X86IRConstructor(X86IRConstructorContext* context, X86OperationTable* host,
                                   X86TranslationServices* services, SubjectCodeReader* reader)
    : lazyState(context, services),
      operandValues(&lazyState),
      flagManager(nullptr),
      context(context),
      host(host),
      services(services),
      instructionLimit(uint32_t(FE_OPT_MAXINSTRUCTIONS)),
      reader_(reader),
      decoder_(*reader, *this)
{
    flagManager = new BrenmorFlagManagement(this, &lazyState, host);
    lazyState.setFlagManager(flagManager);
    context->constructor = this;
}

X86IRConstructor::~X86IRConstructor() { delete flagManager; }

void X86IRConstructor::startBlock(BasicBlock* block)
{
    instructionCount = 0;
    lookAhead = 0;
    statusWordRead = 0;
    hybridPrecision = (block->stateWord >> 7) & 1;
    plantedFault = X86R_NONE;
    // A single-instruction start after a string compare or scan is not one (the instruction
    // repeats); the byte before the block says which. Unreadable: keep the single start.
    bool keepSingle = true;
    uint8_t before = 0;
    if ((block->stateWord & kWordSingleInstruction) &&
        reader_->readCodeByte(context->nextAddress - 1, &before))
        keepSingle = oneByteOpcodeTable[before].instructionId != X86I_STRING;
    lazyState.startBlock(block, keepSingle);
    flagManager->startBlock();
}

bool X86IRConstructor::acceptSegmentOverride(X86Instruction& in)
{
    operandValues.currentSegment = in.overrideSegment;
    if (!FE_ENABLE_SEGMENT_LIMIT_CHECKING) {
        lazyState.word &= ~kWordOverridePending;
        return true;
    }
    if (lazyState.word & kWordOverridePending) {
        lazyState.word &= ~kWordOverridePending;
        return false;
    }
    lazyState.word |= kWordOverridePending;
    return true;
}

void X86IRConstructor::decodeInstruction(uint32_t address)
{
    decoder_.decode(instruction, address, (lazyState.word & kWordSize16) != 0, true);
    if (instruction.decodeFault == X86F_NONE && !instruction.illegal)
        operandValues.buildOperandExpressions(instruction);
}

void X86IRConstructor::reportUnimplementedOpcode()
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "Unimplemented opcode encountered at %p\n",
                                     reinterpret_cast<void*>(uintptr_t(instruction.address)));
    for (int i = 0; i <= 10; ++i) {
        uint8_t byte = 0;
        if (!reader_->readCodeByte(instruction.address + i, &byte))
            break;
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Opcode at byte %d is 0x%01x\n", i, byte);
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "Exiting.\n");
}

void X86IRConstructor::runOperation()
{
    switch (instruction.decodeFault) {
    case X86F_UNREADABLE:
        plantFault(X86R_PAGE_FAULT, instruction.faultAddress);
        return;
    case X86F_TOO_LONG:
        // Past 15 bytes is #GP whatever the prefixes say: a LOCK among them is not misplaced.
        instruction.lockUsed = 1;
        host->slots[X86I_PRIVILEGED](*this, instruction, nullptr);
        return;
    case X86F_UNIMPLEMENTED:
        reportUnimplementedOpcode();
        return;
    default:
        break;
    }
    if (statusWordRead && instructionCount != 0 && isX87Escape(instruction.opcode)) {
        endBeforeInstruction();
        return;
    }
    if ((lazyState.word & kWordStatusWordInAx) && !keepsLazyStatusWord(instruction.instructionId))
        flagManager->materialiseLazyStatusWord();
    if (instruction.illegal || (instruction.lockPrefix && !lockMayApply(instruction))) {
        instruction.lockUsed = 1;
        host->slots[X86I_ILLEGAL](*this, instruction, nullptr);
        return;
    }
    if ((accessesThroughCodeSegment(instruction) || mayEnterOtherCodeSegment(instruction)) &&
        !(lazyState.word & kWordNotInterpreted)) {
        // The interpreter carries it out, or raises its #GP.
        instruction.restartAtInstruction = 1;
        instruction.flagsKind = kX86NoFlags;
        instruction.lockUsed = 1;
        lazyState.callSubstitute(subst_InterpretInstruction, instruction, true);
        return;
    }
    if (!instruction.invalid)
        host->slots[instruction.instructionId](*this, instruction, flagManager);
}

void X86IRConstructor::plantFault(X86RunTimeFault fault, uint32_t faultAddress)
{
    static const int signalOf[] = {0, SIGILL, SIGSEGV, SIGSEGV};
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    instruction.restartAtInstruction = 1;
    lazyState.finishBlock(instruction);
    lazyState.storeExecutionState(instruction);
    b.assignRegister(REG_TEMP1, b.makeConstant(uint32_t(signalOf[fault])));
    b.assignRegister(REG_TEMP2, b.makeConstant(faultAddress));
    instruction.markBlockEnd();
    context->lazyFlagsWord = lazyState.word;
    context->setRunLoopExit();
    plantedFault = fault;
    plantedFaultAddress = faultAddress;
}

void X86IRConstructor::endBeforeInstruction()
{
    // Nothing of the instruction stays: the block's fall-through exit is its own address.
    instruction.length = 0;
    instruction.flagsKind = kX86NoFlags;
    instruction.lockUsed = 1;
    context->stop = 1;
}

void X86IRConstructor::finishInstruction(uint32_t address)
{
    ++instructionCount;
    if (instruction.lockPrefix && !instruction.lockUsed && !instruction.illegal &&
        plantedFault == X86R_NONE)
        host->slots[X86I_ILLEGAL](*this, instruction, nullptr);
    if (instruction.flagsKind != kX86NoFlags && plantedFault == X86R_NONE) {
        if (instruction.flagsKind & kX86FlagsX87Bit)
            flagManager->recordX87Compare(instruction, instruction.flagsKind);
        else
            flagManager->recordOperation(instruction, instruction.flagsKind,
                                         instruction.operands[0].size);
    }
    if (hybridPrecision && SubjectMachineStateManagerConfig::isPrecision64BitPlus() &&
        ((lazyState.word >> 24) & 0xFF) == 0 && (lazyState.word & kWordX87Extended)) {
        lazyState.word &= ~kWordX87Extended;
        flagManager->rectifyX87Conditions();
        context->stop = 1;
    }
    if (!context->stop) {
        if (instructionLimit != 0 && instructionCount >= instructionLimit)
            context->stop = 1;
        else
            context->stop = (lazyState.word & kWordSingleInstruction) ? 1 : 0;
    }
    if (!context->stop && lookAhead) {
        LookAheadHooks hooks(lazyState.x87StackTop());
        X86Decoder scout(*reader_, hooks);
        X86Instruction next;
        scout.decode(next, address + instruction.length, (lazyState.word & kWordSize16) != 0, false);
        if (next.decodeFault == X86F_NONE && (next.flagsKind & kX86FlagsX87Bit) &&
            next.flagsKind != kX86NoFlags)
            context->stop = 1;
    }
    if (FE_ENABLE_LEAVE_STATE_FALLBACK)
        lazyState.fallbackWord = lazyState.word;
}

void X86IRConstructor::justConstructed()
{
    if (context->block->stateWord & kWordUnimplementedFunction)
        reportFunctionNotImplemented(HELIART_REPORT_STATE());
    if (context->extendable || instruction.blockEnd)
        return;
    lazyState.finishBlock(instruction);
    context->lazyFlagsWord = lazyState.word;
    if (!lazyState.modeChanged)
        return;
    context->endKind = X86E_COMPUTED;
    context->exitExpression = expressionBuilder.makeConstant(context->nextAddress);
    context->addressAtEnd = context->nextAddress;
    context->block->flags |= kBlockComputedExit;
    if (irContext)
        irContext->flagWord &= ~(1u << 31);
}
