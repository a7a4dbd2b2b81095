// What the listener does with one datagram: read it with its credentials and descriptor, put
// split messages together, and hand it to a waiting request, a notice or a packet handler.
#include "zvDaemon/client/ListenerThread.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/RequestManager.h"
#include "zvDaemon/client/VellocServerChannel.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "utility/PrivateDescriptors.h"
#include "utility/ReportHooks.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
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

// Every descriptor a datagram passed, moved up among the translator's own numbers in place:
// the kernel put them at the lowest free numbers, where the program's dup2 could replace one
// before it is used (a block-cache file whose code is then run). -1 where none was free.
void movePassedDescriptorsUp(msghdr* message)
{
    for (cmsghdr* entry = CMSG_FIRSTHDR(message); entry != nullptr;
         entry = CMSG_NXTHDR(message, entry)) {
        // The length test also protects the subtraction below: with an entry shorter than its own
        // header, the unsigned result would wrap to a huge count.
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS ||
            entry->cmsg_len < CMSG_LEN(0))
            continue;
        // One entry can carry several descriptors: a length of CMSG_LEN(8) with four-byte ints
        // gives 2.
        const size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor;
            // Copied bytewise, since the control data need not be aligned for an int.
            memcpy(&descriptor, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
            descriptor = privateDescriptors::moveAboveFloor(descriptor);
            // The new number goes back into the control data because takeFirstPassedDescriptor
            // reads it from there. This function must therefore run first, or the caller would get
            // a number that no longer applies.
            memcpy(CMSG_DATA(entry) + i * sizeof(int), &descriptor, sizeof(int));
        }
    }
}

} // namespace

void LT::discardShortDatagram(int fd, int size)
{
    // A few bytes are enough: receiving from a datagram socket removes the whole datagram, and
    // whatever does not fit is thrown away by the kernel.
    unsigned char bytes[10];
    unsigned char control[kReceiveControlSize];
    iovec pair = {bytes, sizeof bytes};
    msghdr message = {};
    message.msg_iov = &pair;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    long got;
    do {
        // Not waiting matters if another reader has taken the datagram meanwhile: the call then
        // fails with EAGAIN instead of blocking the listener. A signal only causes another try.
        got = recvmsg(fd, &message, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
        movePassedDescriptorsUp(&message);
        // Nothing of a discarded datagram is kept, its descriptors least of all.
        int passed = takeFirstPassedDescriptor(&message, nullptr);
        if (passed >= 0)
            close(passed);
    }
    listenerLine("VSC-LT: Discarded a message of %d bytes", size);
}

// The caller sets message->size to the expected datagram length beforehand, with a buffer to
// match. On true it still owns the message; on each false return the message has been destroyed
// and must not be touched.
bool LT::readDataFromFD(int fd, ReceivedMessage* message)
{
    unsigned char control[kReceiveControlSize];
    iovec pair = {message->buffer, message->size};
    msghdr received = {};
    received.msg_iov = &pair;
    received.msg_iovlen = 1;
    received.msg_control = control;
    received.msg_controllen = sizeof control;
    long got;
    do {
        got = recvmsg(fd, &received, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got >= 0)
        movePassedDescriptorsUp(&received);
    if (got < 0) {
        // Saved at once, because destroying the message may change errno.
        int error = errno;
        ReceivedMessage::destroy(message);
        // Taken by another reader since the poll: nothing to read now.
        if (error == EAGAIN)
            return false;
        // While the channel closes, a failing receive is expected, so the listener is told to end
        // and no error is reported.
        if (channel->closing) {
            listenerLine("VSC-LT: readDataFromFD: isExiting");
            state = ListenerTerminate;
            return false;
        }
        reportThroughHooks(SEVERITY_ERROR, "Listener: recvmsg(%d, %p) returned %d errno->%d\n", fd,
                           static_cast<void*>(&received), int(got), error);
        return false;
    }
    // The header's descriptor field is the sender's number; only what arrived counts here.
    message->header->descriptor = takeFirstPassedDescriptor(&received, nullptr);
    // The buffer was sized for one particular datagram. If a shorter one is read in its place, the
    // rest of the buffer holds nothing received, so the message is refused rather than routed.
    if (size_t(got) != message->size) {
        writeDebugMessage(DEBUG_CATEGORY_LISTENER, 0,
                          "VSC-LT: Data from recv(,,,MSG_WAITALL) not the right length, got %d "
                          "(wanted %d)",
                          int(got), int(message->size));
        // Kept for the report, which comes after the message is destroyed.
        size_t wanted = message->size;
        ReceivedMessage::destroy(message);
        reportThroughHooks(SEVERITY_ERROR, "readDataFromFD %d %d %d", int(wanted), int(got),
                           int(kDaemonHeaderSize));
        return false;
    }
    if (!extractCredentials(&message->credentials, &received)) {
        // The kernel adds credentials to everything this socket receives; a datagram without
        // them cannot be told apart from a forgery.
        reportThroughHooks(SEVERITY_WARNING, "VSC: readDataFromFD no credentials found\n");
        ReceivedMessage::destroy(message);
        return false;
    }
    return true;
}

// Judges by the uid in the received credentials, not by anything the sender wrote in the header.
// It only reports a mismatch; the message stays with the caller, which still has to destroy it.
bool LT::fromDaemonAccount(const ReceivedMessage* message)
{
    if (channel->isDaemonAccount(message->credentials.uid))
        return true;
    reportThroughHooks(SEVERITY_WARNING,
                       "VSC-LT: message %d %d from pid %d of uid %d claims to be the daemon's; "
                       "ignored\n",
                       int(message->header->service), int(message->header->code),
                       int(message->credentials.pid), int(message->credentials.uid));
    return false;
}

// Takes over the message: each path destroys it, stores it among the early requests, or passes it
// to queueSplitPacket or deliverReply. A new branch must do exactly one of these, or the message
// leaks or is freed twice.
void LT::routeIncoming(ReceivedMessage* message)
{
    DaemonMessageHeader* header = message->header;
    // Pieces are put aside before anything else is judged, as one piece is not a message that can
    // be acted on. The completed message comes back through this method.
    if (header->pieceCount >= 2) {
        queueSplitPacket(message);
        return;
    }
    // Whatever the daemon says (a late reply included) shows that it answers again.
    if (channel->unansweredDaemonRequests() != 0 &&
        channel->isDaemonAccount(message->credentials.uid))
        channel->noteDaemonHeard();
    int32_t code = header->code;
    // A positive odd code is a request; codes such as 4 or -1 go on to the reply and notice
    // handling below. Only requests are held back before the start, so this process can already
    // receive answers while it is starting.
    if (code > 0 && (code & 1) != 0 && !started()) {
        if (earlyRequestCount < kEarlyRequestSlots) {
            // The array now owns the message, so it is not destroyed here. Once the slots are
            // full, further requests are reported and dropped.
            earlyRequests[earlyRequestCount++] = message;
            return;
        }
        reportThroughHooks(SEVERITY_WARNING, "VSC-LT: request %d %d before the start dropped\n",
                           int(header->service), code);
        ReceivedMessage::destroy(message);
        return;
    }
    if (code > 0 && (code & 1) != 0) {
        if (header->service == SERVICE_CPU_LOAD_MONITOR) {
            // The empty branch is deliberate: fromDaemonAccount has already reported the sender,
            // and the message is destroyed below like any handled one.
            if (!fromDaemonAccount(message)) {
            } else if (code == CODE_CPUMON_REVIEW_MODE) {
                postConsistencyReviewRequest();
            } else if (code == CODE_SET_CPU_AFFINITY) {
                postAffinityWithdrawalRequest();
            } else {
                reportThroughHooks(SEVERITY_WARNING, "VSC-LT: invalid CPUMON message %d\n", code);
            }
        } else if (header->service == SERVICE_VSMSG_DATA_REQ) {
            listenerLine("VSC-LT: incoming VSMSG_DATA_REQ to route (req=%d)",
                         int(header->requestID));
            listenerLine("VSC-LT: Deferring Stop");
            // Data requests come from other translator processes, so no daemon account is demanded
            // here. dispatch only borrows the message.
            dispatch(message);
            listenerLine("VSC-LT: Allowing Stop");
        } else {
            reportThroughHooks(SEVERITY_WARNING, "VSC-LT: ignored message %d %d\n",
                               int(header->service), code);
        }
        // Handled, ignored and refused requests all end here. A packet handler must therefore copy
        // whatever it needs from the message before it returns.
        ReceivedMessage::destroy(message);
        return;
    }
    if (header->service == SERVICE_DAEMON_EXEC_DATA) {
        listenerLine("VSC-LT: ignoring DAEMON_EXEC_DATA");
    } else if (header->service == SERVICE_PROCESS_MONITOR) {
        int32_t departed = headerArgI32(*header, 56);
        // The account is checked because a notice from anyone else could end a wait for a process
        // that is still running.
        if (fromDaemonAccount(message)) {
            listenerLine("VSC-LT: a process (%d) we were potentially waiting for has departed",
                         int(departed));
            requestManager()->peerDeparted(departed);
        }
    } else if (header->requestID == 0 && header->service == SERVICE_BLOCK_CACHE &&
               (code == CODE_SBC_IGNORE_THIS_CLIENT + 1 || code == CODE_SBC_UNAVAILABLE)) {
        // The answer to the opt-out carries no request ID, so it is recognised before the next
        // branch, which would report the missing ID as an error.
        listenerLine("VSC-LT: the block cache took the opt-out (%d)", code);
    } else if (header->requestID == 0) {
        reportThroughHooks(SEVERITY_WARNING, "VSC-LT: Error no requestID in received message: %d %d\n",
                           int(header->service), code);
    } else {
        // deliverReply takes the message over, hence the return past the common destroy.
        deliverReply(message);
        return;
    }
    ReceivedMessage::destroy(message);
}

void LT::deliverReply(ReceivedMessage* message)
{
    DaemonMessageHeader* header = message->header;
    // findRequest hands the request back with its lock held, so each path below has to unlock it,
    // and the requester cannot change it in between.
    RequestHandle* handle = requestManager()->findRequest(header->requestID);
    // A normal outcome for a late reply: the requester may have given up and released its request.
    if (handle == nullptr) {
        reportThroughHooks(SEVERITY_WARNING, "VSC-LT - Ignoring requestID %d (not found in manager)\n",
                           int(header->requestID));
        ReceivedMessage::destroy(message);
        return;
    }
    bool accepted = true;
    // A peerPid of 0 marks a request to the daemon. A status reply must come from the daemon's
    // account even when the request went to another process.
    if (handle->peerPid == 0 || header->service == SERVICE_STATUS_REPLY) {
        // Replies to the daemon's requests and status replies speak for the daemon.
        accepted = fromDaemonAccount(message);
    } else if (handle->peerPid != message->credentials.pid) {
        reportThroughHooks(SEVERITY_WARNING, "VSC-LT - Reply from different pid %d (expected %d) is ignored\n",
                           int(message->credentials.pid), int(handle->peerPid));
        accepted = false;
    }
    // The first accepted reply wins. Replacing it with a duplicate would lose the first message
    // and pull the buffer from under a requester that may already be reading it.
    if (!accepted || handle->replied) {
        SimpleSpinLock::unlock(&handle->lock);
        ReceivedMessage::destroy(message);
        return;
    }
    listenerLine("VSC-LT: incoming (%d) reply to requestID %d", int(header->code),
                 int(header->requestID));
    // `reply` and `replied` change under one lock, so a requester that sees the flag also finds
    // the message. From here the message belongs to the request.
    handle->reply = message;
    handle->replied = true;
    CondVar::broadcast(&handle->condition, context);
    // Nothing may touch the handle or the message after this: the requester can now go on and
    // release both.
    SimpleSpinLock::unlock(&handle->lock);
}

void LT::queueSplitPacket(ReceivedMessage* piece)
{
    const DaemonMessageHeader* header = piece->header;
    listenerLine("VSC-LT: queueSplitPacket: Received piece %d of %d. TotalSize=%d, piece.size=%d",
                 int(header->pieceIndex), int(header->pieceCount), int(header->totalSize),
                 int(piece->size));
    ReceivedMessage* whole = nullptr;
    int64_t now = Utility::monotonicNanoseconds();
    // Stale partial messages are cleared first, so that the new piece cannot be joined to one that
    // has waited too long.
    brokenMessages.expire(now);
    // The table takes the piece over whatever the outcome, which is why neither this method nor
    // routeIncoming destroys it. The header is logged beforehand, as `piece` must not be used
    // afterwards.
    SplitMessageTable::Outcome outcome = brokenMessages.add(piece, now, &whole);
    if (outcome == SplitMessageTable::Dropped) {
        reportThroughHooks(SEVERITY_WARNING, "VSC-LT: queueSplitPacket: inconsistent piece, "
                                             "message dropped\n");
        return;
    }
    // For any other outcome there is nothing to do yet: the remaining pieces arrive as later
    // datagrams.
    if (outcome == SplitMessageTable::Complete) {
        listenerLine("VSC-LT: queueSplitPacket: brokenMessage complete. Routing");
        routeIncoming(whole);
    }
}

void LT::dispatch(ReceivedMessage* message)
{
    listenerLine("VSC-LT: dispatch");
    int32_t handlerID = headerArgI32(*message->header, 64);
    // The number comes from the sender and is about to index the array, so negative values and
    // those from kHandlerSlots up are turned away.
    if (handlerID < 0 || handlerID >= kHandlerSlots) {
        reportThroughHooks(SEVERITY_WARNING, "Listener:%s illegal handlerID in incoming packet. ignored\n",
                           "dispatch");
        return;
    }
    // startListener fills slots 0 and 1, so an ID of 1 reaches the PtracePassthroughPacketHandler.
    // A slot within range but without a handler is reported, and the request goes unanswered.
    PacketHandler* handler = handlers[handlerID];
    if (handler == nullptr) {
        reportThroughHooks(SEVERITY_WARNING,
                           "Listener:%s handlerID (%d) in packet doesn't have a handler registered\n",
                           "dispatch", int(handlerID));
        return;
    }
    // Called directly with the listener's own context, and the message is gone soon after the call
    // returns. A handler that answers builds its reply with the request ID from this message.
    handler->handlePacket(context, message);
}
