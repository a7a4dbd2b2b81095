// Data requests and replies between translator processes.
#include "zvDaemon/client/DaemonPacket.h"

#include "daemonProtocol/ProcessLiveness.h"
#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/ReceivedMessage.h"
#include "zvDaemon/client/RequestManager.h"
#include "zvDaemon/client/VellocServerChannel.h"

#include "utility/ReportHooks.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// Null until setPacketChannelSource runs. build and each send method call the source afresh, so a
// packet goes out on the channel that is current at that moment. Without a source, or when it
// returns null, the header gets the unset identity words and a send ends as SendNoPeer.
PacketChannelSource channelSource = nullptr;

// A peer that runs but stays silent (its listener blocked, or a process that took the socket
// and never reads) is given up after this many time-outs: no peer may hold a requester for
// ever, and the kernel answers a call about another process without waiting on it.
const int kSilentPeerTimeOuts = 5;

// GCC takes this attribute on a declaration but not on a definition, hence the separate prototype.
// It lets the compiler check the arguments against the format; positions count from one.
void packetLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void packetLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteDebugMessage(DEBUG_CATEGORY_PACKETS, 1, format, args);
    va_end(args);
}

} // namespace

void setPacketChannelSource(PacketChannelSource source)
{
    channelSource = source;
}

// The request ID stays 0 here; blockingSendRecv puts in the real one. The record is given the
// address of this packet's own header, so header fields changed later are part of what is sent.
DaemonPacket::DaemonPacket(int32_t targetPid, const void* fixed, int32_t handlerID)
    : record(&header), handle(nullptr), fixedPayload(fixed), extraSize(0), peerState(0),
      replyFixed(nullptr), replyExtraSize(0), replyExtra(nullptr)
{
    build(0, targetPid, handlerID);
}

// `requestID` must be the one from the request being answered, because the requester's listener
// looks its waiting handle up by it. Only sendAsReply keeps that ID: the other two send methods
// overwrite it.
DaemonPacket::DaemonPacket(uint64_t requestID, const void* fixed, int32_t targetPid,
                           int32_t handlerID)
    : record(&header), handle(nullptr), fixedPayload(fixed), extraSize(0), peerState(0),
      replyFixed(nullptr), replyExtraSize(0), replyExtra(nullptr)
{
    build(requestID, targetPid, handlerID);
}

void DaemonPacket::build(uint64_t requestID, int32_t targetPid, int32_t handlerID)
{
    VellocServerChannel* channel = channelSource ? channelSource() : nullptr;
    initialiseMessageHeader(header, SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, getpid(),
                            channel ? channel->clientIdSeconds : kUnsetClientIdWord,
                            channel ? channel->clientIdNanoseconds : kUnsetClientIdWord, requestID);
    // Offset 56 holds the target and 64 the handler, which the receiver's dispatch reads. Offset
    // 60, the size, is left to the send methods, since payload may still be added.
    setHeaderArgI32(header, 56, targetPid);
    setHeaderArgI32(header, 64, handlerID);
    // The fixed part has to be the first payload: the receiver finds it straight after the header
    // and any extra bytes 328 further on. It is not counted in extraSize.
    record.addPayload(fixedPayload, kPacketFixedSize);
}

// replyFixed and replyExtra point into the buffer of the handle's reply, not into a copy, so a
// caller must be done with them before the packet goes or is sent again.
DaemonPacket::~DaemonPacket()
{
    if (handle != nullptr)
        requestManager()->deleteRequest(handle);
}

// Every call must come before the send, which writes the total into the header. Pieces of 100 and
// 20 bytes give an extraSize of 120.
void DaemonPacket::addPayload(const void* bytes, size_t length)
{
    record.addPayload(bytes, length);
    extraSize += uint32_t(length);
}

int DaemonPacket::blockingSendRecv(ThreadContext* t, bool waitForEver)
{
    int32_t target = headerArgI32(header, 56);
    VellocServerChannel* channel = channelSource ? channelSource() : nullptr;
    // A packet may be sent more than once; each round gets a new request and ID, and the previous
    // one is released first.
    if (handle != nullptr) {
        requestManager()->deleteRequest(handle);
        handle = nullptr;
    }
    // The request is registered before the send because the listener may receive the answer before
    // sendToPeer returns, and deliverReply discards an ID it cannot find.
    handle = requestManager()->allocateAndNoteRequest(target);
    header.requestID = handle->requestID;
    packetLine("%s: requestID=%d [%s]. Sending to %d... %d\n", "blockingSendRecv",
               int(handle->requestID), "non-blocking", int(target), int(extraSize));
    peerState = 0;
    setHeaderArgI32(header, 60, int32_t(extraSize));
    SendStatus status = channel ? channel->sendToPeer(&record, false, t) : SendNoPeer;
    if (status == SendFailed || status == SendNoPeer || status == SendInterrupted) {
        packetLine(status == SendInterrupted ? "%s: Interrupted.\n" : "%s: Could not send.\n",
                   "blockingSendRecv");
        return status == SendInterrupted ? 4 : 2;
    }
    packetLine("%s: requestID=%d [%s]. Wait For Reply...\n", "blockingSendRecv",
               int(handle->requestID), "non-blocking");
    for (int timeOuts = 1;; timeOuts++) {
        int result = blockAwaitingReplyWithTimeout(t, handle);
        if (result == 0)
            break;
        if (result != ETIMEDOUT)
            return result;
        packetLine("%s: Timed out waiting for message.\n", "blockingSendRecv");
        // The answer may have come in just after the wait timed out. deliverReply sets `replied`
        // under this lock, so it is read under it too, before the peer is judged by its state.
        SimpleSpinLock::lock(&handle->lock);
        const bool replied = handle->replied;
        SimpleSpinLock::unlock(&handle->lock);
        if (replied)
            break;
        // Looked up again after each time-out, since the peer may stop or die during the wait.
        // With `waitForEver`, a merely stopped peer ('T') is still waited for.
        peerState = processStateLetter(int(target));
        // Even a wait without end gives up a peer that can never answer (its departure notice
        // is lost while the daemon restarts).
        if (waitForEver && peerState != 'Z' && peerState != 'X')
            continue;
        // A peer whose state is hidden from this account is given up as a stopped one is: a
        // wait on it must end.
        if (peerState == 'T' || peerState == 'Z' || peerState == 'D' || peerState == 'X' ||
            peerState == '?') {
            packetLine("%s: Process is stopped. Giving up.\n", "blockingSendRecv");
            return 2;
        }
        // Reached only without `waitForEver`. A peer in state 'S' is waited for again after
        // time-outs 1 to 4 and given up at the fifth.
        if (timeOuts >= kSilentPeerTimeOuts) {
            reportThroughHooks(SEVERITY_WARNING,
                               "%s: process %d (state %c) did not answer; request given up.\n",
                               "blockingSendRecv", int(target), peerState);
            return 2;
        }
        packetLine("%s: Process is %c. \n", "blockingSendRecv", peerState);
    }
    ReceivedMessage* reply = handle->reply;
    if (reply == nullptr) {
        packetLine("%s: Reply null\n", "blockingSendRecv");
        // 'X' is also set for a wrong or too short reply below, so after a result of 2 it means
        // that no usable answer came, not necessarily that the process is gone.
        peerState = 'X';
        return 2;
    }
    if (reply->header->code != CODE_DATA_REPLY) {
        // Another process's mistake is its own: the request fails, this process runs on.
        reportThroughHooks(SEVERITY_WARNING, "%s: Unexpected reply to VSMSG_DATA_REQ, %d.\n",
                           "blockingSendRecv", int(reply->header->code));
        peerState = 'X';
        return 2;
    }
    packetLine("%s: mesage received %d - requestID=%d\n", "blockingSendRecv",
               int(reply->header->code), int(reply->header->requestID));
    // A reply too short for its fixed part is as good as none.
    if (reply->size < kDaemonHeaderSize + kPacketFixedSize) {
        peerState = 'X';
        return 2;
    }
    replyFixed = reply->buffer + kDaemonHeaderSize;
    replyExtra = reply->buffer + kDaemonHeaderSize + kPacketFixedSize;
    // sendAsReply counts the fixed part in this field, so it is taken off again. For 120 extra
    // bytes the field holds 448 and `announced` becomes 120.
    int32_t announced = headerArgI32(*reply->header, 60) - int32_t(kPacketFixedSize);
    size_t present = reply->size - kDaemonHeaderSize - kPacketFixedSize;
    // The peer's figure is limited to what arrived: 1000 announced with 120 present gives 120, and
    // a field below 328 gives 0. The size check above keeps `present` from wrapping round.
    replyExtraSize = announced < 0 ? 0 : (size_t(announced) > present ? uint32_t(present)
                                                                        : uint32_t(announced));
    return 0;
}

void DaemonPacket::nonBlockingSend()
{
    VellocServerChannel* channel = channelSource ? channelSource() : nullptr;
    // ID 0 marks a message nobody waits on: no handle is allocated, and a reply carrying ID 0
    // would be reported and dropped by the listener.
    header.requestID = 0;
    packetLine("%s: sending a packet.\n", "nonBlockingSend");
    setHeaderArgI32(header, 60, int32_t(extraSize));
    SendStatus status = channel ? channel->sendToPeer(&record, true, nullptr) : SendNoPeer;
    // SendNoPeer is passed over in silence, as no caller waits for an outcome; the same holds in
    // sendAsReply.
    if (status == SendFailed || status == SendInterrupted)
        reportThroughHooks(SEVERITY_WARNING, "%s: Failed to send message. Status %d.\n",
                           "nonBlockingSend", int(status));
}

void DaemonPacket::sendAsReply()
{
    VellocServerChannel* channel = channelSource ? channelSource() : nullptr;
    packetLine("%s, requestID=%d\n", "void DaemonPacket::sendAsReply()", int(header.requestID));
    // build made this a request. Without the new code, blockingSendRecv on the other side would
    // refuse the message as an unexpected reply.
    header.code = CODE_DATA_REPLY;
    // Unlike in a request, the size here includes the 328 fixed bytes, and the requester subtracts
    // them. Both sides must change together.
    setHeaderArgI32(header, 60, int32_t(extraSize + kPacketFixedSize));
    SendStatus status = channel ? channel->sendToPeer(&record, true, nullptr) : SendNoPeer;
    if (status == SendFailed || status == SendInterrupted)
        reportThroughHooks(SEVERITY_WARNING, "%s: Failed to send message. Status %d.\n", "sendAsReply",
                           int(status));
}
