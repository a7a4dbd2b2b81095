// The block driver: decodes a block instruction by instruction, extends it across constant
// jumps, and plants its one exit.
#include "irConstructor/Sx86/X86IRConstructorContext.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRRectification.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "utility/MemoryBarriers.h"

namespace {

// Nodes made between instructions belong to none: they carry subject address 0.
void markInstructionStart()
{
    if (subjectRectificationTable != nullptr)
        subjectRectificationTable->clearNodeSubjectAddress();
}

} // namespace

void X86IRConstructorContext::startBlock(uint32_t start, BasicBlock* block, ThreadContext* thread)
{
    extendable = 1;
    decoding = 1;
    stop = 0;
    preExitExpression = nullptr;
    exitExpression = nullptr;
    this->block = block;
    this->thread = thread;
    takePartitionBounds(thread);
    // This must precede constructor->startBlock, which reads the byte at nextAddress - 1 to decide
    // whether a single-instruction start is kept.
    nextAddress = start;
    constructor->startBlock(block);
    // Tested on the lazy word, not block->stateWord, because constructor->startBlock has just
    // passed on whether to keep the single start. Decoding then backs up over the byte before the
    // block and the counted prefixes: start 0x1000 with a count of 2 begins at 0xFFD.
    if (constructor->lazyState.word & kWordSingleInstruction)
        nextAddress = start - uint32_t((block->stateWord & kWordPrefixCountMask) >>
                                       kWordPrefixCountShift) - 1;
}

// A thread gathering a group block holds no one partition (its members were each decoded
// within their own already); without a partition nothing bounds decoding.
void X86IRConstructorContext::takePartitionBounds(ThreadContext* thread)
{
    partitionLow = 0;
    partitionHigh = 0xFFFFFFFFu;
    Partition* partition = thread ? thread->cachedPartition : nullptr;
    // Both cases keep the full 32-bit range set above, so the range test in buildBlock cannot end
    // decoding.
    if (partition == nullptr || partition == ThreadManager::kAnyPartition)
        return;
    partitionLow = partition->low;
    partitionHigh = partition->high;
}

// Reached when decoding has ended. With extendable still set, whoever cleared decoding must have
// stored targetAddress, since both accepted kinds continue there. Another end kind has to clear
// extendable first, or it lands in the error below.
bool X86IRConstructorContext::wantToExtend()
{
    if (!extendable)
        return false;
    if (endKind == X86E_FALL_THROUGH || endKind == X86E_JUMP) {
        nextAddress = targetAddress;
        return true;
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "X86IRConstructorContext::wantToExtend:Hit default case.");
    return false;
}

void X86IRConstructorContext::setComputedExit(BasicBlock*, Expression* exit, uint64_t word)
{
    // Unlike setDirectJumpExit, this leaves stop, decoding and extendable alone, so the caller has
    // to end decoding itself.
    endKind = X86E_COMPUTED;
    exitExpression = exit;
    // While an operation runs, nextAddress has not yet moved past its instruction: a two-byte jump
    // at 0x1000 records 0x1000, not 0x1002.
    addressAtEnd = nextAddress;
    // This word lasts only if the instruction is marked as block end; otherwise justConstructed
    // replaces it with lazyState.word.
    lazyFlagsWord = word;
}

void X86IRConstructorContext::setConditionalExit(BasicBlock*, Expression* condition, uint32_t target,
                                                 uint32_t fallThrough, uint64_t word)
{
    endKind = X86E_CONDITIONAL;
    exitExpression = condition;
    targetAddress = target;
    // The caller passes the fall-through address because nextAddress still names the current
    // instruction here. plantExit gives both sides the same lazy word.
    fallThroughAddress = fallThrough;
    lazyFlagsWord = word;
}

void X86IRConstructorContext::setPreExitFallThrough(Expression* expression)
{
    endKind = X86E_SIDE_EFFECT_FALL_THROUGH;
    preExitExpression = expression;
}

void X86IRConstructorContext::setDirectJumpExit(uint32_t target)
{
    // Setting stop makes the driver clear extendable, so the jump becomes the block's exit instead
    // of being decoded through.
    endKind = X86E_JUMP;
    targetAddress = target;
    stop = 1;
}

// The caller stores the state beforehand, as plantFault does with finishBlock and
// storeExecutionState, and sets lazyFlagsWord itself when it marks the block end.
void X86IRConstructorContext::setRunLoopExit()
{
    endKind = X86E_RUN_LOOP;
    stop = 1;
}

void X86IRConstructorContext::setFallThroughOrInterpreterExit(Expression* condition)
{
    // Only the condition is kept. plantExit reads nextAddress later, after the loop has added the
    // instruction's length.
    endKind = X86E_FALL_THROUGH_OR_INTERPRETER;
    exitExpression = condition;
    stop = 1;
}

void X86IRConstructorContext::plantExit()
{
    uint64_t* word = &lazyFlagsWord;
    switch (endKind) {
    case X86E_FALL_THROUGH:
        exits_.plantDirectExit(block, nextAddress, word, irContext);
        break;
    case X86E_JUMP:
        exits_.plantDirectExit(block, targetAddress, word, irContext);
        break;
    case X86E_COMPUTED:
        exits_.plantComputedExit(block, exitExpression, word, irContext, addressAtEnd);
        break;
    case X86E_CONDITIONAL:
        exits_.plantConditionalExit(block, exitExpression, targetAddress, word, fallThroughAddress,
                                    word, irContext);
        break;
    case X86E_SIDE_EFFECT_FALL_THROUGH:
        exits_.setPreExitExpression(preExitExpression, irContext);
        exits_.plantDirectExit(block, nextAddress, word, irContext);
        break;
    case X86E_SIDE_EFFECT_COMPUTED:
        exits_.setPreExitExpression(preExitExpression, irContext);
        exits_.plantIndirectExit(block, exitExpression, word, irContext);
        break;
    case X86E_RUN_LOOP:
        exits_.plantRunLoopExit(block, word, irContext);
        break;
    case X86E_FALL_THROUGH_OR_INTERPRETER:
        exits_.plantInterpreterExitIf(block, exitExpression, nextAddress, word, irContext);
        break;
    default:
        break;
    }
}

// The inner loop takes one instruction per turn, the outer one a stretch of code between followed
// jumps. Operations steer both through endKind, stop, decoding and extendable, and a single exit
// is planted at the end.
void X86IRConstructorContext::buildBlock(ThreadContext* thread, BasicBlock* block, uint32_t start,
                                         IRContext* context, X86CodeRecorder* secondRecorder)
{
    X86IRConstructor& c = *constructor;
    X86TranslationServices& services = *c.services;
    expressionBuilder.irContext = context;
    irContext = context;
    c.irContext = context;
    X86CodeRecorder recorder;
    bool keepCode = services.wantsSubjectCodeCopy() && !services.groupBlockInProgress();
    irRectificationView.frontEndContext = context;
    markInstructionStart();
    startBlock(start, block, thread);

    while (extendable) {
        endKind = X86E_FALL_THROUGH;
        while (decoding) {
            c.operandValues.reset();
            // A stop set during the previous instruction takes effect here, after that instruction
            // was finished, recorded and stepped over. Clearing extendable as well keeps
            // wantToExtend from carrying on.
            if (stop || nextAddress < partitionLow || nextAddress > partitionHigh) {
                decoding = 0;
                extendable = 0;
                break;
            }
            services.setCurrentAnnotation(services.lookUpAnnotation(nextAddress));
            c.decodeInstruction(nextAddress);
            X86Instruction& in = c.instruction;
            // Code that cannot be read (or an opcode not implemented) past the block's first
            // instruction ends the block before it: the fault comes only if it is reached.
            if ((in.decodeFault == X86F_UNREADABLE || in.decodeFault == X86F_UNIMPLEMENTED) &&
                c.instructionCount != 0) {
                // nextAddress still names this instruction, so a fall-through exit leads to it. As
                // the first of its own block it has instructionCount 0, and runOperation then
                // raises the fault or reports the opcode.
                decoding = 0;
                extendable = 0;
                break;
            }
            context->settings.faultHistoryType = services.faultHistoryAt(in.address);
            // Decoding may already have changed kWordOverridePending in lazyState.word through
            // acceptSegmentOverride. fallbackWord is the copy finishInstruction took before that.
            c.lazyState.startInstruction(in.address, FE_ENABLE_LEAVE_STATE_FALLBACK
                                                         ? c.lazyState.fallbackWord
                                                         : c.lazyState.word);
            uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
            if (precision != 0 && precision != 1)
                ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                                 "Invalid value for initialFPPrecisionSW (%d)",
                                                 int(precision));
            c.runOperation();
            // The bytes read of an instruction that faults (too long, or cut by a page it
            // cannot fetch from) decide the fault as much as a whole instruction's bytes decide
            // what it does: a write to them retires the block.
            const bool bytesRead = in.decodeFault != X86F_UNIMPLEMENTED && in.length != 0;
            // The length is tested after runOperation because endBeforeInstruction zeroes it; an
            // instruction left to the next block must not be recorded in this one.
            if (keepCode && bytesRead)
                recorder.append(in.address, in.rawBytes, in.length);
            if (secondRecorder && bytesRead)
                secondRecorder->append(in.address, in.rawBytes, in.length);
            // Needs the length for its look-ahead and may set stop, which the top of the loop acts
            // on.
            c.finishInstruction(in.address);
            markInstructionStart();
            // A five-byte instruction at 0x1000 moves this to 0x1005. After endBeforeInstruction
            // the length is 0, so the exit address stays at 0x1000.
            nextAddress += in.length;
        }
        if (wantToExtend()) {
            // The block is not started again: lazy state and instructionCount carry over, so the
            // instruction limit spans followed jumps. A target outside the partition ends the
            // block at the next range test, with a fall-through exit to that target.
            endKind = X86E_FALL_THROUGH;
            extendable = 1;
            decoding = 1;
            continue;
        }
        // Must run before plantExit: it can turn the end into a computed exit when the mode
        // changed, and it sets the lazy word that the exit uses.
        c.justConstructed();
        plantExit();
        extendable = 0;
    }
    if (keepCode) {
        services.storeSubjectCode(block, recorder);
        lwsync(); // the saved code is published before the block
    }
}
