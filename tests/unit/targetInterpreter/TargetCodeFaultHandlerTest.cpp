// The handler of faults in generated code: it steps the faulting block with a scripted
// interpreter, ends where the thread comes back to the fault or leaves the block (or generated
// code), and turns the accesses it saw into the block's profile.
#include "../faults/FaultDataTestSupport.h"
#include "../faults/FaultTestSupport.h"

#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "targetInterpreter/FaultAnalysisHooks.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "translationDataManager/common/TargetCodeRegionList.h"
#include "utility/pools/MemoryPool.h"

#include <gtest/gtest.h>

#include <new>
#include <string.h>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr int kNip = 32;
constexpr uint32_t kBlockAddress = 0x8049000;
constexpr uint32_t kOtherAddress = 0x804a000;

// One scripted step: where NIP goes, the record the step appends at the old NIP (kind 0 for
// none), the stop it reports instead, and whether it enters the translator.
struct ScriptedStep {
    uint64_t next;
    uint32_t recordKind;
    uint32_t stop;
    bool entersTranslator;
};

std::vector<ScriptedStep> script;
size_t stepsTaken = 0;
int interpretersMade = 0;
int interpretersEnded = 0;
std::vector<BasicBlock*> retranslated;

class ScriptedInterpreter : public TargetInterpreter {
public:
    ~ScriptedInterpreter() override { ++interpretersEnded; }
    void step(ThreadContext* thread, ExceptionState* context) override
    {
        // Past the script the thread would go on for ever: a failure, ended by a stop.
        if (stepsTaken >= script.size()) {
            ADD_FAILURE() << "stepped past the script";
            stop_ = 1;
            return;
        }
        const ScriptedStep& s = script[stepsTaken++];
        stop_ = s.stop;
        if (s.stop != 0)
            return;
        if (s.recordKind != 0 && records_ != nullptr)
            append(context->uc_mcontext.gp_regs[kNip], s.recordKind);
        context->uc_mcontext.gp_regs[kNip] = s.next;
        if (s.entersTranslator)
            thread->inTranslator = 1;
    }
    void run(ThreadContext*, ExceptionState*) override {}
    uint32_t getStopType() override { return stop_; }
    void setRecordList(TargetAccessRecordList* list) override { records_ = list; }

private:
    void append(uint64_t address, uint32_t kind)
    {
        TargetAccessRecord* r = static_cast<TargetAccessRecord*>(records_->pool->allocate());
        *r = TargetAccessRecord{address, kind, nullptr};
        if (records_->last != nullptr)
            records_->last->next = r;
        else
            records_->first = r;
        records_->last = r;
    }

    TargetAccessRecordList* records_ = nullptr;
    uint32_t stop_ = 0;
};

TargetInterpreter* makeScripted(void* storage, size_t size)
{
    if (size < sizeof(ScriptedInterpreter))
        return nullptr;
    ++interpretersMade;
    return new (storage) ScriptedInterpreter();
}

void recordRetranslation(BasicBlock* block)
{
    retranslated.push_back(block);
}

// Counts the deliveries of a real subject fault.
class CountingMechanism : public ExceptionMechanism {
public:
    void handleSignal(ThreadContext*, siginfo_t*, ExceptionState*) override {}
    void deliverHostSignal(siginfo_t*, ExceptionState* state, ThreadContext*) override
    {
        ++deliveries;
        deliveredAt = state->uc_mcontext.gp_regs[kNip];
    }
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}

    int deliveries = 0;
    uint64_t deliveredAt = 0;
};

BasicBlock* nextBlock()
{
    static BasicBlock blocks[64];
    static unsigned used = 0;
    return &blocks[used++ % 64];
}

uint64_t codeLow = 0;
uint64_t codeHigh = 0;
bool inTestCode(uint64_t address)
{
    return address >= codeLow && address < codeHigh;
}

class TargetCodeFaultHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installFaultAnalysisHooks();
        views_.install();
        savedThreads_ = threadManager;
        threadManager = new ThreadManager();
        thread_ = threadManager->getCurrentContext(true);
        thread_->inTranslator = 0;
        rectificationSettings.recordBlockRegions = true;
        setRectificationLevel(63);
        block_->initialise(kBlockAddress, 0);
        other_->initialise(kOtherAddress, 0);
        // Two blocks one after the other in one code region: the faulting block has sites at
        // words 2 (subject +3) and 5 (subject +7).
        writeBlock(area_, *block_, {{2, kBlockAddress + 3}, {5, kBlockAddress + 7}});
        // The other block has region data but no fault data.
        writeBlock(otherArea_, *other_, {}, false);
        codeLow = area_.codeStart();
        codeHigh = area_.codeStart() + 4096;
        TargetCodeRegionList::add(false, area_.codeStart(), area_.codeStart() + 4096);
        TargetCodeRegionList::add(false, otherArea_.codeStart(), otherArea_.codeStart() + 4096);
        preciseMechanismServices.inGeneratedCode = [](uint64_t a) {
            return inTestCode(a) || (a >= otherStart && a < otherStart + 4096);
        };
        otherStart = otherArea_.codeStart();
        preciseMechanismServices.createTargetInterpreter = makeScripted;
        savedRetranslation_ = retranslateOnNextEntry;
        retranslateOnNextEntry = recordRetranslation;
        script.clear();
        retranslated.clear();
        stepsTaken = 0;
        interpretersMade = interpretersEnded = 0;
        savedMechanism_ = exceptionMechanism;
        exceptionMechanism = &mechanism_;
        savedMode_ = memoryConsistencyMode;
        memoryConsistencyMode = 3;
    }
    void TearDown() override
    {
        memoryConsistencyMode = savedMode_;
        exceptionMechanism = savedMechanism_;
        retranslateOnNextEntry = savedRetranslation_;
        TargetCodeRegionList::remove(area_.codeStart());
        TargetCodeRegionList::remove(otherArea_.codeStart());
        preciseMechanismServices = defaultPreciseMechanismServices();
        rectificationSettings.recordBlockRegions = false;
        setRectificationLevel(0);
        delete threadManager;
        threadManager = savedThreads_;
    }

    struct Site {
        unsigned word;
        uint32_t subjectAddress;
    };
    void writeBlock(CodeArea& area, BasicBlock& block, std::vector<Site> sites,
                    bool withFaultData = true)
    {
        block.setTargetCodePtr(area.codeStart());
        TargetCodeFaultMapper mapper;
        mapper.beginTargetCode(area.codeStart(), &block, 0);
        mapper.noteBlockEntry(area.codeStart(), SubjectExecutionState(&block));
        for (const Site& s : sites) {
            mapper.setRecordState(SubjectExecutionState(0, s.subjectAddress), nullptr);
            mapper.noteFaultingInstruction(area.codeStart() + 4 * s.word);
        }
        TargetCodeFaultMapper::writeBlockRegionData(&area.buffer(), &block, nullptr);
        if (withFaultData)
            mapper.writeFaultData(&area.buffer());
        ASSERT_TRUE(area.buffer().ok());
    }
    uint64_t word(unsigned k) const { return area_.codeStart() + 4 * k; }
    // Places in the scripts: k is word k of the faulting block, 100 + k word k of the other
    // block, 1000 an address outside generated code.
    uint64_t place(uint64_t k) const
    {
        return k >= 1000 ? 0x1000 : k >= 100 ? otherStart + 4 * (k - 100) : word(unsigned(k));
    }
    void setScript(std::vector<ScriptedStep> steps)
    {
        script = steps;
        for (ScriptedStep& s : script)
            s.next = place(s.next);
        stepsTaken = 0;
    }

    int faultAt(unsigned k) { return faultAtAddress(word(k)); }
    int faultAtAddress(uint64_t pc)
    {
        memset(&context_, 0, sizeof context_);
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGSEGV;
        info_.si_code = SEGV_MAPERR;
        context_.uc_mcontext.gp_regs[kNip] = pc;
        int action = 0;
        handleTargetCodeFault(thread_, &context_, &action, &info_);
        return action;
    }
    uint32_t profiledKinds(uint32_t subjectAddress)
    {
        return TargetCodeProfileTable::findOrCreate(reinterpret_cast<uint64_t>(block_))
            ->kindsOf(subjectAddress);
    }

    static uint64_t otherStart;
    CountingMechanism mechanism_;
    ExceptionMechanism* savedMechanism_ = nullptr;
    uint32_t savedMode_ = 0;
    void (*savedRetranslation_)(BasicBlock*) = nullptr;
    ScriptedViews views_;
    CodeArea area_{8};
    CodeArea otherArea_{4};
    // Each test its own blocks: the profile table outlives the tests.
    BasicBlock* block_ = nextBlock();
    BasicBlock* other_ = nextBlock();
    ThreadContext* thread_ = nullptr;
    ThreadManager* savedThreads_ = nullptr;
    siginfo_t info_;
    ExceptionState context_;
};

uint64_t TargetCodeFaultHandlerTest::otherStart = 0;

TEST_F(TargetCodeFaultHandlerTest, SteppingEndsWhereTheThreadReturnsToTheFaultOrLeavesTheBlock)
{
    // Action 1: the thread goes on from where stepping ended. Action 2: its interpreter takes
    // the block from the precise point of the faulting instruction, taken again only when the
    // registers moved on (a loop back to the fault).
    struct Case {
        const char* name;
        std::vector<ScriptedStep> steps;  // `next` as a word index of the faulting block, or
                                          // 100 + k for word k of the other block, 1000 outside
        int action;
        uint64_t endWord;
        bool pointTakenAgain;
    };
    const Case cases[] = {
        // A re-pointed index register only: the thread goes on from the fault again.
        {"round the loop", {{3, 3, 0, false}, {4, 0, 0, false}, {2, 0, 0, false}}, 1, 2, false},
        // Back at the fault after an access to a shared or private window: the block's code
        // would fault there again until its next entry.
        {"shared window", {{3, 1, 0, false}, {2, 0, 0, false}}, 2, 2, true},
        {"private window", {{3, 2, 0, false}, {2, 0, 0, false}}, 2, 2, true},
        // Another block's first instruction ends the stepping; its inside does not.
        {"into another block", {{6, 3, 0, false}, {100, 0, 0, false}}, 1, 100, false},
        {"through another block's inside",
         {{101, 0, 0, false}, {102, 0, 0, false}, {3, 0, 0, false}, {2, 0, 0, false}}, 1, 2,
         false},
        // The exit glue or a call-out: not stepped, the thread runs it itself.
        {"out of generated code", {{3, 1, 0, false}, {1000, 0, 0, false}}, 1, 1000, false},
        {"into the translator", {{1000, 0, 0, true}}, 1, 1000, false},
        // A stop after some progress: the thread runs the stopped instruction itself.
        {"a reservation further on", {{3, 0, 0, false}, {0, 0, 1, false}}, 1, 3, false},
        {"a page further on", {{3, 0, 0, false}, {0, 0, 2, false}}, 1, 3, false},
        // A stop at the faulting instruction: the interpreter, from the point already found.
        {"a page the thread may not touch", {{0, 0, 2, false}}, 2, 2, false},
        {"a reservation at the fault", {{0, 0, 1, false}}, 2, 2, false},
        {"a write-protected page", {{0, 0, 3, false}}, 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScript(c.steps);
        thread_->inTranslator = 0;
        mechanism_.deliveries = 0;
        EXPECT_EQ(faultAt(2), c.action);
        EXPECT_EQ(stepsTaken, script.size());
        const uint64_t end = place(c.endWord);
        EXPECT_EQ(context_.uc_mcontext.gp_regs[kNip], end);
        EXPECT_EQ(mechanism_.deliveries, c.pointTakenAgain ? 1 : 0);
        if (c.pointTakenAgain) {
            EXPECT_EQ(mechanism_.deliveredAt, end);
        }
        EXPECT_EQ(interpretersMade, interpretersEnded);
        EXPECT_EQ(translationLock, 0u);
        EXPECT_EQ(*subjectCodeManagerLockWord(), 0u);
        EXPECT_EQ(thread_->heldLockCount, 0);
    }
}

TEST_F(TargetCodeFaultHandlerTest, RecordedAccessesGrowTheProfileUnderTheirSitesKey)
{
    // Word 3 lies behind the site at word 2, word 6 behind the one at word 5.
    setScript({{3, 3, 0, false}, {6, 0, 0, false}, {7, 3, 0, false}, {2, 0, 0, false}});
    EXPECT_EQ(faultAt(2), 1);
    EXPECT_EQ(profiledKinds(kBlockAddress + 3), 3u);
    EXPECT_EQ(profiledKinds(kBlockAddress + 7), 3u);
    ASSERT_EQ(retranslated.size(), 1u);
    EXPECT_EQ(retranslated[0], block_);

    // A site already seen re-pointed becomes mixed (4): the block is retranslated again.
    setScript({{3, 0, 0, false}, {6, 0, 0, false}, {7, 3, 0, false}, {2, 0, 0, false}});
    EXPECT_EQ(faultAt(2), 1);
    EXPECT_EQ(profiledKinds(kBlockAddress + 7), 4u);
    EXPECT_EQ(retranslated.size(), 2u);

    // A mixed site stays mixed: nothing changes, no retranslation.
    setScript({{3, 0, 0, false}, {6, 0, 0, false}, {7, 2, 0, false}, {2, 0, 0, false}});
    EXPECT_EQ(faultAt(2), 2);
    EXPECT_EQ(profiledKinds(kBlockAddress + 7), 4u);
    EXPECT_EQ(profiledKinds(kBlockAddress + 3), 3u);
    EXPECT_EQ(retranslated.size(), 2u);
}

// A locked access (a reservation) through the thread's own window to a page another thread's
// window holds: the stepper stops before checking the access and the interpreter then reaches
// the page where it lives, so the fault itself is what promotes the page to the shared window.
// Otherwise the retranslated block, which selects the shared window only for promoted pages,
// faults again at every run. A page of the thread's own window, or one already shared, stays.
TEST_F(TargetCodeFaultHandlerTest, AReservationThatFaultedOnAnotherThreadsPagePromotesIt)
{
    using Mapper = MultiRangePosixMemoryMapper;
    constexpr uint32_t kOwnWindow = 2, kOtherWindow = 5;
    SubjectPageTables pages;
    const uint32_t subject = pages.subjectAddress(0);
    const uint64_t held = Mapper::hostAddressIn(kOtherWindow, subject);
    void* page = mmap(reinterpret_cast<void*>(held), pages.hostPageSize(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(page, reinterpret_cast<void*>(held));
    *static_cast<uint32_t*>(page) = 0x5EED;
    pages.map(0, kOtherWindow, kPageRead | kPageWrite);
    const uint8_t savedAid = thread_->aid;
    thread_->aid = kOwnWindow;
    struct Case {
        const char* name;
        uint8_t range;   // where the table has the page
        uint8_t after;   // and afterwards
    } const cases[] = {
        {"another thread's window", kOtherWindow, Mapper::kRangeZeroEntry},
        {"already shared", Mapper::kRangeZeroEntry, Mapper::kRangeZeroEntry},
        {"the thread's own window", kOwnWindow, kOwnWindow},
    };
    uint8_t* entry = &Mapper::getPageRangeTable()[subject >> Mapper::kSubjectPageShift];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *entry = c.range;
        setScript({{0, 0, 1, false}});
        memset(&context_, 0, sizeof context_);
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGSEGV;
        info_.si_code = SEGV_MAPERR;
        info_.si_addr = reinterpret_cast<void*>(Mapper::hostAddressIn(kOwnWindow, subject + 8));
        context_.uc_mcontext.gp_regs[kNip] = word(2);
        int action = 0;
        handleTargetCodeFault(thread_, &context_, &action, &info_);
        EXPECT_EQ(action, 2) << "the interpreter takes the locked instruction";
        EXPECT_EQ(*entry, c.after);
    }
    thread_->aid = savedAid;
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(uint64_t(subject)), 0x5EEDu)
        << "the page moved to the shared window";
    munmap(reinterpret_cast<void*>(uint64_t(subject)), pages.hostPageSize());
}

int interpreterRestarts = 0;
void countInterpreterRestart(ThreadContext*)
{
    ++interpreterRestarts;
}

// A fault the stepper cannot take past its first instruction restarts the thread in its
// interpreter: the interpreter's own access then meets the page, and a page the subject lacks
// reaches the subject's disposition from the interpreter's exact state.
TEST_F(TargetCodeFaultHandlerTest, TheGeneratedCodeRowOfTheFilterRestartsAStoppedFaultInTheInterpreter)
{
    SubjectPageTables pages;
    pages.map(0, 0, kPageRead | kPageWrite);
    const SubjectMemoryFaultServices saved = subjectMemoryFaultServices;
    subjectMemoryFaultServices.setInterpreterRestart = countInterpreterRestart;
    interpreterRestarts = 0;
    setScript({{0, 0, 2, false}});
    memset(&context_, 0, sizeof context_);
    memset(&info_, 0, sizeof info_);
    info_.si_signo = SIGSEGV;
    info_.si_code = SEGV_MAPERR;
    info_.si_addr = reinterpret_cast<void*>(uintptr_t(pages.subjectAddress(0)));
    context_.uc_mcontext.gp_regs[kNip] = word(2);
    EXPECT_EQ(recoverSubjectMemoryFault(&info_, &context_, thread_), HANDLE_RESTART);
    EXPECT_EQ(interpreterRestarts, 1);
    EXPECT_EQ(stepsTaken, 1u);
    EXPECT_EQ(subjectRegionLock, 0u);
    subjectMemoryFaultServices = saved;
}

TEST_F(TargetCodeFaultHandlerTest, OutsideMode3AFaultIsTheSubjectsWithoutStepping)
{
    memoryConsistencyMode = 0;
    setScript({});
    // No block is looked for: the other block, without fault data, would be fatal in mode 3.
    EXPECT_EQ(faultAtAddress(otherStart + 4), 0);
    EXPECT_EQ(interpretersMade, 0);
    EXPECT_EQ(mechanism_.deliveries, 0);
    EXPECT_EQ(translationLock, 0u);
    EXPECT_EQ(*subjectCodeManagerLockWord(), 0u);
}

using TargetCodeFaultHandlerDeathTest = TargetCodeFaultHandlerTest;

TEST_F(TargetCodeFaultHandlerDeathTest, AFaultOutsideAnyBlockOrAnUnknownStopEndsTheProcess)
{
    // Generated code without fault data behind it.
    EXPECT_DEATH(faultAtAddress(otherStart + 4), "TC Profile: No block present in considerBlockForRetranslation");
    setScript({{0, 0, 7, false}});
    EXPECT_DEATH(faultAt(2), "Unhandled TI stop type");
}

} // namespace

namespace {

// A block whose profile grew is next entered through the retranslation stub of its byte order,
// the pointer stored as the swap mode stores shared values; an unconfigured swap mode warns.
TEST_F(TargetCodeFaultHandlerTest, TheRetranslationStubPointerFollowsByteOrderAndSwapMode)
{
    struct Row {
        uint32_t swap;
        uint8_t littleEndian;
        bool warns;
    } rows[] = {
        {SWAP_MODE_HOST_ORDER, 0, false},
        {SWAP_MODE_HOST_ORDER, 1, false},
        {SWAP_MODE_BYTE_REVERSED, 1, false},
        {SWAP_MODE_BYTE_REVERSED, 0, false},
        {SWAP_MODE_UNCONFIGURED, 0, true},
    };
    const uint32_t savedSwap = swapMode;
    const uint8_t savedOrder = runLittleEndian;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "swap mode " << r.swap << ", little-endian "
                                        << int(r.littleEndian));
        swapMode = r.swap;
        runLittleEndian = r.littleEndian;
        const GlueEntryPair stub = glue::retranslateBlockStub();
        const uint64_t expected = r.littleEndian ? stub.littleEndian : stub.bigEndian;
        testing::internal::CaptureStderr();
        savedRetranslation_(block_);
        const std::string warning = testing::internal::GetCapturedStderr();
        const uint64_t stored = r.swap == SWAP_MODE_BYTE_REVERSED ? __builtin_bswap64(expected)
                                                                  : expected;
        EXPECT_EQ(stored, block_->targetCodePtr);
        EXPECT_EQ(r.warns ? "Warning: set TCP in undefined mode\n" : "", warning);
    }
    swapMode = savedSwap;
    runLittleEndian = savedOrder;
}

} // namespace
