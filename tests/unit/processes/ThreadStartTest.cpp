// The start of a new subject thread: it registers before its creator goes on, writes its id to
// the tid words it was given (and nothing when it was given none), whole even where a word
// crosses a host page, and refuses a stack pointer outside every area.
#include "ProcessTestSupport.h"
#include "RunLoopSeam.h"

#include "fuse/Slinux/ThreadStart.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <pthread.h>
#include <signal.h>
#include <vector>

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kExit = 1;

struct StartSeen {
    bool registered = false;
    uint32_t clearTid = 0;
    uint8_t aid = 0;
    uint32_t stackRange = 127;
};
StartSeen* seen = nullptr;

void recordAndExit(RunLoopResumePoint*, ThreadContext* t)
{
    seen->registered = threadManager->findContextByTid(t->tid) == t;
    seen->clearTid = t->clearChildTid;
    seen->aid = t->aid;
    seen->stackRange = Mapper::getPageRange(X86DataManagement::getRegister(t, nullptr, REG_ESP, 0));
    t->clearChildTid = 0;
    setCallOf(t, kExit, {0, 0, 0, 0, 0, 0});
    bool isError = false;
    SyscallHandler::exit(t, &isError);
}

class ThreadStart : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        hostPage_ = Mapper::hostPageSize();
        pages_.map(GetParam(), 2 * hostPage_ / SubjectPages::kPage);
    }

    // Plays the creator: the creation lock taken in the child's name, the host thread started,
    // and the lock taken and given back once the child has released it.
    void startThread(ThreadStartRecord* record, uint32_t stackPointer)
    {
        ThreadContext* child = new ThreadContext(false);
        child->allocateRegisterBlock();
        child->signalActions = nullptr;
        child->tid = 0xdeadbeef;
        X86DataManagement::setRegister(child, REG_ESP, stackPointer);
        pthread_sigmask(SIG_SETMASK, nullptr, &child->forkSavedMask);
        record->child = child;
        record->threadId = -1;
        record->tracerPid = -1;
        threadManager->lockThreadCreation(child);
        runLoopStandInBody = recordAndExit;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, threadStartFunc, record), 0);
        threadManager->lockThreadCreation(&creator_.thread);
        threadManager->unlockThreadCreation(&creator_.thread);
        threadIdAfterHandOver_ = record->threadId;
        pthread_join(thread, nullptr);
        runLoopStandInBody = nullptr;
    }

    std::vector<uint8_t> snapshot()
    {
        std::vector<uint8_t> bytes;
        for (SubjectAddress a = SubjectPages::kBase; a < pages_.unmappedAddress(); ++a)
            bytes.push_back(pages_.at(a)[0]);
        return bytes;
    }

    uint32_t hostPage_ = 0;
    SubjectPages pages_;
    RegisteredThread creator_;
    int32_t threadIdAfterHandOver_ = -1;
};

TEST_P(ThreadStart, WithoutTidAddressesNothingIsStored)
{
    const std::vector<uint8_t> before = snapshot();
    StartSeen view;
    seen = &view;
    ThreadStartRecord record = {nullptr, 0, 0, 0, -1, -1};
    startThread(&record, SubjectPages::kBase + 0x800);
    EXPECT_NE(threadIdAfterHandOver_, -1);
    EXPECT_TRUE(view.registered);
    EXPECT_EQ(view.clearTid, 0u);
    EXPECT_TRUE(snapshot() == before);
}

TEST_P(ThreadStart, TidWordsAreWrittenWholeAcrossAHostPageEnd)
{
    const SubjectAddress straddling = SubjectPages::kBase + hostPage_ - 2;
    const SubjectAddress plain = SubjectPages::kBase + 0x40;
    const SubjectAddress clearTid = SubjectPages::kBase + 0x80;
    storeTestWord(pages_, straddling - 4, 0x11111111);
    storeTestWord(pages_, straddling + 4, 0x22222222);
    StartSeen view;
    seen = &view;
    ThreadStartRecord record = {nullptr, straddling, plain, clearTid, -1, -1};
    startThread(&record, SubjectPages::kBase + hostPage_ + 0x100);
    ASSERT_GT(threadIdAfterHandOver_, 0);
    EXPECT_EQ(loadTestWord(pages_, straddling), uint32_t(threadIdAfterHandOver_));
    EXPECT_EQ(loadTestWord(pages_, plain), uint32_t(threadIdAfterHandOver_));
    EXPECT_EQ(loadTestWord(pages_, straddling - 4), 0x11111111u);
    EXPECT_EQ(loadTestWord(pages_, straddling + 4), 0x22222222u);
    EXPECT_EQ(view.clearTid, clearTid);
}

// In mode 3 the stack a thread starts on is its own: the pages move into the window of its
// access identifier before it runs, with the bytes its creator left there. Other modes keep
// every page in window 0.
TEST_P(ThreadStart, TheStackLiesInTheThreadsWindowWithTheCreatorsBytes)
{
    const SubjectAddress stackPointer = SubjectPages::kBase + hostPage_ + 0x100;
    storeTestWord(pages_, stackPointer, 0x5afe57ac);
    storeTestWord(pages_, SubjectPages::kBase + 0x10, 0x0da7a000);
    const std::vector<uint8_t> before = snapshot();
    StartSeen view;
    seen = &view;
    ThreadStartRecord record = {nullptr, 0, 0, 0, -1, -1};
    startThread(&record, stackPointer);
    if (GetParam() == 3) {
        EXPECT_GE(view.aid, 1);
        EXPECT_LE(view.aid, 126);
        EXPECT_EQ(view.stackRange, uint32_t(view.aid));
    } else {
        EXPECT_EQ(view.aid, 0);
        EXPECT_EQ(view.stackRange, 0u);
    }
    EXPECT_EQ(loadTestWord(pages_, stackPointer), 0x5afe57acu);
    EXPECT_TRUE(snapshot() == before);
}

INSTANTIATE_TEST_SUITE_P(MemoryModes, ThreadStart, ::testing::Values(0u, 3u));

void startOnAStackInNoArea()
{
    SubjectPages pages;
    pages.map(0, 1);
    RegisteredThread creator;
    ThreadContext* child = new ThreadContext(false);
    child->allocateRegisterBlock();
    child->signalActions = nullptr;
    X86DataManagement::setRegister(child, REG_ESP, pages.unmappedAddress() + 0x100);
    ThreadStartRecord record = {child, 0, 0, 0, -1, -1};
    threadStartFunc(&record);
}

// A stack pointer outside every mapping is the program's fault, met at its first use of the
// stack: the start itself goes on, with nothing to adopt.
TEST(ThreadStartDeathTest, AStackPointerInNoAreaIsLeftToTheProgram)
{
    EXPECT_EXIT(
        {
            startOnAStackInNoArea();
            fprintf(stderr, "started\n");
            fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "started");
}

} // namespace
