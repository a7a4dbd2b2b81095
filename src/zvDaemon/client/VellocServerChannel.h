// The process's endpoint of the daemon protocol: its bound datagram socket in the client-socket
// directory, its client identity and its listener thread. Sending lives here; the listener
// (ListenerThread.h) receives.
#ifndef HELIART_ZVDAEMON_CLIENT_VELLOCSERVERCHANNEL_H
#define HELIART_ZVDAEMON_CLIENT_VELLOCSERVERCHANNEL_H

#include "daemonProtocol/LibraryDescriptor.h"
#include "daemonProtocol/SbcHeader.h"
#include "zvDaemon/client/MessageRecord.h"

#include <pthread.h>
#include <stdint.h>
#include <sys/un.h>

class LT;
class ThreadContext;
struct RequestHandle;

// One persistent hint of a program: key 0 the precise-exception level, key 1 the
// memory-consistency mode.
struct PersistentHint {
    uint32_t key;
    uint32_t value;
    PersistentHint* next;
};

// The daemon's answer to a hints request; the caller frees it with freeHintAnswer.
struct HintAnswer {
    PersistentHint* head;
};
void freeHintAnswer(HintAnswer* answer);

// The hints a process sends at its exit.
struct HintMap {
    static constexpr int kCapacity = 2;
    uint32_t keys[kCapacity];
    uint32_t values[kCapacity];
    int count;
};

// The daemon socket that the "-f" option of an execve hand-over names; -1 when none. The
// channel's initialise takes it over once.
extern int channelHandOverSocket;
// Set by the start when the process had a secure start (AT_SECURE or "-secure"): the block
// cache then never serves it.
extern bool channelSecureStart;

class VellocServerChannel {
public:
    VellocServerChannel();
    ~VellocServerChannel();
    VellocServerChannel(const VellocServerChannel&) = delete;
    VellocServerChannel& operator=(const VellocServerChannel&) = delete;

    // Sending (every send goes out on ctrlFD).
    SendStatus sendMessage(MessageRecord* record, int flags, bool queueIfBlocked);
    SendStatus sendWithDescriptor(MessageRecord* record, int flags = 0);
    // Without waiting for room in the daemon's queue while the daemon is not worth waiting for.
    SendStatus sendToServer(MessageRecord* record);
    SendStatus sendToPeer(MessageRecord* record, bool nonBlocking, ThreadContext* waiter);
    SendStatus sendSplitMessage(MessageRecord* record, int flags, bool queueIfBlocked);

    // Asks the daemon to report when `pid` is gone (nothing for the own pid).
    void watchProcess(int32_t pid);

    // The channel and its listener, created held until LT::letStart; a channel made for a
    // running program (a vfork child's, or after a failed execve) waits for a daemon being
    // restarted, as a forked child's does.
    void startListener(ThreadContext* t, int wakeSignal, int pollTimeoutMs,
                       bool waitForRestartedDaemon);
    LT* getListener() { return listener; }
    // The listener without the rest of start-up: the socket is the caller's (tests, and the
    // start of a channel whose socket is already bound).
    void createListenerObject(int wakeSignal, int pollTimeoutMs);

    // The socket (handed over by execve, found open, or bound anew), the identity and the
    // handshake; a daemon that cannot be reached ends the process, after waiting for one being
    // restarted: a few seconds at a program's start, longer when `waitForRestartedDaemon`.
    void initialise(ThreadContext* t, bool searchForReadySocket, bool waitForRestartedDaemon);
    // The handshake, tried again until `giveUp` (a monotonic time) while no daemon reads.
    void shakeHandsWithServer(int64_t giveUp);
    // A forked child's own socket, identity and listener thread.
    void handleFork(ThreadContext* t);
    void tryMovingSocketFdBelowThisValue(int limit);
    void protectSocketFd(int fd);

    // Requests to the daemon. Those awaiting a reply fail quietly (an empty answer, false or 0)
    // when none comes in time, or the service is unavailable.
    bool sendAndAwaitReply(ThreadContext* t, MessageRecord* record, RequestHandle* handle,
                           int32_t expectedCode);
    HintAnswer* getHints(ThreadContext* t, uint64_t inode);
    void setHints(uint64_t inode, const HintMap& hints);
    void notifyExit();
    void closeConnection();
    bool sbcIgnoreThisClient(ThreadContext* t);
    // The block cache: a cache file's descriptor (in *fd, -1 when none), the stored header of a
    // library, a new header (no reply), a new version number, the next free code address.
    bool sbcGetCacheFD(ThreadContext* t, int* fd, const LibraryDescriptor* descriptor,
                       uint64_t value, bool forWriting, uint64_t size);
    bool sbcGetHeader(ThreadContext* t, uint64_t value, const LibraryDescriptor* descriptor,
                      SbcHeader* header);
    void sbcUpdateHeader(ThreadContext* t, uint64_t value, const LibraryDescriptor* descriptor,
                         const SbcHeader* header);
    bool sbcGetNewVersion(ThreadContext* t, uint64_t value, const LibraryDescriptor* descriptor,
                          const SbcHeader* header, uint32_t* version);
    uint64_t sbcGetNextFreeAddress(ThreadContext* t, uint64_t value);
    int32_t getCpuAndWatch(ThreadContext* t);
    void endCpuLoadWatch();
    // Nonzero once the daemon has had `targetPid` give up its processor affinity.
    long setCpuAffinity(ThreadContext* t, int32_t targetPid);

    // A daemon that left this many requests in a row unanswered (stopped, or a process that
    // holds its name and never reads) is not waited for again until it is heard from: its
    // services are optional, and each wait would hold the program for a whole time-out.
    static constexpr uint32_t kUnansweredDaemonRequestsWaitedFor = 3;
    bool daemonWorthWaitingFor();
    void noteDaemonUnanswered();
    // Any message from the daemon's account.
    void noteDaemonHeard();
    uint32_t unansweredDaemonRequests();

    // FIONREAD on ctrlFD: the size of the next datagram.
    int bytesPending();
    bool isConnected();
    // The current socket, read under the mutex (the listener polls it; moves change it).
    int currentSocket();
    // The uid of the daemon's socket file: only that account (or root) speaks for the daemon.
    bool isDaemonAccount(uint32_t uid);

private:
    bool bindOwnSocket();
    void adoptReadySocket();
    // This pid's own or other name in the client directory.
    bool isOwnSocketName(const char* path);
    void takeBoundName();

public:
    uint64_t clientIdSeconds;
    uint64_t clientIdNanoseconds;
    int32_t ctrlFD; // -1 when none
    bool talkedToDaemon;
    sockaddr_un ownAddress;
    sockaddr_un daemonAddress;
    pthread_mutex_t mutex;
    LT* listener;
    int32_t pid;
    int32_t parentPid;
    bool closing;
    bool sbcIgnored;
    int32_t maxPacketSize;
    int32_t senderPid;
    bool identitySet;
    // The errno of the last send that failed.
    int lastSendError;
    // Daemon requests unanswered in a row (read and written atomically).
    uint32_t unansweredDaemonCount;
};

#endif
