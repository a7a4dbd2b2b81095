/*
 * Prepares the process-wide state the interpreter runs on and drives it by one instruction or one
 * block. A global environment maps the subject window once and installs a mechanism that records a
 * raised signal and jumps out of the interpreter. Before each test, SetUp resets the registers,
 * the window, the mode switches and the signal record, then creates a new interpreter. The jump
 * lands in runOne or interpret, whichever is in progress, so code that may raise a signal has to
 * be run through one of them.
 */
#include "InterpreterTestSupport.h"

#include "Snippets.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <string.h>
#include <sys/mman.h>

RaisedSignal raisedSignal;

namespace {

// Valid only while the runOne or interpret call that filled it is still active; jumping to it
// after that call has returned is undefined.
sigjmp_buf raiseJump;

// Records the signal and leaves the interpreter, as delivery to a subject handler would.
class RecordingMechanism : public ExceptionMechanism {
public:
    // These overrides record nothing and do not jump; only raiseSubjectSignal makes a signal
    // visible to a test.
    void handleSignal(ThreadContext*, siginfo_t*, ExceptionState*) override {}
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}
    void raiseSubjectSignal(ThreadContext*, siginfo_t* info, SubjectExecutionState state) override
    {
        ++raisedSignal.count;
        raisedSignal.signo = info->si_signo;
        raisedSignal.code = info->si_code;
        raisedSignal.address = reinterpret_cast<uintptr_t>(info->si_addr);
        raisedSignal.stateWord = state.stateWord;
        raisedSignal.stateAddress = state.subjectAddress();
        // Control does not return to the interpreter, so the whole record has to be written before
        // this jump. The pending runOne or interpret then returns false.
        siglongjmp(raiseJump, 1);
    }
};

class InterpreterEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        LOGFILE_STREAM = LOG_TO_STDERR;
        MAP_MSC_REGIONS_ON_DEMAND = true;
        if (!threadManager)
            threadManager = new ThreadManager();
        if (!subjectCodeManager)
            subjectCodeManager = new SinglePartitionCodeManager();
        exceptionMechanism = new RecordingMechanism();
        void* want = reinterpret_cast<void*>(uintptr_t(kCodeBase));
        // MAP_FIXED_NOREPLACE refuses to overwrite an existing mapping, and a kernel that doesn't
        // know the flag may choose another address. Comparing the result with the wanted address
        // catches both.
        void* got = mmap(want, kWindowSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(want, got) << "the subject window must sit at its subject address";
        // Range 0 in the page tables: mode 3 finds the window at its own address.
        MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(
            nullptr, kCodeBase, kWindowSize, PROT_READ | PROT_WRITE | PROT_EXEC, 0);
    }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new InterpreterEnvironment);

} // namespace

uint32_t subjectAddressOf(const BasicBlock* block)
{
    return uint32_t(block->subjectAddress);
}

void InterpreterTest::SetUp()
{
    thread = threadManager->getCurrentContext(true);
    memset(thread->registerBlock, 0, 182 * sizeof(uint32_t));
    // Every x87 exception masked, as a thread starts (a zero word unmasks them all, which keeps
    // a thread in the interpreter and raises them); precision and rounding fields stay zero,
    // which the x87 rows are written for.
    set(REG_FPCW, 0x3f);
    // The fill covers the data page too, so bytes a test has not written read as 0xF4, not zero.
    memset(reinterpret_cast<void*>(uintptr_t(kCodeBase)), 0xF4, kWindowSize);
    memcpy(reinterpret_cast<void*>(uintptr_t(kCodeBase)), kSnippetCode, sizeof kSnippetCode);
    memoryConsistencyMode = 0;
    swapMode = SWAP_MODE_HOST_ORDER;
    TRANSLATION_THRESHOLD = 10;
    INTERPRET_ONLY = false;
    X86_INTERPRETER_TURBO = false;
    // The counts belong to the class, not to one interpreter, so without this reset the runs of
    // earlier tests would carry over.
    GenericSubjectInterpreter::resetExecutionCounts();
    raisedSignal = RaisedSignal();
    in = new X86Interpreter(thread);
    // The table's host address takes eight bytes, more than set can pass, so it is copied straight
    // into the register block from REG_GDTR on. It points into this fixture and is good only for
    // the fixture's lifetime.
    uint64_t table = reinterpret_cast<uintptr_t>(gdt);
    memcpy(&thread->registerBlock[REG_GDTR], &table, sizeof table);
}

void InterpreterTest::TearDown()
{
    delete in;
    // The modes are globals that outlive the fixture; a test that switched to reversed byte order
    // must not leave it on for the next one.
    swapMode = SWAP_MODE_HOST_ORDER;
    memoryConsistencyMode = 0;
}

uint32_t InterpreterTest::get(RegisterID r)
{
    uint64_t none = 0;
    return X86DataManagement::getRegisterFromFlagsWord(thread, &none, false, r, 0);
}

void InterpreterTest::set(RegisterID r, uint32_t v)
{
    X86DataManagement::setRegister(thread, r, v);
}

// Works without translation because the window is mapped at its own subject address; the address
// is not checked against the window.
uint8_t* InterpreterTest::data(uint32_t subjectAddress)
{
    return reinterpret_cast<uint8_t*>(uintptr_t(subjectAddress));
}

bool InterpreterTest::runOne(uint32_t address)
{
    // Returns 0 when first called and 1 when raiseSubjectSignal jumps back. The second argument
    // saves the signal mask, so the jump restores it as well.
    if (sigsetjmp(raiseJump, 1) != 0)
        return false;
    // Only pc, status and entryTag are set afresh; registers, flags and tag keep what the test or
    // an earlier call left in them.
    in->pc = address;
    in->status = 0;
    in->entryTag = in->tag;
    in->runOneInstruction();
    return true;
}

bool InterpreterTest::interpret(uint32_t address, uint64_t* tag, BasicBlock** block)
{
    // When a signal is raised, `*block` is not assigned and keeps the caller's value.
    if (sigsetjmp(raiseJump, 1) != 0)
        return false;
    *block = in->interpretBlock(address, tag);
    return true;
}

// Each entry takes 16 bytes, four little-endian words in user_desc order. Index 5 fills bytes 80
// to 95, with the base at 84. The index must be below 32, the number of entries gdt holds.
void InterpreterTest::describeGdt(unsigned index, uint32_t base, uint32_t limit, uint32_t flags)
{
    const uint32_t words[4] = {index, base, limit, flags};
    for (unsigned w = 0; w < 4; ++w)
        for (unsigned b = 0; b < 4; ++b)
            gdt[16 * index + 4 * w + b] = uint8_t(words[w] >> (8 * b));
}
