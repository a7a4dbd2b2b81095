// Work queues and service threads.
#include "DaemonTestSupport.h"

#include "daemon/DaemonService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Records the request numbers it handles and counts its ticks.
class RecordingService : public DaemonService {
public:
    explicit RecordingService(int32_t period) : DaemonService(true) { setPeriodMs(period); }
    void handleRequest(WorkItem* item) override
    {
        // The service thread appends while the test thread polls the size, so both take this
        // mutex.
        std::lock_guard<std::mutex> guard(mutex);
        handled.push_back(item->message.header->requestID);
    }
    void periodicTick() override { ticks++; }
    std::mutex mutex;
    std::vector<uint64_t> handled;
    std::atomic<int> ticks{0};
};

ClientMessage messageNumbered(uint64_t number)
{
    // The header is a separate heap block that goes to the queue with the message; the tests do
    // not free it. Zeroing the structure first leaves the fields not set here null or zero. The
    // size covers a header without payload.
    ClientMessage message;
    memset(&message, 0, sizeof(message));
    message.header = static_cast<DaemonMessageHeader*>(malloc(sizeof(DaemonMessageHeader)));
    initialiseMessageHeader(*message.header, 1, 11, 1, 0, 0, number);
    message.size = sizeof(DaemonMessageHeader);
    return message;
}

class DaemonServiceTest : public ::testing::Test {
protected:
    void SetUp() override { captureDaemonLog(scratch.file("daemon.log")); }
    ScratchDirectory scratch;
};

TEST_F(DaemonServiceTest, ItemsFromSeveralThreadsAreHandledInArrivalOrderEachOnce)
{
    RecordingService service(5000);
    // Makes queueing a message and recording its number one step. Without it, one thread could
    // queue first but record second, and the expected order would be wrong.
    std::mutex arrival;
    std::vector<uint64_t> queued;
    ASSERT_EQ(0, service.start());
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; t++)
        producers.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                // Ranges of different threads cannot overlap, since i stays below 50: thread 2
                // uses 2000 to 2049.
                uint64_t number = t * 1000 + i;
                std::lock_guard<std::mutex> guard(arrival);
                ASSERT_TRUE(service.addToWorkQueue(messageNumbered(number)));
                queued.push_back(number);
            }
        });
    for (std::thread& producer : producers)
        producer.join();
    // Polls for at most 2000 * 5 ms = 10 seconds. An item handled twice may end the wait early,
    // but then the comparison below fails.
    for (int wait = 0; wait < 2000; wait++) {
        {
            std::lock_guard<std::mutex> guard(service.mutex);
            if (service.handled.size() >= queued.size())
                break;
        }
        usleep(5000);
    }
    // Once the thread is joined nothing else touches the list, so it can be read without the
    // mutex.
    service.stopAndJoin();
    EXPECT_EQ(queued, service.handled);
}

TEST_F(DaemonServiceTest, SteadyRequestsDoNotPostponeTheTick)
{
    // The service is never started: the test calls runOnce itself, so ticks and requests happen at
    // known points on one thread.
    RecordingService service(50);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 50 * 1000000L;
    // Carries into the seconds to keep tv_nsec below one billion: 970000000 + 50000000 becomes one
    // more second and 20000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    // Requests keep arriving past the deadline: it stays where it was, so the first wait that
    // finds the queue empty ticks.
    uint64_t number = 0;
    for (;;) {
        // Read before the request is queued, so in the last round the deadline has surely passed
        // while an item is waiting, and still no tick may happen.
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        bool pastDeadline = now.tv_sec > deadline.tv_sec ||
                            (now.tv_sec == deadline.tv_sec && now.tv_nsec > deadline.tv_nsec);
        ASSERT_TRUE(service.addToWorkQueue(messageNumbered(number++)));
        ASSERT_TRUE(service.runOnce(&deadline));
        if (pastDeadline)
            break;
    }
    EXPECT_EQ(0, service.ticks.load());
    timespec before = deadline;
    // The queue is now empty and the deadline is over, so this call ticks and moves the deadline
    // forward.
    ASSERT_TRUE(service.runOnce(&deadline));
    EXPECT_EQ(1, service.ticks.load());
    EXPECT_TRUE(deadline.tv_sec > before.tv_sec ||
                (deadline.tv_sec == before.tv_sec && deadline.tv_nsec > before.tv_nsec));
    EXPECT_EQ(number, service.handled.size());
}

TEST_F(DaemonServiceTest, StopEndsTheThreadAndDropsWhatIsStillQueued)
{
    RecordingService* service = new RecordingService(5000);
    // With no thread running, the item stays in the queue, and the delete below has to cope with a
    // service that still holds work.
    ASSERT_TRUE(service->addToWorkQueue(messageNumbered(1)));
    EXPECT_EQ(1, service->queuedCount());
    delete service;
}

} // namespace
