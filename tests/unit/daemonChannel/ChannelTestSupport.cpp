// Scaffolding of the channel tests.
#include "ChannelTestSupport.h"

#include "daemonProtocol/DaemonPaths.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Brings a channel up with its listener running, takes it down again, and lends the tests headers,
// polling and forked children. The listener object must exist before its thread is created;
// letStart then releases the thread and waitForStart holds the test until it runs. The destructor
// stops the thread before removing the socket file.
RunningChannel::RunningChannel(int pollTimeoutMs)
{
    channel_.createListenerObject(0, pollTimeoutMs);
    channel_.initialise(nullptr, false, false);
    channel_.getListener()->createListener();
    channel_.getListener()->letStart();
    channel_.getListener()->waitForStart();
}

RunningChannel::~RunningChannel()
{
    channel_.getListener()->stop(false);
    unlink(channel_.ownAddress.sun_path);
}

DaemonMessageHeader testHeader(uint32_t service, int32_t code, uint64_t requestID)
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, service, code, getpid(), 1, 2, requestID);
    return header;
}

bool eventually(bool (*condition)(void*), void* context)
{
    for (int i = 0; i < 500; i++) {
        if (condition(context))
            return true;
        usleep(10000);
    }
    return condition(context);
}

int inChild(void (*body)(void*), void* context, int uid)
{
    pid_t child = fork();
    if (child == 0) {
        // Groups change first: after the uid is given up, the right to change them is gone.
        if (uid != -1 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(90);
        body(context);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A child killed by signal 9 yields 137, so a crash never looks like exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
