// The listener thread: holding and resuming, following a moved socket, running handlers on
// its own thread, dropping what it cannot use, and ending.
#include "ChannelTestSupport.h"
#include "HostThreadState.h"

#include "zvDaemon/client/ChannelDebug.h"

#include "utility/PrivateDescriptors.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace {

const int kTestHandler = 5;

// Records the order of the requests it serves (+72 of each) and where it ran.
class RecordingHandler : public PacketHandler {
public:
    void handlePacket(ThreadContext* listenerContext, ReceivedMessage* message) override
    {
        context = listenerContext;
        threadId = Utility::getThreadId();
        descriptor = message->header->descriptor;
        order[__atomic_load_n(&count, __ATOMIC_ACQUIRE) % 16] =
            headerArgU64(*message->header, 72);
        __atomic_add_fetch(&count, 1, __ATOMIC_RELEASE);
    }
    int served() { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }

    ThreadContext* context = nullptr;
    int threadId = 0;
    int descriptor = -1;
    uint64_t order[16] = {};
    int count = 0;
};

bool servedAtLeast(void* argument)
{
    auto* pair = static_cast<std::pair<RecordingHandler*, int>*>(argument);
    return pair->first->served() >= pair->second;
}

class Listener : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon_ = new ScratchDaemon();
        running_ = new RunningChannel();
        handler_ = new RecordingHandler();
        running_->listener().registerHandler(handler_, kTestHandler, "RecordingHandler");
        sender_ = new RawSocket(daemon_->clientPath(getpid()) + "s");
    }
    void TearDown() override
    {
        delete sender_;
        delete running_;
        delete daemon_;
    }

    void sendRequest(uint64_t marker, int descriptor = -1)
    {
        DaemonMessageHeader header = testHeader(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, 0);
        setHeaderArgI32(header, 56, getpid());
        setHeaderArgI32(header, 64, kTestHandler);
        setHeaderArgU64(header, 72, marker);
        header.descriptor = descriptor;
        ASSERT_GT(sender_->sendTo(running_->channel().ownAddress.sun_path, &header, sizeof header,
                                  true, descriptor),
                  0);
    }
    bool waitServed(int count)
    {
        std::pair<RecordingHandler*, int> pair(handler_, count);
        return eventually(servedAtLeast, &pair);
    }

    ScratchDaemon* daemon_ = nullptr;
    RunningChannel* running_ = nullptr;
    RecordingHandler* handler_ = nullptr;
    RawSocket* sender_ = nullptr;
};

TEST_F(Listener, ADataRequestRunsItsHandlerOnTheListenerThreadWithTheListenersContext)
{
    sendRequest(1);
    ASSERT_TRUE(waitServed(1));
    EXPECT_EQ(handler_->threadId, running_->listener().tid);
    EXPECT_NE(handler_->threadId, Utility::getThreadId());
    EXPECT_EQ(handler_->context, running_->listener().context);
    EXPECT_NE(handler_->context, nullptr);
}

TEST_F(Listener, ASuspendedListenerLeavesDatagramsQueuedAndHandlesThemInOrderAfterResume)
{
    running_->listener().suspend();
    for (uint64_t marker = 1; marker <= 3; marker++)
        sendRequest(marker);
    EXPECT_GT(running_->channel().bytesPending(), 0) << "nothing was read while suspended";
    EXPECT_EQ(handler_->served(), 0);
    running_->listener().resume();
    ASSERT_TRUE(waitServed(3));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(handler_->order[i], uint64_t(i + 1));
}

TEST_F(Listener, AfterTheSocketMovesTheNextPollWatchesTheNewDescriptor)
{
    int before = running_->channel().ctrlFD;
    running_->channel().protectSocketFd(before + 1);
    EXPECT_EQ(running_->channel().ctrlFD, before) << "another descriptor changes nothing";
    running_->channel().protectSocketFd(before);
    int after = running_->channel().ctrlFD;
    EXPECT_NE(after, before);
    EXPECT_EQ(fcntl(after, F_GETFD) & FD_CLOEXEC, 0);
    sendRequest(7);
    ASSERT_TRUE(waitServed(1));

    running_->channel().tryMovingSocketFdBelowThisValue(after);
    int lowered = running_->channel().ctrlFD;
    EXPECT_LT(lowered, after);
    sendRequest(8);
    ASSERT_TRUE(waitServed(2));
}

TEST_F(Listener, ShortDatagramsAndEmptyOrIllegalHandlerSlotsAreDroppedAndTheListenerGoesOn)
{
    int baseline = openDescriptorCount();
    uint8_t shortBytes[50] = {};
    int file = open("/proc/self/exe", O_RDONLY);
    ASSERT_GT(sender_->sendTo(running_->channel().ownAddress.sun_path, shortBytes, 50, true, file),
              0);
    ASSERT_GT(sender_->sendTo(running_->channel().ownAddress.sun_path, shortBytes, 5, true), 0);
    ASSERT_EQ(sender_->sendTo(running_->channel().ownAddress.sun_path, shortBytes, 0, true), 0);
    for (int32_t slot : {2, 9, 10, -1, 100000}) {
        DaemonMessageHeader header = testHeader(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, 0);
        setHeaderArgI32(header, 64, slot);
        header.descriptor = file;
        ASSERT_GT(sender_->sendTo(running_->channel().ownAddress.sun_path, &header, sizeof header,
                                  true, file),
                  0);
    }
    close(file);
    sendRequest(11);
    ASSERT_TRUE(waitServed(1));
    EXPECT_EQ(openDescriptorCount(), baseline) << "every passed descriptor was closed";
}

// The kernel puts a passed descriptor at the lowest free number, among the program's; there
// the program's dup2 could replace it (a block-cache file) before it is used.
TEST_F(Listener, APassedDescriptorIsMovedAboveTheProgramsNumbersBeforeItIsHandedOn)
{
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    const uint32_t floor = uint32_t(probe) + 64;
    privateDescriptors::setFloor(floor);
    int file = open("/proc/self/exe", O_RDONLY);
    sendRequest(21, file);
    close(file);
    const bool served = waitServed(1);
    privateDescriptors::setFloor(0);
    ASSERT_TRUE(served);
    EXPECT_GE(handler_->descriptor, int(floor)) << "lowest free number was " << probe;
}

// While a call of the program puts a descriptor at a number it chose, nothing is received:
// the datagram waits, and is handled once the call is done.
TEST_F(Listener, NoDatagramIsReadWhileAProgramCallPlacesADescriptorAtItsChosenNumber)
{
    {
        privateDescriptors::ChosenNumberGuard chosen;
        sendRequest(31);
        usleep(200 * 1000);
        EXPECT_EQ(handler_->served(), 0);
        EXPECT_GT(running_->channel().bytesPending(), 0) << "the datagram is still queued";
    }
    ASSERT_TRUE(waitServed(1));
    EXPECT_EQ(handler_->order[0], 31u);
}

TEST_F(Listener, StopCancelsJoinsAndUnmapsTheStack)
{
    void* stack = nullptr;
    size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&running_->listener().attributes, &stack, &size), 0);
    unsigned char resident;
    ASSERT_EQ(mincore(static_cast<char*>(stack) + size - 4096, 4096, &resident), 0);
    running_->listener().stop(false);
    EXPECT_NE(mincore(static_cast<char*>(stack) + size - 4096, 4096, &resident), 0);
    EXPECT_EQ(errno, ENOMEM);
    // The fixture's own stop finds nothing left to stop.
}

TEST_F(Listener, AStopEndsTheBodyByItsOwnReturnNotByCancellation)
{
    // A cancellation unwinds the thread, and a process's first unwind sorts the whole unwind
    // table (tens of millions of instructions at each fork); the body's own return sets the flag.
    ASSERT_GE(running_->listener().stopEvent, 0);
    running_->listener().stop(false);
    EXPECT_TRUE(__atomic_load_n(&running_->listener().terminated, __ATOMIC_ACQUIRE));
    EXPECT_EQ(running_->listener().stopEvent, -1) << "its descriptor is closed with it";
}

// A fork follows the stop at once: under qemu user mode a joined thread's host side may still
// hold the host's thread-making lock, and a child forked then could never make its listener.
TEST_F(Listener, AStopReturnsOnlyOnceTheHostThreadIsGone)
{
    for (int round = 0; round < 8; round++) {
        LT& listener = running_->listener();
        if (round != 0) {
            listener.createListener();
            listener.letStart();
        }
        const pid_t tid = listener.tid;
        ASSERT_GT(tid, 0);
        listener.stop(false);
        errno = 0;
        EXPECT_NE(syscall(SYS_tgkill, getpid(), tid, 0), 0) << "round " << round;
        EXPECT_EQ(errno, ESRCH) << "round " << round;
    }
}

// A stop of the listener on a thread of its own, and whether it has come back.
struct Stopper {
    LT* listener;
    bool ended;
};

bool stopEnded(void* raw) { return __atomic_load_n(&static_cast<Stopper*>(raw)->ended, __ATOMIC_ACQUIRE); }
bool stopAsked(void* raw) { return static_cast<Stopper*>(raw)->listener->currentState() == ListenerTerminate; }

void* stopAndNote(void* raw)
{
    Stopper* s = static_cast<Stopper*>(raw);
    s->listener->stop(false);
    __atomic_store_n(&s->ended, true, __ATOMIC_RELEASE);
    return nullptr;
}

TEST_F(Listener, AStopWhoseCancelSignalCouldNotBeQueuedEndsOnceSignalsCanBeQueuedAgain)
{
    // The account's limit of queued signals is reached (any of its processes may fill it) while
    // the stop cancels the listener: the cancel signal is refused.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
    Stopper stopper = {&running_->listener(), false};
    const pid_t listenerTid = running_->listener().tid;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, stopAndNote, &stopper), 0);
    const bool asked = eventually(stopAsked, &stopper);
    setrlimit(RLIMIT_SIGPENDING, &saved);
    ASSERT_TRUE(asked);
    const bool ended = eventually(stopEnded, &stopper);
    EXPECT_TRUE(ended);
    if (!ended) // the library's cancel signal, sent here, so that the test itself can end
        syscall(SYS_tgkill, getpid(), listenerTid, 32);
    pthread_join(thread, nullptr);
}

// The id of a thread of another process (a forked child's copy still names its parent's
// listener until its own runs, and ids are reused): the listener's signals never reach it.
TEST(ListenerSignals, ASignalForAThreadIdOfAnotherProcessReachesNothing)
{
    ScratchDaemon daemon;
    VellocServerChannel channel;
    LT listener(&channel, 0, -1);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        for (;;)
            pause();
    }
    listener.tid = other;
    EXPECT_EQ(listener.sendSignal(SIGTERM), ESRCH);
    // A listener process of its own (process mode) is reached as the leader of its group.
    listener.tidIsOwnProcess = true;
    EXPECT_EQ(listener.sendSignal(0), 0);
    listener.tidIsOwnProcess = false;
    listener.tid = -1;
    kill(other, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ListenerEnd, DeletingAChannelWhoseListenerRunsStopsTheThreadAndUnmapsItsStack)
{
    ScratchDaemon daemon;
    VellocServerChannel* channel = new VellocServerChannel();
    channel->createListenerObject(0, 0);
    channel->initialise(nullptr, false, false);
    channel->getListener()->createListener();
    channel->getListener()->letStart();
    channel->getListener()->waitForStart();
    void* stack = nullptr;
    size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&channel->getListener()->attributes, &stack, &size), 0);
    std::string path = channel->ownAddress.sun_path;
    delete channel;
    unsigned char resident;
    EXPECT_NE(mincore(static_cast<char*>(stack) + size - 4096, 4096, &resident), 0);
    EXPECT_EQ(errno, ENOMEM);
    unlink(path.c_str());
}

TEST(ListenerEnd, WaitForTerminationReturnsOnceAListenerWithAPollTimeOutHasGone)
{
    ScratchDaemon daemon;
    RunningChannel running(50);
    running.listener().waitForTermination();
    EXPECT_TRUE(running.listener().terminated);
    EXPECT_EQ(running.listener().currentState(), ListenerTerminate);
}

// The listener's first trace line holds its thread until the test lets it go: its creator then
// waits for it to come up for as long as the test likes.
std::atomic<bool> listenerHeld{false};
std::atomic<bool> listenerReleased{false};

void holdListenerAtItsFirstLine(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const char* line = strcmp(format, "%s") == 0 ? va_arg(copy, const char*) : "";
    va_end(copy);
    if (strstr(line, "VSC-LT: Thread running") == nullptr)
        return;
    listenerHeld = true;
    while (!listenerReleased)
        usleep(1000);
}

struct Creator {
    LT* listener;
    std::atomic<int> tid{0};
};

void* createTheListener(void* argument)
{
    Creator* creator = static_cast<Creator*>(argument);
    creator->tid = Utility::getThreadId();
    creator->listener->createListener();
    return nullptr;
}

bool listenerIsHeld(void*) { return listenerHeld; }


// A thread's first run is slow under an emulator; the creator sleeps through it instead of
// yielding in a loop (thousands of system calls at every start).
TEST(ListenerStart, TheCreatorSleepsWhileTheListenerComesUp)
{
    ScratchDaemon daemon;
    // The channel keeps the switches' addresses after the test.
    static uint32_t timeout = 2000, level = 1;
    static uint64_t categories = DEBUG_CATEGORY_LISTENER;
    level = 1;
    installChannelSwitches(ChannelSwitches{&timeout, &level, &categories});
    const ReportHooks saved = reportHooks;
    reportHooks.logText = holdListenerAtItsFirstLine;
    listenerHeld = false;
    listenerReleased = false;
    VellocServerChannel channel;
    channel.createListenerObject(0, -1);
    channel.initialise(nullptr, false, false);
    Creator creator;
    creator.listener = channel.getListener();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, createTheListener, &creator), 0);
    ASSERT_TRUE(eventually(listenerIsHeld, nullptr));
    int sleeping = 0;
    const int samples = 40;
    for (int i = 0; i < samples; i++) {
        usleep(5000);
        if (hostThreadState(creator.tid) == 'S')
            sleeping++;
    }
    listenerReleased = true;
    pthread_join(thread, nullptr);
    reportHooks = saved;
    level = 0;
    EXPECT_GE(sleeping, samples * 3 / 4) << "the creator waited running, not sleeping";
    channel.getListener()->letStart();
}

TEST(ListenerDeath, AHandlerIdOutsideTheTableStopsTheProcess)
{
    ScratchDaemon daemon;
    VellocServerChannel channel;
    LT listener(&channel, 0, -1);
    EXPECT_EXIT(listener.registerHandler(new RecordingHandler(), 10, "Ten"),
                ::testing::ExitedWithCode(1), "handlerID out of valid range, update constant");
}

TEST(ListenerDeath, ProcessModeEndsTheTranslatorOnThisTarget)
{
    ScratchDaemon daemon;
    EXPECT_EXIT(
        {
            LISTENER_IS_PTHREAD = false;
            VellocServerChannel channel;
            channel.createListenerObject(0, -1);
            channel.getListener()->createListener();
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(1), "not supported for this (OS|combination)");
}

} // namespace
