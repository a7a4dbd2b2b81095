// The listener: the one reader of the channel's socket. On a thread of its own it receives
// replies and notices from the daemon and data requests and replies from other translator
// processes, puts split messages together, delivers replies to the waiting requests, runs the
// packet handlers and resends messages that did not leave at once.
#ifndef HELIART_ZVDAEMON_CLIENT_LISTENERTHREAD_H
#define HELIART_ZVDAEMON_CLIENT_LISTENERTHREAD_H

#include "zvDaemon/client/OutgoingQueue.h"
#include "zvDaemon/client/ReceivedMessage.h"
#include "zvDaemon/client/SplitMessageTable.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

class MessageRecord;
class ThreadContext;
class VellocServerChannel;

enum ListenerState : int32_t {
    ListenerStarting = 0,
    ListenerRunning = 1,
    ListenerSuspended = 2,
    ListenerTerminate = 3,
};

class LT {
public:
    static constexpr int kHandlerSlots = 10;
    static constexpr size_t kStackSize = 1 << 20;

    LT(VellocServerChannel* owner, int wakeSignal, int pollTimeoutMs);
    ~LT();
    LT(const LT&) = delete;
    LT& operator=(const LT&) = delete;

    // Calls from other threads.
    void registerHandler(PacketHandler* handler, int handlerID, const char* name);
    void createListener();
    void letStart();
    void waitForStart();
    void suspend();
    void resume();
    void waitForTermination();
    void stop(bool alreadyCancelled);
    // Moves the stop descriptor above `capacity` (the program's new descriptor limit).
    void keepStopDescriptorAbove(uint32_t capacity);
    int sendSignal(int signal);
    bool testLock();
    // Copies the record (address, payload, control data) for a later resend; false when memory
    // ran out.
    bool queueOutgoing(const MessageRecord* record);

    // The listener's own steps, public for the tests that feed it datagrams.
    void run();
    // Reads the next datagram (announced as message->size bytes); false when it was dropped.
    bool readDataFromFD(int fd, ReceivedMessage* message);
    void routeIncoming(ReceivedMessage* message);
    void queueSplitPacket(ReceivedMessage* message);
    void dispatch(ReceivedMessage* message);

    // Gives up the partial messages not continued for a while (under the mutex, as the
    // listener's own reassembly runs).
    void expireSplitMessages(int64_t nowNs);
    ListenerState currentState();
    int pendingSplitMessages() { return brokenMessages.count(); }
    size_t queuedMessages() { return outgoingQueue.size(); }
    PacketHandler* handlerAt(int id) { return handlers[id]; }

    pid_t tid;
    // Whether `tid` names a listener process of its own (process mode, once the clone runs)
    // rather than a thread of this process.
    bool tidIsOwnProcess;
    pthread_t thread;
    ThreadContext* context;
    pthread_attr_t attributes;
    int wakeSignal;
    sigset_t wakeSet;
    PacketHandler* handlers[kHandlerSlots];
    const char* handlerNames[kHandlerSlots];
    pthread_mutex_t mutex;
    pthread_mutex_t startMutex;
    pthread_cond_t condition;
    OutgoingQueue outgoingQueue;
    SplitMessageTable brokenMessages;
    VellocServerChannel* channel;
    sigjmp_buf processModeContext;
    int64_t pollTimeout;
    bool terminated;
    volatile int32_t state;
    bool threadCreated;
    // Until letStart the listener routes only replies to this process's own requests and the
    // daemon's notices (the start asks the daemon before it lets the listener run); requests
    // of other processes wait here, in order, for the start to finish.
    static constexpr int kEarlyRequestSlots = 32;
    ReceivedMessage* earlyRequests[kEarlyRequestSlots];
    int earlyRequestCount;
    bool startLet;
    // An eventfd the thread listener polls beside the socket: a stop wakes it there and the
    // body returns, so no cancellation unwinds it (the first unwind of a process sorts the
    // whole unwind table, tens of millions of instructions at every fork). -1: stops cancel.
    int stopEvent;

private:
    void awaitHostThreadEnd();
    void openStopEvent();
    void closeStopEvent();
    // Under the mutex: the stop is asked of the body (state already set).
    void wakeForStop();
    // True once letStart was called; then the requests kept back are handled first.
    bool started();
    void routeEarlyRequests();
    void resendQueued();
    // One datagram under the mutex; false when the listener is to end.
    bool handleReadable();
    void resendCancelSignal();
    void discardShortDatagram(int fd, int size);
    bool fromDaemonAccount(const ReceivedMessage* message);
    void deliverReply(ReceivedMessage* message);
    void createListenerProcess();
    // The state as a futex word, which waitForStart sleeps on until the body runs.
    uint32_t* stateWord();
    // The thread group of `tid`, for tgkill.
    pid_t threadGroupOfTid() const;
    // tgkill of the listener (0 probes it); 0 or -1 with errno.
    int signalListener(int signal) const;
    static void* threadEntry(void* listener);
    static void* processModeTrampoline(void* listener);
};

#endif
