// Serving the /proc requests of other translator processes about the subject process this one
// runs. Nothing a request carries ends or blocks this process: every field is read inside the
// datagram, sizes are bounded, and an answer the local operation cannot give is an errno.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCREQUESTSERVER_H
#define HELIART_FUSE_PROC_SLINUX_PROCREQUESTSERVER_H

#include "fuse/proc-Slinux/ProcRequestMessages.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

class ThreadContext;

// Who asks, from the datagram's credentials (never from its header).
struct ProcRequestPeer {
    int32_t pid;
    uid_t uid;
};

class ProcReplySink {
public:
    virtual void reply(const ProcRequestRecord& record, const void* data, size_t size) = 0;
    virtual ~ProcReplySink() {}
};

namespace ProcRequestServer {

// The largest read and listing block one request is served with; a read asks for at most
// 16384 bytes, and listings grow until they fit.
constexpr uint64_t kLargestRead = 16384;
constexpr uint64_t kLargestListing = 1 << 20;

// `payload` is what follows the datagram's header (the request record, then the field block);
// `announced` the header's field-block size. `listenerTid` is the thread serving. A payload
// shorter than the record is dropped with no reply.
// `listenerContext` is the serving thread's own context (null: the caller's current one).
void serve(const uint8_t* payload, size_t size, int32_t announced, pid_t listenerTid,
           const ProcRequestPeer& peer, ProcReplySink* sink,
           ThreadContext* listenerContext = nullptr);

} // namespace ProcRequestServer

// Registers the server as the daemon channel's handler of /proc requests.
void installProcRequestService();

#endif
