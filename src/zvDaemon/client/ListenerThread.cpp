// The listener's thread: its creation, its loop and the calls that hold, free and end it.
#include "zvDaemon/client/ListenerThread.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/VellocServerChannel.h"

#include "subjectMachineStateManager/common/LeavingHostThreads.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/CondVar.h"
#include "utility/HostThreadCreationGate.h"
#include "utility/PrivateDescriptors.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

void listenerLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void listenerLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteDebugMessage(DEBUG_CATEGORY_LISTENER, 1, format, args);
    va_end(args);
}

// While messages wait to be resent or pieces to be completed, the loop wakes up this often.
const int64_t kHousekeepingPollMs = 1000;
// How often a listener not yet let run looks whether the start has let it.
const int64_t kEarlyPollMs = 20;
// The longest sleep of a thread waiting for the listener's body to run before it looks again.
const long kStartWaitSliceNs = 50 * 1000 * 1000;
// The C library's cancel signal (the first real-time signal, kept back from programs), and how
// often it is tried again while it cannot be queued.
const int kCancelSignal = 32;
const useconds_t kCancelResendMicroseconds = 1000;

bool resendCopy(void* context, MessageRecord* copy)
{
    VellocServerChannel* channel = static_cast<VellocServerChannel*>(context);
    // Only a socket still full keeps the message; a receiver gone or refusing never takes it.
    return channel->sendMessage(copy, MSG_DONTWAIT, false) != SendFailed;
}

} // namespace

LT::LT(VellocServerChannel* owner, int wake, int pollTimeoutMs)
    : tid(-1), tidIsOwnProcess(false), thread(), context(nullptr), wakeSignal(wake), channel(owner),
      pollTimeout(pollTimeoutMs), terminated(false), state(ListenerStarting), threadCreated(false),
      earlyRequests(), earlyRequestCount(0), startLet(false), stopEvent(-1)
{
    sigemptyset(&wakeSet);
    if (wakeSignal > 0 && wakeSignal <= 64)
        sigaddset(&wakeSet, wakeSignal);
    for (int i = 0; i < kHandlerSlots; i++) {
        handlers[i] = nullptr;
        handlerNames[i] = nullptr;
    }
    pthread_mutex_init(&mutex, nullptr);
    pthread_mutex_init(&startMutex, nullptr);
    pthread_cond_init(&condition, nullptr);
    pthread_attr_init(&attributes);
}

LT::~LT()
{
    // A thread still running reads this object: it is stopped and joined before anything goes.
    stop(false);
    for (int i = 0; i < earlyRequestCount; i++)
        ReceivedMessage::destroy(earlyRequests[i]);
    for (int i = 0; i < kHandlerSlots; i++)
        delete handlers[i];
    delete context;
    pthread_attr_destroy(&attributes);
}

void LT::expireSplitMessages(int64_t nowNs)
{
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    pthread_mutex_lock(&mutex);
    brokenMessages.expire(nowNs);
    pthread_mutex_unlock(&mutex);
    pthread_setcancelstate(cancelState, nullptr);
}

ListenerState LT::currentState()
{
    return ListenerState(__atomic_load_n(&state, __ATOMIC_ACQUIRE));
}

void LT::registerHandler(PacketHandler* handler, int handlerID, const char* name)
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Registering handler %s", name);
    if (handlerID < 0 || handlerID >= kHandlerSlots) {
        reportThroughHooks(SEVERITY_ERROR, "Listener: handlerID out of valid range, update constant\n");
        return;
    }
    pthread_mutex_lock(&mutex);
    if (handlers[handlerID] != nullptr) {
        reportThroughHooks(SEVERITY_WARNING, "Listener: handlerID already has a handler registered\n");
        delete handlers[handlerID];
    }
    handlers[handlerID] = handler;
    handlerNames[handlerID] = name;
    pthread_mutex_unlock(&mutex);
}

void LT::createListener()
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_mutex_init(&startMutex, nullptr);
    pthread_cond_init(&condition, nullptr);
    pthread_mutex_lock(&mutex);
    pthread_mutex_lock(&startMutex);
    state = ListenerStarting;
    terminated = false;
    // Requests kept back for an earlier thread (a forked child's copy) are not this one's.
    for (int i = 0; i < earlyRequestCount; i++)
        ReceivedMessage::destroy(earlyRequests[i]);
    earlyRequestCount = 0;
    tidIsOwnProcess = false;
    __atomic_store_n(&startLet, false, __ATOMIC_RELEASE);
    pthread_attr_destroy(&attributes);
    pthread_attr_init(&attributes);
    if (!LISTENER_IS_PTHREAD)
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (stack == MAP_FAILED)
        reportThroughHooks(SEVERITY_ERROR, "Unable to allocate listener thread stack: %d\n", errno);
    if (mprotect(stack, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE) != 0)
        reportThroughHooks(SEVERITY_ERROR, "Unable to place guard on listener thread stack: %d\n",
                           errno);
    pthread_attr_setstack(&attributes, stack, kStackSize);
    openStopEvent();
    int result;
    // Made apart from any fork, and running before the gate opens: the host's lock for making
    // it is free again by then.
    hostThreadCreationGate::enter();
    do {
        result = pthread_create(&thread, &attributes,
                                LISTENER_IS_PTHREAD ? threadEntry : processModeTrampoline, this);
    } while (result == EAGAIN);
    if (result == 0 && LISTENER_IS_PTHREAD)
        waitForStart();
    hostThreadCreationGate::leave();
    if (result != 0)
        reportThroughHooks(SEVERITY_ERROR, "Listener: Could not create the listener thread [ret=%d]",
                           result);
    threadCreated = true;
    if (!LISTENER_IS_PTHREAD)
        createListenerProcess();
}

void* LT::threadEntry(void* listener)
{
    static_cast<LT*>(listener)->run();
    return nullptr;
}

// The cloned listener process borrows this thread's saved context and thread pointer; the
// thread-pointer and clone operations end the process on this target before it gets that far.
void* LT::processModeTrampoline(void* argument)
{
    LT* listener = static_cast<LT*>(argument);
    if (sigsetjmp(listener->processModeContext, 1) == 0) {
        listener->tid = Utility::getThreadId();
        uintptr_t threadPointer = 0;
        obtainTLSPointer(&threadPointer);
        pid_t* ids[2] = {nullptr, nullptr};
        obtainTLSPointersToIDs(&ids[0], &ids[1], true);
        pthread_mutex_unlock(&listener->mutex);
        syscall(SYS_exit, 0);
    }
    listener->run();
    return nullptr;
}

void LT::createListenerProcess()
{
    while (tid == -1 || signalListener(0) == 0)
        sched_yield();
    pthread_mutex_lock(&mutex);
    uintptr_t threadPointer = 0;
    obtainTLSPointer(&threadPointer);
    pid_t* ids[2] = {nullptr, nullptr};
    obtainTLSPointersToIDs(&ids[0], &ids[1], false);
    size_t length = 8 * size_t(sysconf(_SC_PAGESIZE));
    void* stack = mmap(nullptr, length, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        reportThroughHooks(SEVERITY_ERROR, "Unable to map clone stack(%p) for listener: %d\n", stack,
                           errno);
    auto entry = [](void* argument) -> int {
        LT* listener = static_cast<LT*>(argument);
        setTLSPointer(0);
        siglongjmp(listener->processModeContext, 1);
    };
    if (targetClone(entry, stack, length, 0x440f00, this) < 0)
        reportThroughHooks(SEVERITY_ERROR, "Listener: Could not create the listener process [errno=%d]",
                           errno);
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
}

void LT::letStart()
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Letting listener start running");
    __atomic_store_n(&startLet, true, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&startMutex);
}

bool LT::started()
{
    return __atomic_load_n(&startLet, __ATOMIC_ACQUIRE);
}

void LT::routeEarlyRequests()
{
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    pthread_mutex_lock(&mutex);
    int count = earlyRequestCount;
    earlyRequestCount = 0;
    for (int i = 0; i < count; i++)
        routeIncoming(earlyRequests[i]);
    pthread_mutex_unlock(&mutex);
    pthread_setcancelstate(cancelState, nullptr);
}

void LT::waitForStart()
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Waiting for listener to start");
    // A sleep, not a yield loop: a new thread's first run is slow under an emulator, and the
    // creator yielded thousands of times at every start while it came up.
    while (currentState() == ListenerStarting) {
        timespec slice = {0, kStartWaitSliceNs};
        futexWait(stateWord(), uint32_t(ListenerStarting), &slice);
    }
}

uint32_t* LT::stateWord()
{
    return reinterpret_cast<uint32_t*>(const_cast<int32_t*>(&state));
}

void LT::suspend()
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Suspending listener");
    pthread_mutex_lock(&mutex);
    state = ListenerSuspended;
    pthread_mutex_unlock(&mutex);
}

void LT::resume()
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Resuming listener");
    pthread_mutex_lock(&mutex);
    state = ListenerRunning;
    pthread_cond_signal(&condition);
    pthread_mutex_unlock(&mutex);
}

void LT::waitForTermination()
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Waiting for listener to terminate");
    pthread_mutex_lock(&mutex);
    state = ListenerTerminate;
    pthread_cond_signal(&condition);
    wakeForStop();
    pthread_mutex_unlock(&mutex);
    if (!threadCreated)
        return;
    while (!__atomic_load_n(&terminated, __ATOMIC_ACQUIRE) &&
           (tid == -1 || signalListener(0) == 0))
        sched_yield();
    if (LISTENER_IS_PTHREAD) {
        pthread_join(thread, nullptr);
        awaitHostThreadEnd();
        threadCreated = false;
        closeStopEvent();
    }
}

void LT::stop(bool alreadyCancelled)
{
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Stopping listener");
    if (!threadCreated)
        return;
    // Until the body has started, its creator's hold on the mutex stands for it.
    waitForStart();
    if (!alreadyCancelled) {
        pthread_mutex_lock(&mutex);
        const bool woken = stopEvent >= 0;
        const int cancelled = woken ? 0 : pthread_cancel(thread);
        state = ListenerTerminate;
        pthread_cond_signal(&condition);
        wakeForStop();
        pthread_mutex_unlock(&mutex);
        if (cancelled == EAGAIN)
            resendCancelSignal();
    }
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Join");
    void* stack = nullptr;
    size_t stackSize = 0;
    int found = pthread_attr_getstack(&attributes, &stack, &stackSize);
    if (found != 0)
        reportThroughHooks(SEVERITY_ERROR, "Error when searching for listener stack: %d\n", found);
    pthread_join(thread, nullptr);
    awaitHostThreadEnd();
    threadCreated = false;
    closeStopEvent();
    writeDebugMessage(DEBUG_CATEGORY_LISTENER, 1, "VSC-LT-ACCESS: Joined");
    if (munmap(stack, stackSize) != 0)
        reportThroughHooks(SEVERITY_ERROR, "Error when unmapping listener stack: %d\n", errno);
}

// A fork follows most stops: a child forked while the joined thread's host side still held the
// host's thread-making lock would wait for ever to make its own listener.
void LT::awaitHostThreadEnd()
{
    if (tid > 0 && !tidIsOwnProcess)
        LeavingHostThreads::awaitGone(uint32_t(tid));
}

void LT::openStopEvent()
{
    closeStopEvent();
    // The process-mode listener is a process of its own: it is cancelled as before.
    if (!LISTENER_IS_PTHREAD)
        return;
    const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Among the translator's own numbers, out of the program's reach.
    stopEvent = event >= 0 ? Utility::moveFileDescriptorHigh(event, true) : -1;
    if (stopEvent < 0 && event >= 0)
        close(event);
}

void LT::closeStopEvent()
{
    if (stopEvent >= 0)
        close(stopEvent);
    stopEvent = -1;
}

void LT::wakeForStop()
{
    const uint64_t one = 1;
    if (stopEvent >= 0 && write(stopEvent, &one, sizeof one) < 0)
        listenerLine("VSC-LT: stop wake failed, errno=%d", errno);
}

void LT::keepStopDescriptorAbove(uint32_t capacity)
{
    pthread_mutex_lock(&mutex);
    if (stopEvent >= 0 && uint32_t(stopEvent) < capacity) {
        // The body polls the copy from its next round on; the same eventfd wakes either.
        const int moved = Utility::moveFileDescriptorHigh(stopEvent, true);
        if (moved >= 0)
            stopEvent = moved;
    }
    pthread_mutex_unlock(&mutex);
}

// The C library marks the thread cancelled before it sends the signal and never sends it again:
// when the account's limit of queued signals is reached (any of its processes may fill it) the
// signal is lost, and the thread waits for it at the end of its next blocking call, its join for
// ever. The signal goes again, as the library sends it, until it is queued.
void LT::resendCancelSignal()
{
    const pid_t self = getpid();
    while (syscall(SYS_tgkill, self, pid_t(tid), kCancelSignal) != 0 && errno == EAGAIN)
        usleep(kCancelResendMicroseconds);
}

int LT::sendSignal(int signal)
{
    if (tid == -1)
        return ESRCH;
    return signalListener(signal) == 0 ? 0 : errno;
}

// A listener thread belongs to this process; the cloned listener process is a thread group of
// its own, whose leader is the listener. tkill would reach any thread that carries the id: in
// a forked child the copied id still names the parent's listener until the child's own runs,
// and an id is reused once its thread is gone.
pid_t LT::threadGroupOfTid() const
{
    return tidIsOwnProcess ? tid : getpid();
}

int LT::signalListener(int signal) const
{
    return int(syscall(SYS_tgkill, threadGroupOfTid(), tid, signal));
}

bool LT::testLock()
{
    if (pthread_mutex_trylock(&mutex) != 0)
        return false;
    pthread_mutex_unlock(&mutex);
    return true;
}

bool LT::queueOutgoing(const MessageRecord* record)
{
    return outgoingQueue.append(record);
}

void LT::resendQueued()
{
    // A stop must not end the listener inside the queue's lock or the channel's mutex (a send
    // is a cancellation point): the stopping thread would wait for them for ever.
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    outgoingQueue.resendAll(resendCopy, channel);
    pthread_setcancelstate(cancelState, nullptr);
}

void LT::run()
{
    // In process mode this runs in the clone, whose process id is its thread id.
    tidIsOwnProcess = !LISTENER_IS_PTHREAD;
    tid = Utility::getThreadId();
    listenerLine("VSC-LT: Thread running tid=%d", int(tid));
    if (context == nullptr)
        context = new ThreadContext(false);
    context->allocateAndUseAlternateTargetSignalStack();
    // Every signal blocked but the wake; SIGSEGV and SIGBUS open for the wait as well. The host
    // (qemu user mode) never blocks those two and may hand one sent to the process to this
    // thread: blocked here, it would wait in this thread's own queue for ever; open, it reaches
    // the hook, which keeps it for the program. Not open while a datagram is handled: that
    // takes locks the hook's keeping takes too.
    sigset_t blocked;
    sigfillset(&blocked);
    if (wakeSignal > 0 && wakeSignal <= 64)
        sigdelset(&blocked, wakeSignal);
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    sigset_t openForWait;
    sigemptyset(&openForWait);
    sigaddset(&openForWait, SIGSEGV);
    sigaddset(&openForWait, SIGBUS);
    listenerLine("VSC-LT: Allowing Stop");
    pthread_testcancel();
    __atomic_store_n(&state, ListenerRunning, __ATOMIC_RELEASE);
    futexWake(stateWord(), INT32_MAX);
    pthread_mutex_unlock(&mutex);
    if (!LISTENER_IS_PTHREAD && pollTimeout == -1)
        pollTimeout = 1000;

    while (currentState() != ListenerTerminate) {
        int64_t timeout = pollTimeout;
        if (!started()) {
            // Replies are read at once; the start is looked for between them.
            if (timeout < 0 || timeout > kEarlyPollMs)
                timeout = kEarlyPollMs;
        } else if (earlyRequestCount != 0) {
            routeEarlyRequests();
        }
        if (outgoingQueue.size() != 0) {
            pollTimeout = kHousekeepingPollMs;
            timeout = pollTimeout;
            resendQueued();
        }
        if (brokenMessages.count() != 0) {
            expireSplitMessages(Utility::monotonicNanoseconds());
            if (timeout < 0 || timeout > kHousekeepingPollMs)
                timeout = kHousekeepingPollMs;
        }
        pollfd polled[2] = {{channel->currentSocket(), POLLIN | POLLERR | POLLHUP, 0},
                            {__atomic_load_n(&stopEvent, __ATOMIC_RELAXED), POLLIN, 0}};
        pthread_sigmask(SIG_UNBLOCK, &openForWait, nullptr);
        int ready = poll(polled, polled[1].fd >= 0 ? 2 : 1, int(timeout));
        const int waitErrno = errno;
        pthread_sigmask(SIG_BLOCK, &openForWait, nullptr);
        errno = waitErrno;
        const pollfd& watched = polled[0];
        if (ready > 0 && (polled[1].revents & POLLIN) != 0) {
            // A stop's wake: the loop's condition sees its state.
            if (currentState() == ListenerTerminate)
                break;
            uint64_t count;
            if (read(polled[1].fd, &count, sizeof count) < 0)
                listenerLine("VSC-LT: stop wake read failed, errno=%d", errno);
            if (watched.revents == 0)
                continue;
        }
        if (!LISTENER_IS_PTHREAD && kill(channel->pid, 0) != 0 && errno == ESRCH) {
            listenerLine("VSC-LT: Orphaned, exiting");
            channel->closeConnection();
            exit(1);
        }
        if (ready < 0) {
            int pollErrno = errno;
            if (pollErrno == EAGAIN || pollErrno == EINTR)
                continue;
            listenerLine("VSC-LT: poll error, pollErrno=%d", pollErrno);
            reportThroughHooks(SEVERITY_ERROR, "VSC: unknown error from poll - %d", pollErrno);
        }
        if (ready == 0)
            continue;
        if (watched.revents & POLLIN) {
            if (!handleReadable())
                return;
            continue;
        }
        if (watched.revents & POLLERR) {
            listenerLine("VSC-LT: POLLERR");
            break;
        }
        if (watched.revents & POLLHUP) {
            listenerLine("VSC-LT: Hung up (POLLHUP)!");
            break;
        }
        if (watched.revents & POLLNVAL) {
            listenerLine("VSC-LT: Poll-Invalid fd (has it been closed/moved - %d?) (POLLNVAL)!",
                         watched.fd);
            // The descriptor moves under the mutex; waiting for it keeps this from spinning
            // through a move in progress.
            pthread_mutex_lock(&mutex);
            pthread_mutex_unlock(&mutex);
            if (watched.fd < 0)
                usleep(1000);
            continue;
        }
    }
    listenerLine("VSC-LT: Exited While loop. Exiting");
    __atomic_store_n(&terminated, true, __ATOMIC_RELEASE);
}

bool LT::handleReadable()
{
    // A stop takes effect between datagrams only: the request table's mutex and the handles'
    // locks are taken while one is handled.
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    pthread_sigmask(SIG_BLOCK, &wakeSet, nullptr);
    listenerLine("VSC-LT: Capturing lock");
    pthread_mutex_lock(&mutex);
    while (state != ListenerRunning) {
        if (state == ListenerTerminate) {
            listenerLine("VSC-LT: ListenerTerminate set. Exiting");
            pthread_mutex_unlock(&mutex);
            __atomic_store_n(&terminated, true, __ATOMIC_RELEASE);
            pthread_setcancelstate(cancelState, nullptr);
            return false;
        }
        if (state == ListenerSuspended)
            pthread_cond_wait(&condition, &mutex);
        else
            break;
    }
    // Descriptors a datagram passes land among the program's numbers until they are moved up;
    // its dup2 and dup3 must not run meanwhile. Not waited for here: a dup2 holding the numbers
    // may wait for a thread that waits for this mutex. The datagram waits for the next round.
    if (!privateDescriptors::enterReceiving()) {
        pthread_mutex_unlock(&mutex);
        pthread_sigmask(SIG_UNBLOCK, &wakeSet, nullptr);
        pthread_setcancelstate(cancelState, nullptr);
        sched_yield();
        return true;
    }
    int fd = channel->currentSocket();
    int size = channel->bytesPending();
    ReceivedMessage* received = nullptr;
    if (size >= int(kDaemonHeaderSize)) {
        ReceivedMessage* message = ReceivedMessage::create(size_t(size));
        if (message == nullptr)
            discardShortDatagram(fd, size);
        else if (readDataFromFD(fd, message))
            received = message;
    } else {
        discardShortDatagram(fd, size);
    }
    // Routing may walk paths (a /proc request): those take the numbers as openers again.
    privateDescriptors::leaveReceiving();
    if (received != nullptr) {
        listenerLine("VSC-LT: got packet routing");
        routeIncoming(received);
    }
    pthread_mutex_unlock(&mutex);
    listenerLine("VSC-LT: Released lock");
    pthread_sigmask(SIG_UNBLOCK, &wakeSet, nullptr);
    pthread_setcancelstate(cancelState, nullptr);
    pthread_testcancel();
    return true;
}
