// The main loop and the receipt of one datagram.
#include "daemon/MainLoop.h"

#include "daemon/ClientManager.h"
#include "daemon/DaemonLog.h"
#include "daemon/MessageDispatch.h"
#include "daemon/ServiceSlots.h"
#include "daemonProtocol/DaemonCredentials.h"
#include "daemon/DaemonReplies.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Receives datagrams on the main thread and turns recorded signals into log lines or an ordered
// shutdown. Signal handlers set the flags below; mainLoop reads them at the start of each round,
// then polls for up to a second. A readable socket leads to one receiveOneMessage call, which
// checks credentials and length and passes the message to handleMessage. Dead clients are swept
// after an idle second, or after 100 datagrams without one.
volatile sig_atomic_t terminationRequested = 0;
volatile sig_atomic_t ignoredSignalsPending[65];

namespace {

// A datagram that cannot be handled: its descriptors are closed and it is forgotten.
void dropDatagram(uint8_t* buffer, const msghdr& msg)
{
    int extra = 0;
    int descriptor = takeFirstPassedDescriptor(&msg, &extra);
    if (descriptor >= 0)
        close(descriptor);
    free(buffer);
}

} // namespace

// False means that ioctl or recvmsg failed; a malformed datagram is dropped and still gives true.
// FIONREAD tells the size of the next datagram, so the buffer holds it whole. Once handed to
// handleMessage, the buffer is no longer freed here.
bool receiveOneMessage(int socket)
{
    int size = 0;
    int result = ioctl(socket, FIONREAD, &size);
    if (result < 0 || size < 0) {
        daemonLog("mainLoop - ioctl(FIONREAD) errno %d\n", result < 0 ? errno : result);
        return false;
    }
    // An empty datagram still has to be taken off the queue.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (buffer == nullptr) {
        daemonLog("Fatal - \"new()\" has failed\n");
        exit(1);
    }
    ClientMessage message;
    memset(&message, 0, sizeof(message));
    union {
        uint8_t bytes[kReceiveControlSize];
        cmsghdr alignment;
    } control;
    memset(&control, 0, sizeof(control));
    iovec whole = {buffer, static_cast<size_t>(size > 0 ? size : 1)};
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = &message.replyAddress;
    msg.msg_namelen = sizeof(message.replyAddress);
    msg.msg_iov = &whole;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof(control.bytes);
    ssize_t received = recvmsg(socket, &msg, 0);
    if (received < 0) {
        daemonLog("mainLoop - recvmsg errno %d\n", errno);
        free(buffer);
        return false;
    }
    if (!extractCredentials(&message.credentials, &msg)) {
        // Anyone can send a datagram without credentials: it must not end the daemon.
        daemonLog("Credentials could not be initialised\n");
        dropDatagram(buffer, msg);
        return true;
    }
    if (static_cast<size_t>(received) < kDaemonHeaderSize) {
        daemonLog("Dropped a datagram of %d bytes from %d: shorter than a header\n",
                  static_cast<int>(received), message.credentials.pid);
        dropDatagram(buffer, msg);
        return true;
    }
    message.header = reinterpret_cast<DaemonMessageHeader*>(buffer);
    message.size = static_cast<size_t>(received);
    int extra = 0;
    // Overwrites the number the sender put in this field: finishItem closes it, and a client's
    // number could name one of the daemon's own descriptors.
    message.header->descriptor = takeFirstPassedDescriptor(&msg, &extra);
    for (int i = 0; i < extra; i++)
        daemonLog("initialiseFDFromMsgHdr found multiple fds! ignoring all but first\n");
    handleMessage(message);
    return true;
}

void serviceRecordedSignals()
{
    for (int signo = 1; signo < 65; signo++)
        if (ignoredSignalsPending[signo]) {
            // Cleared before logging, so that the same signal arriving meanwhile is reported next
            // round.
            ignoredSignalsPending[signo] = 0;
            daemonLog("Caught SIGNAL %d, ignored\n", signo);
        }
    if (!terminationRequested)
        return;
    daemonLog("Caught SIGTERM\n");
    // The threads have to end first, because the services' destructors destroy the lock and
    // semaphore they use. exit then runs daemonExitHandler.
    stopServices();
    deleteServices();
    exit(0);
}

void mainLoop()
{
    int counter = 0;
    for (;;) {
        serviceRecordedSignals();
        pollfd entry = {daemonSocket, POLLIN, 0};
        // A signal handled on another thread does not interrupt this call; the timeout limits how
        // long its flag waits.
        int result = poll(&entry, 1, 1000);
        if (result < 0 && errno != EINTR) {
            daemonLog("mainLoop - poll() error errno=%d", errno);
            exit(1);
        }
        if (result == 0) {
            clientManager.sweepDeadClients();
            counter = 0;
            continue;
        }
        // Under steady traffic poll does not time out: after the 100th datagram the counter is
        // 100, so the next round sweeps before receiving another.
        if (counter > 99) {
            clientManager.sweepDeadClients();
            counter = 0;
        }
        if (result <= 0 || !(entry.revents & POLLIN))
            continue;
        counter++;
        receiveOneMessage(daemonSocket);
    }
}
