// The parts of the daemon channel that the descriptor helpers touch.
// STAND-IN (library heliart_fuse_slinux_standins) until its owner's version is linked.
#ifndef HELIART_FUSE_SLINUX_DAEMONCHANNEL_H
#define HELIART_FUSE_SLINUX_DAEMONCHANNEL_H

#include <stdint.h>

class ThreadContext;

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

// The channel's listener: the thread that answers the daemon's requests. STAND-IN: there is no
// listener yet, so each of these does nothing.
class LT {
public:
    void letStart() {}
    void suspend() {}
    void resume() {}
    void stop(int) {}
    void waitForStart() {}
    void waitForTermination() {}
};

class VellocServerChannel {
public:
    VellocServerChannel() : socketDescriptor(-1) {}
    // Moves the channel's socket below `limit` (duplicate, close the old one).
    void tryMovingSocketFdBelowThisValue(int limit);
    // When the socket is descriptor `fd`, moves it to the highest free host descriptor and
    // leaves it without close-on-exec. STAND-IN: no listener to suspend and no mutex yet.
    void protectSocketFd(int fd);

    // Start-up never waits for a daemon: no hints come back, none are sent, and the exit
    // clean-up functions are the listener's (none without it).
    HintAnswer* getHints(ThreadContext* t, uint64_t inode);
    void setHints(uint64_t inode, const HintMap& hints);
    void notifyExit();
    // Asks the daemon to stop sharing translated code with this process before its identity
    // changes; true when that was done already. STAND-IN: no channel yet, nothing is sent.
    bool sbcIgnoreThisClient(ThreadContext* t);
    // Tells the load monitor that a subject process's scheduling or affinity changes; zero
    // refuses. STAND-IN: no daemon to ask, so every change is allowed.
    long setCpuAffinity(ThreadContext*, int32_t) { return 1; }

    // A forked child's own channel and listener; a new channel's listener, created held.
    // STAND-IN: no daemon to connect to.
    void handleFork(ThreadContext*) {}
    void startListener(ThreadContext*, int, int) {}
    LT* getListener() { return &listener; }

    int32_t socketDescriptor; // -1 when none
    LT listener;
};

#endif
