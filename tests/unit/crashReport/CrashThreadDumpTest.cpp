// The crash report's thread dump allocates nothing and makes no context for the crashing thread
// (a crash inside malloc would otherwise deadlock), and lists the threads even while the
// crashing thread holds the thread map.
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashReportState.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// Counts calls to the replacement operator new functions at the end of the file, which serve the
// whole test program. Direct malloc calls are not counted. Tests compare the value before and
// after a dump.
std::atomic<int> newCalls{0};

// Must differ from the caller's own id, because both are keys in the same thread map.
constexpr uint32_t kOtherThread = 4321100;

// Flushes and rewinds on each call, so it can be called again for the failure message and still
// return the whole log. Unlike a pread, this moves the file position.
std::string readLog(FILE* file)
{
    std::string text;
    char piece[512];
    fflush(file);
    rewind(file);
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, n);
    return text;
}

class CrashThreadDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = tmpfile();
        ASSERT_NE(log_, nullptr);
        savedLog_ = logFileHandler.descriptor;
        logFileHandler.descriptor = fileno(log_);
        crashReportOutput = 1;
        if (threadManager == nullptr)
            threadManager = new ThreadManager();
        self_ = uint32_t(Utility::getThreadId());
        // The running thread may have a context left from elsewhere; removing it makes every test
        // start with the caller unknown to the map.
        threadManager->removeThread(self_);
        other_ = new ThreadContext(false);
        threadManager->setContextForThread(kOtherThread, other_);
    }
    void TearDown() override
    {
        // Contexts leave the map before they are deleted, so the map does not keep a dangling
        // pointer. Ownership of other_ stays with the fixture.
        threadManager->removeThread(kOtherThread);
        threadManager->removeThread(self_);
        delete other_;
        logFileHandler.descriptor = savedLog_;
        fclose(log_);
    }

    FILE* log_ = nullptr;
    int savedLog_ = -1;
    uint32_t self_ = 0;
    ThreadContext* other_ = nullptr;
};

TEST_F(CrashThreadDump, AnUnknownCrashingThreadGetsNoContextAndNothingIsAllocated)
{
    // Both readings of the counter come before the string building further down, which may itself
    // call operator new.
    const int before = newCalls.load();
    EXPECT_EQ(CrashCatch::dumpThreads(), nullptr);
    EXPECT_EQ(newCalls.load(), before);
    EXPECT_FALSE(threadManager->containsThread(self_));
    EXPECT_NE(readLog(log_).find(std::to_string(kOtherThread) + " "), std::string::npos)
        << readLog(log_);
}

TEST_F(CrashThreadDump, TheCrashingThreadIsNamedAndItsContextReturned)
{
    ThreadContext* mine = new ThreadContext(false);
    threadManager->setContextForThread(self_, mine);
    const int before = newCalls.load();
    EXPECT_EQ(CrashCatch::dumpThreads(), mine);
    EXPECT_EQ(newCalls.load(), before);
    EXPECT_NE(readLog(log_).find("(" + std::to_string(self_) + " crashed)"), std::string::npos)
        << readLog(log_);
    // Taken out of the map while the object still exists; TearDown then removes the same id a
    // second time.
    threadManager->removeThread(self_);
    delete mine;
}

// Runs as the walk's callback, so the dump starts while forEachThread is still in progress.
// Leaving with code 0 from here means the dump returned; code 1 in the test means the walk ended
// without calling this.
bool dumpInsideTheWalk(ThreadContext*, void* arg)
{
    *static_cast<ThreadContext**>(arg) = CrashCatch::dumpThreads();
    _exit(0);
}

TEST_F(CrashThreadDump, ACrashWhileTheMapIsHeldStillDumpsTheThreads)
{
    EXPECT_EXIT(
        {
            // A hang here would be the dump waiting for its own thread's hold on the map.
            alarm(60);
            ThreadContext* found = nullptr;
            threadManager->forEachThread(dumpInsideTheWalk, &found);
            _exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(readLog(log_).find(std::to_string(kOtherThread) + " "), std::string::npos)
        << readLog(log_);
}

} // namespace

// A request for 0 bytes is raised to 1, because malloc(0) may return null, which would look like a
// failure. Running out of memory aborts instead of throwing.
void* operator new(size_t size)
{
    ++newCalls;
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        abort();
    return p;
}

// Calls malloc itself and does not go through the single-object form, so an array allocation
// counts once.
void* operator new[](size_t size)
{
    ++newCalls;
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        abort();
    return p;
}

// Memory from both forms of new comes from malloc, so each matching delete must use free. The
// sized forms are replaced too, since the compiler may choose them.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
