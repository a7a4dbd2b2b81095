// The buffers of one asynchronous request: which opcodes are served, and each request's buffers
// checked against subject memory and handed to the host in its own form (vector opcodes take
// host iovecs, never the subject's 8-byte ones).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_AIOREQUESTBUFFERS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_AIOREQUESTBUFFERS_H

#include "fuse/syscalls-Slinux/AioContexts.h"

#include <stdint.h>
#include <sys/uio.h>

class ThreadContext;

namespace aioBuffers {

// How an opcode's buf and nbytes are read.
enum class BufferForm : uint8_t {
    kNone,    // no buffer (the syncs)
    kSingle,  // buf, nbytes bytes
    kVector,  // buf an array of nbytes subject iovecs
};

struct OpcodeRow {
    uint16_t opcode;
    BufferForm form;
    bool hostWrites;  // the host fills the buffers (reads from the file)
};

// The opcodes served; any other is refused with EINVAL.
const OpcodeRow* findOpcode(uint16_t opcode);

// The host's iovec arrays made for one io_submit: the host copies them during the call, so
// they live only until it returns.
class VectorStore {
public:
    VectorStore() = default;
    ~VectorStore();
    VectorStore(const VectorStore&) = delete;
    VectorStore& operator=(const VectorStore&) = delete;
    // An array of `count` host iovecs kept until the store goes; null when out of memory.
    struct iovec* make(uint32_t count);

private:
    struct Node {
        Node* next;
        struct iovec entries[1];
    };
    Node* first_ = nullptr;
};

// Checks the converted request `iocb` (subject addresses in buf) and rewrites its buffer fields
// for the host: 0, or EINVAL (unknown opcode, negative or oversized lengths, too many entries),
// EFAULT (an array or buffer not wholly in subject memory with the access it needs), ENOMEM.
int prepareHostRequest(ThreadContext* t, HostIocb* iocb, VectorStore* store);

}  // namespace aioBuffers

#endif
