// The channel against the build's running daemon: requests of several threads outstanding at
// once each get their own answers.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/ChannelDebug.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

namespace {

uint32_t requestTimeout = 10000;
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

constexpr int kThreads = 4;
constexpr int kRounds = 20;
// Program keys no real program has: one per thread, and a pid-dependent part so that runs of
// this test side by side keep apart.
uint64_t keyOf(int thread)
{
    return (uint64_t(0xFEED) << 48) | (uint64_t(getpid()) << 8) | uint64_t(thread);
}

struct Worker {
    VellocServerChannel* channel;
    pthread_barrier_t* start;
    int index;
    int rightHints;
    int cpusInRange;
};

void* askTheDaemon(void* argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    pthread_barrier_wait(worker->start);
    for (int round = 0; round < kRounds; round++) {
        HintAnswer* answer = worker->channel->getHints(nullptr, keyOf(worker->index));
        const PersistentHint* hint = answer != nullptr ? answer->head : nullptr;
        if (hint != nullptr && hint->key == 0 && hint->value == uint32_t(100 + worker->index) &&
            hint->next == nullptr)
            worker->rightHints++;
        freeHintAnswer(answer);
        // -1: the daemon's load monitor has no sample yet (a daemon just started) and so no CPU
        // to give; still the thread's own answer.
        int32_t cpu = worker->channel->getCpuAndWatch(nullptr);
        if (cpu >= -1 && cpu < cpus)
            worker->cpusInRange++;
    }
    return nullptr;
}

TEST(LiveDaemon, ThreadsWithRequestsOutstandingAtOnceGetTheirOwnAnswers)
{
    installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
    RunningChannel running;
    VellocServerChannel& channel = running.channel();
    for (int i = 0; i < kThreads; i++) {
        HintMap hints = {{0}, {uint32_t(100 + i)}, 1};
        channel.setHints(keyOf(i), hints);
    }
    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, kThreads);
    Worker workers[kThreads];
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; i++) {
        workers[i] = Worker{&channel, &start, i, 0, 0};
        ASSERT_EQ(pthread_create(&threads[i], nullptr, askTheDaemon, &workers[i]), 0);
    }
    for (int i = 0; i < kThreads; i++)
        pthread_join(threads[i], nullptr);
    pthread_barrier_destroy(&start);
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(workers[i].rightHints, kRounds) << "thread " << i;
        EXPECT_EQ(workers[i].cpusInRange, kRounds) << "thread " << i;
    }
    channel.endCpuLoadWatch();
    channel.closeConnection();
}

} // namespace
