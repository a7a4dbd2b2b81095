// Sending datagrams on the channel's socket: to the daemon, to other translator processes, and
// split when a message does not fit one datagram.
#include "zvDaemon/client/VellocServerChannel.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/ListenerThread.h"
#include "zvDaemon/client/RequestManager.h"

#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/MessagePieces.h"
#include "daemonProtocol/PeerSocketAddress.h"
#include "utility/ReportHooks.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

namespace {

// A socket that stays full this many times is given up (or the message queued).
const int kFullSocketTries = 6;

void debugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteDebugMessage(DEBUG_CATEGORY_CHANNEL, 1, format, args);
    va_end(args);
}

// Carries the arguments of sendMessage() through splitMessage()'s untyped context pointer, and
// brings the status of the last piece tried back to sendSplitMessage().
struct SplitSend {
    VellocServerChannel* channel;
    const MessageRecord* whole;
    int flags;
    bool queueIfBlocked;
    SendStatus status;
};

bool sendOnePiece(void* context, const DaemonMessageHeader& header, const void* chunk,
                  size_t chunkSize)
{
    SplitSend* split = static_cast<SplitSend*>(context);
    // Each piece gets its own copy of the header, because the one passed in is const and a
    // MessageRecord works on a header it can change.
    DaemonMessageHeader pieceHeader = header;
    MessageRecord piece(&pieceHeader);
    piece.setDestination(split->whole->destination);
    piece.addPayload(chunk, chunkSize);
    // Every piece is a datagram of its own, so each needs the destination and the credentials
    // again.
    piece.addCredentials();
    split->status = split->channel->sendMessage(&piece, split->flags, split->queueIfBlocked);
    // SendQueued is not in this list: a piece handed to the listener counts as on its way, and the
    // splitting goes on.
    if (split->status == SendFailed || split->status == SendNoPeer ||
        split->status == SendInterrupted) {
        debugLine("VSC: sendSplitMessage: sending message %d of %d failed. status=%d",
                  int(header.pieceIndex), int(header.pieceCount), int(split->status));
        return false;
    }
    return true;
}

} // namespace

SendStatus VellocServerChannel::sendMessage(MessageRecord* record, int flags, bool queueIfBlocked)
{
    record->prepare();
    int failedTries = 0;
    for (;;) {
        long sent;
        if (flags & MSG_DONTWAIT) {
            // The lock keeps ctrlFD from being moved to another number between reading it and
            // sending. It is held briefly, as MSG_DONTWAIT returns at once even when the queue is
            // full.
            pthread_mutex_lock(&mutex);
            sent = sendmsg(ctrlFD, &record->message, flags);
            pthread_mutex_unlock(&mutex);
        } else {
            // This call can sleep until the receiver makes room. Holding the mutex meanwhile would
            // stall currentSocket() and every non-blocking sender.
            sent = sendmsg(ctrlFD, &record->message, flags);
        }
        if (sent >= 0)
            return SendOK;
        // Saved at once, since the trace and report calls below may change errno.
        int error = errno;
        // An interrupted send is repeated and does not count as a failed try.
        if (error == EINTR)
            continue;
        // sendAndAwaitReply() reads this to tell a full queue (EAGAIN, ENOBUFS), which counts
        // against the daemon, from other failures. A successful send does not reset it.
        lastSendError = error;
        debugLine("VSC: sendMessage fail %s %d", record->destination.sun_path, error);
        switch (error) {
        case ENOBUFS:
            usleep(10);
            sched_yield();
            [[fallthrough]]; // counted as a full socket
        case EAGAIN:
            // Both full-socket errors share one count: the first five failures yield the processor
            // and retry, the sixth gives up.
            if (++failedTries >= kFullSocketTries) {
                // The message is queued only if the caller allowed it, a listener exists and the
                // listener accepts it; otherwise it is reported as failed.
                if (queueIfBlocked && listener != nullptr && listener->queueOutgoing(record))
                    return SendQueued;
                return SendFailed;
            }
            sched_yield();
            break;
        // What stands at the peer's name is the peer's business (gone, not a datagram socket,
        // another account's): the message is lost, this process runs on.
        case ECONNREFUSED:
        case ENOENT:
        case EACCES:
        case EPERM:
        case EPROTOTYPE:
        case ENOTSOCK:
            // A refused connection or a missing name is the normal sign of a peer that has ended,
            // so those two pass without a warning.
            if (error != ECONNREFUSED && error != ENOENT)
                reportThroughHooks(SEVERITY_WARNING, "sendMessage: no peer at %s (errno =%d)\n",
                                   record->destination.sun_path, error);
            return SendNoPeer;
        case EBADF:
            reportThroughHooks(SEVERITY_WARNING, "sendMessage failed. Socket not bound? fd=%d\n",
                               ctrlFD);
            return SendNoPeer;
        case EMSGSIZE:
            reportThroughHooks(SEVERITY_ERROR, "sendMessage failed. No packet splitting\n");
            return SendFailed;
        default:
            reportThroughHooks(SEVERITY_ERROR, "sendMessage failed (errno =%d)\n", error);
            return SendFailed;
        }
    }
}

SendStatus VellocServerChannel::sendWithDescriptor(MessageRecord* record, int flags)
{
    record->addDescriptor();
    // Never queued: a socket that stays full makes this SendFailed, so callers may treat anything
    // but SendOK as not sent.
    return sendMessage(record, flags, false);
}

SendStatus VellocServerChannel::sendToServer(MessageRecord* record)
{
    // A daemon that answers nothing is not waited for, by a full queue either.
    const int flags = daemonWorthWaitingFor() ? 0 : MSG_DONTWAIT;
    record->setDestination(daemonAddress);
    // closeConnection() says goodbye only if this is set. A handshake alone does not set it; any
    // other request does, even if its send then fails.
    if (record->header()->service != SERVICE_HANDSHAKE)
        talkedToDaemon = true;
    return sendWithDescriptor(record, flags);
}

SendStatus VellocServerChannel::sendToPeer(MessageRecord* record, bool nonBlocking,
                                           ThreadContext* waiter)
{
    talkedToDaemon = true;
    DaemonMessageHeader* header = record->header();
    // The caller must have stored the target's pid at offset 56 before calling.
    int32_t target = headerArgI32(*header, 56);
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Only the target's own socket: never an entry another account put under its pid.
    if (target <= 0 || !peerSocketPath(target, address.sun_path, sizeof address.sun_path))
        return SendNoPeer;
    record->setDestination(address);
    record->addCredentials();
    header->senderPid = senderPid;
    // A watch is needed only when a thread will wait for the answer, and it is asked for once per
    // peer.
    if (waiter != nullptr && !requestManager()->isPeerWatched(target))
        watchProcess(target);
    int flags = nonBlocking ? MSG_DONTWAIT : 0;
    // A message of exactly maxPacketSize bytes is already split. While maxPacketSize is still 0 no
    // message is below it, and sendSplitMessage() then returns SendFailed.
    if (record->totalLength < size_t(maxPacketSize))
        return sendMessage(record, flags, nonBlocking);
    return sendSplitMessage(record, flags, nonBlocking);
}

SendStatus VellocServerChannel::sendSplitMessage(MessageRecord* record, int flags,
                                                 bool queueIfBlocked)
{
    debugLine("VSC: sendSplitMessage %d maxPacketSize=%d", int(record->totalLength),
              int(maxPacketSize));
    // Pair 0 is the header, so fewer than two pairs means there is no payload to divide.
    if (record->pairCount < 2 || maxPacketSize <= 0)
        return SendFailed;
    SplitSend split = {this, record, flags, queueIfBlocked, SendOK};
    // Only the payload pairs are passed on, from pair 1, because each piece is given a header of
    // its own.
    splitMessage(*record->header(), &record->pairs[1], record->pairCount - 1,
                 size_t(maxPacketSize), sendOnePiece, &split);
    if (split.status == SendOK || split.status == SendQueued)
        debugLine("VSC: sendSplitMessage: done %d", int(split.status));
    return split.status;
}

void VellocServerChannel::watchProcess(int32_t target)
{
    // A process needs no watch on itself.
    if (target == pid)
        return;
    requestManager()->markPeerWatched(target);
    DaemonMessageHeader header;
    initialiseMessageHeader(header, SERVICE_PROCESS_MONITOR, CODE_WATCH_PROCESS, getpid(),
                            clientIdSeconds, clientIdNanoseconds, 0);
    setHeaderArgI32(header, 56, target);
    MessageRecord record(&header);
    // Without the watch a wait for the peer ends by its time-out instead of at once.
    SendStatus status = sendToServer(&record);
    if (status != SendOK)
        reportThroughHooks(SEVERITY_WARNING, "VSC: %s Failed to send %d\n", "watchProcess",
                           int(status));
}
