// The process parked for the host execve: the daemon channel's socket made inheritable and its
// listener held (ended in a vfork child), and put back after a failed exec.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EXECVEPARKING_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EXECVEPARKING_H

class ArgumentList;
class Fuse;
class ThreadContext;

class ExecveChannelParking {
public:
    // Listener number of the channel built again after a vfork child's failed exec.
    static constexpr int kRecreatedListener = 50;

    ExecveChannelParking(Fuse* fuse, ThreadContext* thread);
    // With a socket: "-f<socket>" at the head of the list, the socket kept open across the
    // exec and the listener parked.
    void park(ArgumentList* list);
    // After a failed exec.
    void giveBack();

private:
    Fuse* fuse_;
    ThreadContext* thread_;
    bool parked_ = false;
};

#endif
