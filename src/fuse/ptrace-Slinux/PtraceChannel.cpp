// Ptrace messages over the daemon channel: sending as peer data requests for handler 1, and
// serving the ones the listener receives.
#include "fuse/ptrace-Slinux/PtraceInstall.h"
#include "fuse/ptrace-Slinux/PtraceMessageServer.h"
#include "fuse/ptrace-Slinux/PtraceMessenger.h"

#include "daemonProtocol/DaemonMessageHeader.h"
#include "fuse/Slinux/SyscallEntryServices.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "zvDaemon/client/DaemonPacket.h"
#include "zvDaemon/client/PassthroughHandlers.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>

namespace {

class ChannelMessenger : public PtraceMessenger {
public:
    // True means only that the packet was handed to the send; its outcome is not looked at.
    // Process ids of 0 or below are refused.
    bool post(int32_t process, const PtraceMessage& message) override
    {
        if (process <= 0)
            return false;
        DaemonPacket packet(process, &message, kPtraceMessageHandler);
        packet.nonBlockingSend();
        return true;
    }
    bool exchange(ThreadContext* t, int32_t process, const PtraceMessage& message,
                  PtraceMessage* reply, bool waitForEver) override
    {
        if (process <= 0)
            return false;
        // A translator process binds its socket a moment after its fork: a live process whose
        // socket is not there yet (the send failed before any wait) is asked again for a while.
        for (long waited = 0;; waited += kPeerStartPauseMilliseconds) {
            // Each round builds a fresh packet, and the reply is copied out while that packet is
            // still in scope. On false, *reply is left as it was.
            DaemonPacket packet(process, &message, kPtraceMessageHandler);
            const int result = packet.blockingSendRecv(t, waitForEver);
            if (result == 0 && packet.replyFixed != nullptr) {
                memcpy(reply, packet.replyFixed, sizeof *reply);
                return true;
            }
            // Only a failed send with no peer state is tried again; a result of 0 without a fixed
            // reply ends the exchange at once. The limit counts the pauses alone: 5000 / 10 gives
            // at most 500 pauses and 501 sends.
            if (result != kSendFailed || packet.peerState != 0 ||
                waited >= kPeerStartMilliseconds || !isAlive(process))
                return false;
            timespec pause = {0, kPeerStartPauseMilliseconds * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }

private:
    static constexpr int kSendFailed = 2;  // blockingSendRecv: nothing sent, or no answer
    static constexpr long kPeerStartMilliseconds = 5000;
    static constexpr long kPeerStartPauseMilliseconds = 10;

    static bool isAlive(int32_t process)
    {
        // Signal 0 delivers nothing and only checks that the process exists. EPERM also proves
        // that it does, under another account.
        return kill(process, 0) == 0 || errno == EPERM;
    }
};

ChannelMessenger channelMessenger;
PtraceMessenger* currentMessenger = &channelMessenger;

// Carries the server's answer back under the request's own id, so that the requester can match it
// to the exchange it is waiting in.
class ReplyAsPacket : public PtraceReplySink {
public:
    ReplyAsPacket(uint64_t requestID, int32_t requester) : requestID(requestID), requester(requester) {}
    void reply(const PtraceMessage& message) override
    {
        DaemonPacket packet(requestID, &message, requester, kPtraceMessageHandler);
        packet.sendAsReply();
    }

private:
    uint64_t requestID;
    int32_t requester;
};

void serveReceived(ThreadContext* listener, ReceivedMessage* received)
{
    // The size check also keeps the subtraction below from wrapping. A payload shorter than a
    // PtraceMessage is dropped by serve itself.
    if (received == nullptr || received->header == nullptr || received->size < kDaemonHeaderSize)
        return;
    // Replaces the server's default limit before serving, since its waits for a parked thread and
    // for a completed poke both read it.
    PtraceMessageServer::stopWaitMilliseconds = FU_PROC_MS_TIMEOUT;
    // The identity comes from the socket credentials, not from the message; serve checks the
    // claimed sender thread against this pid.
    PtracePeer peer{received->credentials.pid, received->credentials.uid,
                    received->credentials.gid};
    // A local is enough, as serve uses the sink only until it returns.
    ReplyAsPacket sink(received->header->requestID, received->credentials.pid);
    PtraceMessageServer::serve(listener, received->buffer + kDaemonHeaderSize,
                               received->size - kDaemonHeaderSize, peer, &sink);
}

} // namespace

PtraceMessenger* ptraceMessenger()
{
    return currentMessenger;
}

void setPtraceMessenger(PtraceMessenger* messenger)
{
    // Null restores the channel messenger, so ptraceMessenger() never returns null.
    currentMessenger = messenger != nullptr ? messenger : &channelMessenger;
}

void installPtrace()
{
    // Until these hooks are set, received ptrace messages do not reach serveReceived and system
    // calls do not reach the PtraceStops functions through them.
    setPtraceMessageService(serveReceived);
    setPtraceSyscallStops(PtraceStops::syscallEntryStop, PtraceStops::syscallExitStop);
}
