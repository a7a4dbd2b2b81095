// Walks of the thread map allocate nothing (the crash catcher walks, and a crash inside malloc
// must still be reported), and the crash catcher's walk never waits for ever for the map.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdlib.h>

namespace {

std::atomic<int> newCalls{0};

bool countVisit(ThreadContext*, void* arg)
{
    ++*static_cast<int*>(arg);
    return true;
}

TEST(ThreadWalk, AWalkAllocatesNothing)
{
    ProcessObjects objects;
    ThreadContext* other = new ThreadContext(false);
    threadManager->setContextForThread(4321000, other);
    int visited = 0;
    const int before = newCalls.load();
    EXPECT_EQ(threadManager->forEachThread(countVisit, &visited), 1);
    EXPECT_EQ(threadManager->forEachThreadWhileCrashing(countVisit, &visited), 1);
    EXPECT_EQ(newCalls.load(), before);
    EXPECT_EQ(visited, 2 * int(threadManager->getThreadCount()));
    threadManager->removeThread(4321000);
    delete other;
}

// The crashing thread may hold the map itself (here: a crash inside a walk).
bool crashInsideAWalk(ThreadContext*, void* arg)
{
    int* inner = static_cast<int*>(arg);
    threadManager->forEachThreadWhileCrashing(countVisit, inner);
    return false;
}

TEST(ThreadWalk, TheCrashWalkGoesAheadWhenItsOwnThreadHoldsTheMap)
{
    ProcessObjects objects;
    ThreadContext* other = new ThreadContext(false);
    threadManager->setContextForThread(4321001, other);
    int inner = 0;
    EXPECT_EQ(threadManager->forEachThread(crashInsideAWalk, &inner), 0);
    EXPECT_EQ(inner, int(threadManager->getThreadCount()));
    threadManager->removeThread(4321001);
    delete other;
}

} // namespace

void* operator new(size_t size)
{
    ++newCalls;
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        abort();
    return p;
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}
