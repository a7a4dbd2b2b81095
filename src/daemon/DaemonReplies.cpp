// Reply primitives of the daemon.
#include "daemon/DaemonReplies.h"

#include "daemon/ReplyResender.h"
#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/PeerSocketAddress.h"

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int daemonSocket = -1;

// Sends never block for long: a client that stops reading fills its socket's queue, and a
// blocking send would then stall the thread that answers everyone else. A full queue gets a
// short grace (a client that is busy a moment still gets its reply), then the reply is kept
// for the resender, or lost when it cannot be kept.
constexpr int kFullQueueRetries = 50;

namespace {

// Receivers whose queue stayed full through a whole grace: for a while they get none, so that
// a client that never reads cannot make every reply to it cost the grace (each a pause of the
// thread that answers everyone else).
constexpr int kFullReceiverSlots = 16;
constexpr int64_t kFullReceiverMemoryNs = int64_t(2) * 1000000000;
struct FullReceiver {
    char path[sizeof(sockaddr_un::sun_path)];
    int64_t untilNs;
};
FullReceiver fullReceivers[kFullReceiverSlots];
int nextFullReceiver = 0;
pthread_mutex_t fullReceiversLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint64_t> gracesTaken{0};

int64_t nowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool recentlyFull(const sockaddr_un* address)
{
    if (address == nullptr)
        return false;
    const int64_t now = nowNs();
    bool found = false;
    pthread_mutex_lock(&fullReceiversLock);
    for (const FullReceiver& receiver : fullReceivers)
        if (receiver.untilNs > now &&
            strncmp(receiver.path, address->sun_path, sizeof receiver.path) == 0)
            found = true;
    pthread_mutex_unlock(&fullReceiversLock);
    return found;
}

void noteFull(const sockaddr_un* address)
{
    if (address == nullptr)
        return;
    pthread_mutex_lock(&fullReceiversLock);
    FullReceiver& slot = fullReceivers[nextFullReceiver];
    nextFullReceiver = (nextFullReceiver + 1) % kFullReceiverSlots;
    memcpy(slot.path, address->sun_path, sizeof slot.path);
    slot.untilNs = nowNs() + kFullReceiverMemoryNs;
    pthread_mutex_unlock(&fullReceiversLock);
}

// A reply its caller would wait for that still finds the queue full is kept and sent again by
// the resender (a stranger's flood can keep a client's queue full for long): the call then
// answers as sent.
ssize_t sendWithGrace(const msghdr& msg, int flags)
{
    const sockaddr_un* address = static_cast<const sockaddr_un*>(msg.msg_name);
    const bool mayKeep = !(flags & MSG_DONTWAIT);
    if (!(flags & MSG_DONTWAIT) && recentlyFull(address))
        flags |= MSG_DONTWAIT;
    if (!(flags & MSG_DONTWAIT))
        gracesTaken++;
    ssize_t sent = -1;
    for (int attempt = 0; attempt <= kFullQueueRetries; attempt++) {
        sent = sendmsg(daemonSocket, &msg, flags | MSG_DONTWAIT);
        if (sent >= 0 || errno != EAGAIN || (flags & MSG_DONTWAIT))
            break;
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    if (sent >= 0 || errno != EAGAIN)
        return sent;
    if (!(flags & MSG_DONTWAIT))
        noteFull(address);
    if (mayKeep && ReplyResender::keep(daemonSocket, msg)) {
        size_t length = 0;
        for (size_t i = 0; i < size_t(msg.msg_iovlen); i++)
            length += msg.msg_iov[i].iov_len;
        return ssize_t(length);
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

uint64_t repliesGivenGrace()
{
    return gracesTaken.load();
}

ssize_t sendMessageRecord(const sockaddr_un& address, const iovec* pieces, int pieceCount,
                          int flags)
{
    union {
        uint8_t bytes[credentialsControlSpace];
        cmsghdr alignment;
    } control;
    memset(&control, 0, sizeof(control));
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = const_cast<sockaddr_un*>(&address);
    msg.msg_namelen = kSocketAddressLength;
    msg.msg_iov = const_cast<iovec*>(pieces);
    msg.msg_iovlen = pieceCount;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof(control.bytes);
    buildCredentialsMessage(&msg, CMSG_FIRSTHDR(&msg), false);
    return sendWithGrace(msg, flags);
}

ssize_t sendReply(const sockaddr_un& address, const DaemonMessageHeader& header, int flags)
{
    iovec piece = {const_cast<DaemonMessageHeader*>(&header), sizeof(header)};
    return sendMessageRecord(address, &piece, 1, flags);
}

ssize_t sendStatusReply(const sockaddr_un& address, DaemonMessageHeader& header, int32_t status,
                        int flags)
{
    header.service = SERVICE_STATUS_REPLY;
    header.code = status;
    ssize_t sent;
    do
        sent = sendReply(address, header, flags);
    while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t sendReplyWithFD(const sockaddr_un& address, const DaemonMessageHeader& header,
                        int descriptor, int flags, bool retry)
{
    union {
        uint8_t bytes[credentialsControlSpace + 24];
        cmsghdr alignment;
    } control;
    memset(&control, 0, sizeof(control));
    iovec piece = {const_cast<DaemonMessageHeader*>(&header), sizeof(header)};
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = const_cast<sockaddr_un*>(&address);
    msg.msg_namelen = kSocketAddressLength;
    msg.msg_iov = &piece;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof(control.bytes);
    cmsghdr* first = CMSG_FIRSTHDR(&msg);
    buildCredentialsMessage(&msg, first, false);
    cmsghdr* rights = CMSG_NXTHDR(&msg, first);
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
    ssize_t sent;
    do
        sent = sendWithGrace(msg, flags);
    while (sent < 0 && errno == EINTR && retry);
    return sent;
}

void initialiseReply(DaemonMessageHeader& reply, const DaemonMessageHeader& request,
                     uint32_t service, int32_t code)
{
    initialiseMessageHeader(reply, service, code, getpid(), request.clientIdSeconds,
                            request.clientIdNanoseconds, request.requestID);
}

void initialiseNotice(DaemonMessageHeader& notice, uint32_t service, int32_t code)
{
    initialiseMessageHeader(notice, service, code, getpid(), kUnsetClientIdWord,
                            kUnsetClientIdWord, 0);
}

bool clientAddress(int pid, sockaddr_un* address)
{
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // A notice goes to the process's own socket, never to what another account put there.
    return peerSocketPath(pid, address->sun_path, sizeof(address->sun_path));
}
