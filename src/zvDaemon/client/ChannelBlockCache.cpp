// The channel's block-cache requests: cache-file descriptors, stored headers, versions and the
// next free address, each carrying the library descriptor's request form; a process that turned
// the cache down asks none of them.
#include "zvDaemon/client/VellocServerChannel.h"

#include "zvDaemon/client/ReceivedMessage.h"
#include "zvDaemon/client/RequestManager.h"

#include "utility/ReportHooks.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

// A block-cache request with its handle; the handle (and its reply) go with it.
class BlockCacheRequest {
public:
    // The handle is allocated first because its requestID goes into the message header. record_ is
    // built on header_, a member of the same object, so arguments set later through header()
    // belong to the message that is sent.
    BlockCacheRequest(VellocServerChannel* channel, int32_t code)
        : handle_(requestManager()->allocateAndNoteRequest(0)), record_(&header_)
    {
        initialiseMessageHeader(header_, SERVICE_BLOCK_CACHE, code, getpid(),
                                channel->clientIdSeconds, channel->clientIdNanoseconds,
                                handle_->requestID);
    }
    // Runs on every return after construction, early ones included. Whatever a caller needs from
    // the reply must therefore be copied out before the request leaves scope.
    ~BlockCacheRequest() { requestManager()->deleteRequest(handle_); }
    BlockCacheRequest(const BlockCacheRequest&) = delete;
    BlockCacheRequest& operator=(const BlockCacheRequest&) = delete;

    DaemonMessageHeader& header() { return header_; }
    MessageRecord* record() { return &record_; }
    RequestHandle* handle() { return handle_; }
    // Use it only after sendAndAwaitReply() has returned true: that result implies that
    // handle_->reply is set.
    ReceivedMessage* reply() { return handle_->reply; }

private:
    DaemonMessageHeader header_;
    RequestHandle* handle_;
    MessageRecord record_;
};

} // namespace

bool VellocServerChannel::sbcGetCacheFD(ThreadContext* t, int* fd,
                                        const LibraryDescriptor* descriptor, uint64_t value,
                                        bool forWriting, uint64_t size)
{
    *fd = -1;
    // The opt-out is tested before the request is built, so no handle is allocated for it. The
    // caller finds -1 in *fd after any false return.
    if (sbcIgnored)
        return false;
    BlockCacheRequest request(this, CODE_SBC_GET_CACHE_FD);
    // Arguments sit at fixed byte offsets in the header: the one-byte write flag at 56, the
    // eight-byte size at 64. The reply uses offset 56 for its own found flag.
    setHeaderArgU8(request.header(), 56, forWriting ? 1 : 0);
    setHeaderArgU64(request.header(), 64, size);
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(*descriptor, value);
    request.record()->addPayload(&wire, sizeof wire);
    // Passing -1 makes the expected reply code the request's code plus one. False covers a failed
    // send, a time-out, a daemon not worth waiting for and a reply of another kind.
    if (!sendAndAwaitReply(t, request.record(), request.handle(), -1))
        return false;
    DaemonMessageHeader* reply = request.reply()->header;
    // Both are needed: the flag says that a file was found, and the descriptor must really have
    // come with the message.
    if (headerArgU8(*reply, 56) == 0 || reply->descriptor < 0)
        return false;
    // Taken from the reply, which would otherwise close it.
    *fd = reply->descriptor;
    reply->descriptor = -1;
    return true;
}

bool VellocServerChannel::sbcGetHeader(ThreadContext* t, uint64_t value,
                                       const LibraryDescriptor* descriptor, SbcHeader* header)
{
    if (sbcIgnored)
        return false;
    BlockCacheRequest request(this, CODE_SBC_GET_HEADER);
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(*descriptor, value);
    request.record()->addPayload(&wire, sizeof wire);
    if (!sendAndAwaitReply(t, request.record(), request.handle(), -1))
        return false;
    const ReceivedMessage* reply = request.reply();
    // A found header must have arrived whole.
    if (headerArgU8(*reply->header, 56) == 0 || reply->size < kDaemonHeaderSize + sizeof *header)
        return false;
    // The stored header follows directly after the daemon header. It is copied because the reply's
    // buffer goes with the request; on every false return *header is left untouched.
    memcpy(header, reply->buffer + kDaemonHeaderSize, sizeof *header);
    return true;
}

// Sent without a handle, with request id 0, since no answer is awaited. A failed send costs only
// this update and a warning.
void VellocServerChannel::sbcUpdateHeader(ThreadContext*, uint64_t value,
                                          const LibraryDescriptor* descriptor,
                                          const SbcHeader* header)
{
    if (sbcIgnored)
        return;
    DaemonMessageHeader message;
    initialiseMessageHeader(message, SERVICE_BLOCK_CACHE, CODE_SBC_UPDATE_HEADER, getpid(),
                            clientIdSeconds, clientIdNanoseconds, 0);
    // Both parts travel as one payload: the descriptor's wire form first, the header right behind
    // it.
    uint8_t payload[LibraryDescriptorWire::kSize + sizeof(SbcHeader)];
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(*descriptor, value);
    memcpy(payload, &wire, sizeof wire);
    memcpy(payload + sizeof wire, header, sizeof *header);
    MessageRecord record(&message);
    record.addPayload(payload, sizeof payload);
    if (sendToServer(&record) != SendOK)
        reportThroughHooks(SEVERITY_WARNING, "VSC::%s: Couldn't send packet (errno %d)\n",
                           "sbcUpdateHeader", errno);
}

bool VellocServerChannel::sbcGetNewVersion(ThreadContext* t, uint64_t value,
                                           const LibraryDescriptor* descriptor,
                                           const SbcHeader*, uint32_t* version)
{
    if (sbcIgnored)
        return false;
    BlockCacheRequest request(this, CODE_SBC_GET_NEW_VERSION);
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(*descriptor, value);
    request.record()->addPayload(&wire, sizeof wire);
    if (!sendAndAwaitReply(t, request.record(), request.handle(), -1))
        return false;
    const DaemonMessageHeader* reply = request.reply()->header;
    // This reply is laid out differently from the others: the four-byte version takes offsets 56
    // to 59, so the success flag stands at 60. *version is written only when the flag is set.
    if (headerArgU8(*reply, 60) == 0)
        return false;
    *version = headerArgU32(*reply, 56);
    return true;
}

uint64_t VellocServerChannel::sbcGetNextFreeAddress(ThreadContext* t, uint64_t value)
{
    // 0 is the answer for an opted-out process and for a failed request alike, so a caller cannot
    // tell these from a daemon that replied 0.
    if (sbcIgnored)
        return 0;
    BlockCacheRequest request(this, CODE_SBC_GET_NEXT_FREE_ADDRESS);
    // The value alone identifies the request, in the header; no library descriptor is added as
    // payload.
    setHeaderArgU64(request.header(), 56, value);
    if (!sendAndAwaitReply(t, request.record(), request.handle(), -1))
        return 0;
    return headerArgU64(*request.reply()->header, 56);
}
