/*
 * Prepares a thread that can go through the real run loop with doubles for the interpreter, the
 * translator and the code manager. SetUp sets the global switches, installs the doubles and clears
 * the execution counts; TearDown takes the translator and the interpreter out again. An
 * interpreted run does nothing but count itself and hand back its block, and a translation emits
 * the words that the test chose. The code manager and its blocks last for the whole process, so a
 * block changed by one test stays changed for the next.
 */
#include "RunLoopTestSupport.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

void CountingTranslationSteps::generateCode(BasicBlock* block, IRBlockOptimiser*)
{
    // `body` is called at each translation, so its words can depend on what subject memory holds
    // at that moment.
    const std::vector<uint32_t> words =
        body ? body(block) : std::vector<uint32_t>{PpcInstructions::blr()};
    for (uint32_t w : words)
        buffer_->emit(w);
}

void countOneRun(uint32_t address)
{
    ExecutionCountPair* set = executionCountCache.ways[ExecutionCountCache::setOf(address)];
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w) {
        if (set[w].address == address) {
            ++set[w].count;
            return;
        }
    }
    // A second pass, made only after the whole set has been searched for the address; taking an
    // empty way earlier could enter the same address twice.
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w) {
        if (set[w].address == ExecutionCountCache::kEmptyAddress) {
            set[w] = ExecutionCountPair{address, 1};
            return;
        }
    }
    FAIL() << "the test's set is full";
}

BasicBlock* CountingInterpreter::interpretBlock(uint32_t address, uint64_t* blockTag)
{
    ++runs;
    lastAddress = address;
    // Cleared before the restart, so the run at the new address is an ordinary one and doesn't
    // restart again. The run that restarts is already counted in `runs`.
    if (resumeTo != 0) {
        uint32_t to = resumeTo;
        resumeTo = 0;
        resumeRunLoop(&owner->resumePoint, to, blockTag);
    }
    countOneRun(address);
    // The block's partition even while the manager refuses to hand it out.
    Partition* partition = subjectCodeManager->findActivePartition(address);
    return partition->findOrCreateBlock(owner, address, blockTag);
}

ThreadContext* RunLoopTest::preparedThread()
{
    ThreadContext* t = threadManager->getCurrentContext(true);
    t->interpreter = new CountingInterpreter(t);
    t->cachedPartition = nullptr;
    // The x87 control word a thread starts with: a zero word unmasks every exception, and such
    // a thread stays in the interpreter.
    storeRegisterSlot(t->registerBlock, REG_FPCW, 0x37f);
    return t;
}

void RunLoopTest::SetUp()
{
    LOGFILE_STREAM = LOG_TO_STDERR;
    MAP_MSC_REGIONS_ON_DEMAND = true;
    TRIGGER_THRESHOLD = 4500;
    TRANSLATION_THRESHOLD = 10;
    INTERPRET_ONLY = false;
    codeChangedFlag = 0;
    if (!threadManager)
        threadManager = new ThreadManager();
    // One manager for the process: its whole-space partition keeps the blocks of every test,
    // so each test uses addresses of its own.
    static RefusingCodeManager* theManager = new RefusingCodeManager();
    manager = theManager;
    manager->refuse = false;
    subjectCodeManager = manager;
    thread = preparedThread();
    counting = static_cast<CountingInterpreter*>(static_cast<GenericSubjectInterpreter*>(
        thread->interpreter));
    GenericSubjectInterpreter::resetExecutionCounts();
    // Drops the counts and the `body` and `decode` functions that an earlier use left.
    translation = CountingTranslationSteps();
    blockTranslationSteps = &translation;
}

void RunLoopTest::TearDown()
{
    blockTranslationSteps = nullptr;
    thread->cachedPartition = nullptr;
    // `counting` and thread->interpreter are the same object, so the context's pointer is cleared
    // once it is deleted.
    delete counting;
    thread->interpreter = nullptr;
}

BasicBlock* RunLoopTest::blockAt(uint32_t address)
{
    uint64_t word = 0;
    // Must not be called while `refuse` is set: the manager then returns null, and the partition
    // is used below without a test.
    Partition* partition = manager->acquirePartition(address);
    thread->cachedPartition = partition;
    return partition->findOrCreateBlock(thread, address, &word);
}
