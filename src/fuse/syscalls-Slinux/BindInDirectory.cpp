// The host thread that binds a local socket from a held directory.
#include "fuse/syscalls-Slinux/BindInDirectory.h"

#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/LeavingHostThreads.h"
#include "utility/HostThreadCreationGate.h"
#include "utility/Utility.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct BindRequest {
    int socketFd;
    int directoryFd;
    const void* record;
    uint32_t length;
    int error;
    pid_t tid;
};

void* bindFromDirectory(void* argument)
{
    BindRequest* request = static_cast<BindRequest*>(argument);
    request->tid = Utility::getThreadId();
    // Only this thread's working directory moves: the program's threads share theirs.
    if (unshare(CLONE_FS) != 0 || fchdir(request->directoryFd) != 0) {
        request->error = errno;
        return nullptr;
    }
    request->error = bind(request->socketFd, static_cast<const struct sockaddr*>(request->record),
                          request->length) == 0
                         ? 0
                         : errno;
    return nullptr;
}

} // namespace

int bindInDirectory(int socketFd, int directoryFd, const void* record, uint32_t length)
{
    BindRequest request = {socketFd, directoryFd, record, length, 0, 0};
    // The thread starts with every signal blocked but the fault signals: no other signal meant
    // for the program lands on it. The host never blocks SIGSEGV and SIGBUS and may hand it one
    // sent to the process: open, that reaches the hook, which keeps it for the program, instead
    // of waiting in the queue of a thread that ends.
    sigset_t all, saved;
    sigfillset(&all);
    openFaultSignals(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_t thread;
    // Held until the thread is gone, so that no fork copies the host's thread-making lock held.
    hostThreadCreationGate::enter();
    int error = pthread_create(&thread, nullptr, bindFromDirectory, &request);
    if (error == 0) {
        pthread_join(thread, nullptr);
        // The join returns before the host side of the thread has let go of that lock.
        LeavingHostThreads::awaitGone(uint32_t(request.tid));
    }
    hostThreadCreationGate::leave();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (error != 0)
        return error == EAGAIN ? ENOMEM : error;
    return request.error;
}
