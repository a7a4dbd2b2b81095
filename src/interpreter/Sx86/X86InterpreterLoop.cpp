// The block loop: entry and exit of interpretation, one instruction at a time, block counting
// and the restart of an abandoned instruction.
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/Sx86/X86InterpreterInstall.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SyscallEntryServices.h"
#include "interpreter/Sx86/InterpreterFaultSites.h"
#include "interpreter/Sx86/InterpreterLockRule.h"
#include "interpreter/Sx86/X86TrapCodes.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "irConstructor/Sx86/LazyFlagsEncodings.h"
#include "irConstructor/Sx86/LazyFlagsRectifier.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "softfloat/softfloat.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/SubjectStateWord.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "utility/SpinLock.h"

#include <string.h>

namespace {

// Any of these in the entry tag: the block is translated without being interpreted. Segment
// registers with a non-standard selector are interpreted (their bases are added, their segments
// checked when they may refuse accesses).
constexpr uint64_t kTagNeverInterpreted = kTagNotInterpreted2 | kTagNotInterpreted5;
constexpr uint32_t kSubjectPageShift = 12;
// Cleared in the tag when interpretation stops: the lazy-flags header and operand sources.
constexpr uint64_t kTagLazyFields = (0x7Full << 36) | (0x3Full << 18);

} // namespace

X86Interpreter::X86Interpreter(ThreadContext* owner) : GenericSubjectInterpreter(owner)
{
    tag = uint64_t(checkInitialPrecision()) << 7;
    entryTag = tag;
}

uint32_t X86Interpreter::checkInitialPrecision()
{
    uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
    if (precision > 1)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Invalid value for initialFPPrecisionSW (%d)",
                                         int(precision));
    return precision;
}

bool X86Interpreter::shouldInterpret()
{
    if (INTERPRET_ONLY || TRANSLATION_THRESHOLD != 0)
        return true;
    return interpretNext != 0;
}

BasicBlock* X86Interpreter::blockForTranslation(uint32_t address)
{
    // Generated code takes no debug traps: single-stepping ends where the interpreter cannot
    // go on (code in a segment with a base, an instruction it leaves to generated code).
    if (watching)
        warnWatchingEnds(address);
    if (tag & kTagTrapFlag) {
        tag &= ~kTagTrapFlag;
        static bool warned = false;
        if (!warned) {
            warned = true;
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "Single-stepping (EFLAGS.TF) ends at 0x%x: generated code runs from there\n",
                unsigned(address));
        }
    }
    // No code is mapped there: the caller interprets it, which raises the fault the program
    // gets, and goes on where that takes it (its handler).
    if (!translateAndInstallBlock(this, address))
        return nullptr;
    Partition* partition = owner->cachedPartition;
    BasicBlock* block = partition->findOrCreateBlock(owner, address, &tag);
    uint32_t* lock = &translationLock;
    SpinLock::lock(lock, owner);
    block->secondFlags = uint8_t(block->secondFlags & ~BLOCK_INTERPRETABLE);
    forceTranslationNext(uint32_t(block->subjectAddress));
    SpinLock::unlock(lock, owner);
    return block;
}

BasicBlock* X86Interpreter::interpretBlock(uint32_t address, uint64_t* blockTag)
{
    // A loop, not a recursion: a program that keeps jumping to code that is not there and
    // leaves each fault's handler by longjmp would otherwise deepen the host stack each time.
    uint64_t nextTag = *blockTag;
    for (;;) {
        BasicBlock* block = interpretOneBlock(address, nextTag);
        if (block != nullptr)
            return block;
        // Nothing there to translate: its first instruction runs here whatever its count, and
        // raises the program's fault.
        address = untranslatableAddress;
        nextTag = tag & ~kTagNeverInterpreted;
        interpretNext = 1;
    }
}

BasicBlock* X86Interpreter::interpretOneBlock(uint32_t address, uint64_t blockTag)
{
    entryTag = blockTag;
    tag = blockTag;
    ebpIsFramePointer = (tag & kTagEbpFramePointer) ? 1 : 0;
    if (tag & kTagNeverInterpreted) {
        BasicBlock* block = blockForTranslation(address);
        untranslatableAddress = address;
        return block;
    }

    makeFlagsExplicit();
    pc = address;
    owner->cachedPartition = nullptr;
    status = INTERPRETER_CONTINUE;
    if (!interpretNext)
        countBlockEntry();
    checkInitialPrecision();
    ExceptionMechanism::leaveTranslatorFromInterpreter(
        SubjectExecutionState(tag, address), owner);
    if (tag & kTagStepStopsAtEntry) {
        tag &= ~kTagStepStopsAtEntry;
        owner->inTranslator = 1;
        PtraceStatus::raiseSingleStepTrap(owner->ptraceStatus, owner, tag, uint64_t(pc) << 32);
    }

    refreshFastPathAllowed();
    while (status == INTERPRETER_CONTINUE) {
        stepInstruction();
        // takeDeferredSignal loads it again with acquire ordering: no barrier on every step.
        if (__atomic_load_n(&owner->signalPending, __ATOMIC_RELAXED) != 0) {
            takeDeferredSignal();
            refreshFastPathAllowed();
        }
    }

    owner->inTranslator = 1;
    if (status == INTERPRETER_CANNOT_INTERPRET)
        pc = origPC;
    else if (status != INTERPRETER_THRESHOLD_REACHED)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "X86Interpreter::interpretBlock:Invalid status value(%d)",
                                         int(status));
    tag = (tag & ~kTagLazyFields & ~kTagEbpFramePointer) |
          (uint64_t(lazyEncodingByHeaderTable[3]) << kLazyWordEncodingShift) |
          (ebpIsFramePointer ? kTagEbpFramePointer : 0);
    releaseExclusiveExecution(owner, false);
    uint32_t resume = pc;
    pc = 0;
    // A thread that stays here (single-stepped, checked, in a code segment other than the flat
    // one), or any thread when interpreting only, goes on here across a change of code segment.
    if ((staysInterpreted() || INTERPRET_ONLY) && status == INTERPRETER_THRESHOLD_REACHED)
        resumeRunLoop(&owner->resumePoint, resume, &tag);
    BasicBlock* block = blockForTranslation(resume);
    if (block == nullptr) {
        untranslatableAddress = resume;
        return nullptr;
    }
    SyscallEntryServices* services = syscallEntryServices();
    if (services != nullptr)
        services->checkExclusiveExecution(owner, SubjectExecutionState(block));
    return block;
}

// A signal that came while this thread interpreted but found no precise point (the stepper
// stopped in interpreter code) waits with the host mask closed. With interpretation only, this
// loop may never return to the translator (a loop that makes no system call): the signal is
// taken here, at the boundary before the next instruction.
void X86Interpreter::takeDeferredSignal()
{
    if (__atomic_load_n(&owner->signalPending, __ATOMIC_ACQUIRE) == 0 ||
        status != INTERPRETER_CONTINUE)
        return;
    ExceptionMechanism::leaveTranslatorFromInterpreter(SubjectExecutionState(tag, pc), owner);
}

void X86Interpreter::resetDecodeState()
{
    for (X86InterpreterOperand& operand : operands)
        operand.kind = OPERAND_NONE;
    emptyOperandRead = 0;
    segmentOverride = lockPrefix = repeatPrefix = 0;
    operandSizePrefix = addressSizePrefix = 0;
    modrmDone = sibDone = hasDisplacement = 0;
    segment = REG_DS;
    checkedSegment = 0;
    codeWordCount = 0;
    codeBase = pc & ~7u;
    fetchBase = codeSegmentBase();
    fetchLimit = (tag & kTagCodeSegment) ? readRegister(REG_CS_LIMIT) : 0xFFFFFFFFu;
    operandSize = addressSize = (entryTag & kTagCode16) ? 16 : 32;
}

void X86Interpreter::runOneInstruction()
{
    refreshFastPathAllowed();
    stepInstruction();
}

void X86Interpreter::refreshFastPathAllowed()
{
    refreshWatching();
    fastPathAllowed =
        X86_INTERPRETER_TURBO && memoryConsistencyMode == 0 && !watching &&
        !(tag & (kTagCheckedAccess | kTagCodeSegment | kTagTrapFlag | kTagSingleStep));
}

void X86Interpreter::stepInstruction()
{
    origPC = pc;
    bool fetchable = false;
    // The fast path reads code with plain loads, from flat code, makes no checked accesses and
    // takes no instruction that a trap follows (TF or a tracer's single step).
    if (fastPathAllowed && fastPathMayFetch(pc)) {
        fetchable = true;
        fastPathLength = 1;
        opcode = fastCodeByteAt(0);
        FastPathHandler fast = fastPathTable[opcode];
        if (fast != nullptr && fast(*this)) {
            pc += fastPathLength;
            interpretNext = 0;
            return;
        }
    }
    // x86 traps after an instruction that began with TF set: POPF setting it runs untrapped,
    // POPF clearing it is trapped. INT 0x80 is not: the gate clears TF until its return.
    const bool stepping = (tag & kTagTrapFlag) != 0;
    gateEntered = 0;
    watchHits = 0;
    if (watching)
        checkExecuteBreakpoints();
    resetDecodeState();
    firstWordFetchable = fetchable;
    opcode = fetchByte();
    dispatchRecord(oneByteOpcodeTable[opcode]);
    if (status == INTERPRETER_CONTINUE) {
        ExecutionHandler execute = executionTable[instructionId];
        const bool twoByte = opcode == 0x0F;
        if (lockPrefix && !interpreterLockAllowed(instructionId, subOperation,
                                                  operands[0].kind == OPERAND_ADDRESS,
                                                  operands[1].kind == OPERAND_ADDRESS))
            illegalInstruction(); // x86 refuses LOCK here (#UD), as translated code does
        else if (modrmDone &&
                 x86RefusedModRMForm(twoByte, twoByte ? secondOpcode : opcode, modrm))
            illegalInstruction();
        else if (execute == nullptr)
            status = INTERPRETER_CANNOT_INTERPRET;
        else if (!raisePendingX87Exception())
            (this->*execute)(subOperation);
    }
    if (watchHits != 0 && status != INTERPRETER_CANNOT_INTERPRET)
        raiseWatchTrap(stepping && !gateEntered);
    if (stepping && status == INTERPRETER_CONTINUE && !gateEntered) {
        tag &= ~kTagSingleStep; // a tracer's step ends with the same trap
        noteStepTrap();
        raiseSignalAt(SIGTRAP, kTrapDebug, TRAP_TRACE, pc, pc);
    }
    if ((tag & kTagSingleStep) && status != INTERPRETER_CANNOT_INTERPRET) {
        noteStepTrap();
        owner->inTranslator = 1;
        tag &= ~kTagSingleStep;
        checkInitialPrecision();
        PtraceStatus::raiseSingleStepTrap(owner->ptraceStatus, owner, tag, uint64_t(pc) << 32);
    }
    interpretNext = 0;
    // Segment loads, EFLAGS (AC, TF) and system calls (a fork's child) change what it depends on.
    refreshFastPathAllowed();
}

// The fast path reads the instruction as data, in accesses of any alignment: it runs only where
// every byte it may read lies on the instruction's own page and x86 may fetch from it. An
// instruction that may run on into the next page is left to the decoding path, which reads
// whole words and raises the fetch fault at the page that has none (a file mapping's page past
// the file's end is mapped and executable, yet a read of it faults).
bool X86Interpreter::fastPathMayFetch(uint32_t address)
{
    constexpr uint32_t kLongestInstruction = 15;
    using Mapper = MultiRangePosixMemoryMapper;
    constexpr uint32_t kFetchable = Mapper::kProtectionRead | Mapper::kProtectionExecute;
    const uint32_t last = address + kLongestInstruction - 1;
    if ((last >> kSubjectPageShift) != (address >> kSubjectPageShift))
        return false;
    // A page with both rights is never refused, mapped or not: one table read for most code.
    return (Mapper::getPageProtection(address) & kFetchable) == kFetchable ||
           codeFetchAt(address) != CodeFetch::kDenied;
}

// The hit, most entries, makes no call and needs no frame; the rest is out of line.
void X86Interpreter::countBlockEntry()
{
    ExecutionCountPair* set = executionCountCache.ways[ExecutionCountCache::setOf(pc)];
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w) {
        if (set[w].address == pc) {
            countPair(&set[w]);
            return;
        }
    }
    countMissedBlockEntry(set);
}

void X86Interpreter::countPair(ExecutionCountPair* pair)
{
    if (uint32_t(TRANSLATION_THRESHOLD) > pair->count)
        ++pair->count;
    else if (!threadsBeingInterrupted && !INTERPRET_ONLY && !staysInterpreted())
        status = INTERPRETER_THRESHOLD_REACHED;
}

// Not in its set's ways: in the victims (swapped back into a way), or a new pair in the first
// free way or in place of one pushed into the victims.
void X86Interpreter::countMissedBlockEntry(ExecutionCountPair* set)
{
    if (ExecutionCountPair* pair = executionCountCache.swapInVictim(set, pc)) {
        countPair(pair);
        return;
    }
    *executionCountCache.freeWay(set) = ExecutionCountPair{pc, 0};
}

void X86Interpreter::restartInstruction()
{
    owner->inTranslator = 1;
    releaseInterpreterLockOf(owner);
    checkInitialPrecision();
    resumeRunLoop(&owner->resumePoint, origPC, &tag);
}

void X86Interpreter::makeFlagsExplicit()
{
    LazyFlagsRectifier rectifier;
    rectifier.rectify(owner, &tag);
}

// The registers change format in place: the first 8 bytes of a register become the 64-bit
// significand and the next 2 its sign and exponent, each in the register file's byte order.
void X86Interpreter::switchToExtendedPrecision()
{
    tag |= kTagExtendedPrecision;
    unsigned top = unsigned(tag >> kTagTopShift) & 7;
    for (unsigned i = 0; i < 8; ++i) {
        RegisterID slot = x87RegisterId((top + i) & 7);
        double value = X86DataManagement::getDoubleSlot(owner, slot);
        uint64_t bits;
        memcpy(&bits, &value, sizeof bits);
        floatx80 extended = float64_to_floatx80(bits);
        uint64_t significand = extended.low;
        uint16_t signExponent = extended.high;
        if (swapModeReversesBytes()) {
            significand = reverseBytes(significand);
            signExponent = __builtin_bswap16(signExponent);
        }
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&owner->registerBlock[slot]);
        memcpy(bytes, &significand, sizeof significand);
        memcpy(bytes + 8, &signExponent, sizeof signExponent);
    }
}

void X86Interpreter::leaveExtendedPrecisionIfStackEmpty()
{
    bool mixedMode = (X87_PRECISION_TYPE & 2) != 0;
    if (!mixedMode || !(tag & kTagExtendedPrecision) || ((tag >> kTagValidShift) & 0xFF) != 0)
        return;
    tag &= ~kTagExtendedPrecision;
    countBlockEntry();
}

namespace {

X86Interpreter* createX86Interpreter(ThreadContext* owner)
{
    return new X86Interpreter(owner);
}

void destroyX86Interpreter(X86Interpreter* interpreter)
{
    delete interpreter;
}

ThreadContext* interpreterLockOwnerOf(ThreadContext* t)
{
    return t->interpreter != nullptr ? t->interpreter->owner : t;
}

void interpretNextBlockOf(ThreadContext* t)
{
    if (t->interpreter != nullptr)
        t->interpreter->interpretNext = 1;
}

// The access a fault at one of the interpreter's memory sites was making, for the pages the
// memory-consistency filter moves to the shared window.
bool currentAccessOf(ThreadContext* t, uint32_t* address, uint32_t* size)
{
    if (t->interpreter == nullptr)
        return false;
    *address = t->interpreter->lastAccessAddress;
    *size = t->interpreter->lastAccessSize;
    return true;
}

} // namespace

void installX86Interpreter()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    interpreterHooks = InterpreterHooks{createX86Interpreter, destroyX86Interpreter,
                                        interpreterLockOwnerOf, interpretNextBlockOf};
    // The state word's refresh marks a segment checked by the descriptor's rule.
    stateword::setSegmentCheckRule(segmentAccessesChecked);
    installInterpreterFaultServices();
    registerInterpreterFaultSites();
}

void installInterpreterFaultServices()
{
    subjectMemoryFaultServices = SubjectMemoryFaultServices{currentAccessOf, interpretNextBlockOf};
}

namespace {

// Programs that link the interpreter get it at once; start-up installs it again in any case,
// since a static library's initialiser runs only when something else pulls its object in.
const bool interpreterInstalled = (installX86Interpreter(), true);

} // namespace
