// The buffers of one asynchronous request, checked and converted for the host.
#include "fuse/syscalls-Slinux/AioRequestBuffers.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <stdlib.h>

namespace aioBuffers {

namespace {

// hostWrites is true for the reads, because a file read makes the host store into the buffers. A
// number with no row, such as 4, makes findOpcode return null and the request fail with EINVAL.
constexpr OpcodeRow kOpcodes[] = {
    {0, BufferForm::kSingle, true},   // IOCB_CMD_PREAD
    {1, BufferForm::kSingle, false},  // IOCB_CMD_PWRITE
    {2, BufferForm::kNone, false},    // IOCB_CMD_FSYNC
    {3, BufferForm::kNone, false},    // IOCB_CMD_FDSYNC
    {7, BufferForm::kVector, true},   // IOCB_CMD_PREADV
    {8, BufferForm::kVector, false},  // IOCB_CMD_PWRITEV
};

// Linux's UIO_MAXIOV.
constexpr uint64_t kMostVectorEntries = 1024;
// A subject iovec is two 32-bit words, base then length, so entry 2 starts 16 bytes into the
// array.
constexpr uint32_t kSubjectIovecSize = 8;
// The kernel takes a request's byte count as a signed 32-bit count.
constexpr uint64_t kLargestCount = 0x7FFFFFFFu;

// A subject buffer in full, with the access the host makes to it.
bool isWholeBuffer(ThreadContext* t, uint64_t address, uint64_t length, bool hostWrites)
{
    // An empty buffer passes whatever its address, since no byte of it is touched.
    if (length == 0)
        return true;
    // Both values are tested before they are narrowed: cut to 32 bits, 0x100001000 would be
    // checked as 0x1000.
    if (address > 0xFFFFFFFFu || length > kLargestCount)
        return false;
    return theFuse->validateSubjectRange(t, uint32_t(address), uint32_t(length), !hostWrites,
                                         hostWrites);
}

uint64_t hostAddressOf(ThreadContext* t, uint64_t address)
{
    return reinterpret_cast<uint64_t>(subjectToHostAddress(t, uint32_t(address)));
}

int prepareSingle(ThreadContext* t, HostIocb* iocb, bool hostWrites)
{
    // The size and address limits come first, so a count that is too large answers EINVAL even
    // when the buffer is also unmapped.
    if (iocb->nbytes > kLargestCount || iocb->buf > 0xFFFFFFFFu)
        return EINVAL;
    if (!isWholeBuffer(t, iocb->buf, iocb->nbytes, hostWrites))
        return EFAULT;
    iocb->buf = hostAddressOf(t, iocb->buf);
    return 0;
}

int prepareVector(ThreadContext* t, HostIocb* iocb, bool hostWrites, VectorStore* store)
{
    // For the vector form nbytes counts entries, not bytes. It is left as it is, because the host
    // reads it the same way beside its own array.
    const uint64_t count = iocb->nbytes;
    if (count > kMostVectorEntries || iocb->buf > 0xFFFFFFFFu)
        return EINVAL;
    const uint32_t array = uint32_t(iocb->buf);
    // With at most 1024 entries the product is at most 8192, so it cannot overflow 32 bits.
    if (count != 0 && !theFuse->validateSubjectRange(t, array, uint32_t(count) * kSubjectIovecSize,
                                                     true, false))
        return EFAULT;
    struct iovec* host = store->make(uint32_t(count));
    if (host == nullptr)
        return ENOMEM;
    // Each entry read once: what was checked is what the host gets.
    for (uint32_t i = 0; i < uint32_t(count); ++i) {
        const uint32_t base = loadSubjectU32(array + kSubjectIovecSize * i);
        const uint32_t length = loadSubjectU32(array + kSubjectIovecSize * i + 4);
        // A length of 0x80000000 or more is negative to the subject and answers EINVAL before its
        // range is looked at. The array already made stays in the store, which frees it.
        if (int32_t(length) < 0)
            return EINVAL;
        if (!isWholeBuffer(t, base, length, hostWrites))
            return EFAULT;
        // An empty entry's base was never checked, so it is not translated.
        host[i].iov_base = length == 0 ? nullptr : subjectToHostAddress(t, base);
        host[i].iov_len = length;
    }
    // From here buf points into the store, which must therefore outlive the host's io_submit.
    iocb->buf = reinterpret_cast<uint64_t>(host);
    return 0;
}

}  // namespace

const OpcodeRow* findOpcode(uint16_t opcode)
{
    for (const OpcodeRow& row : kOpcodes) {
        if (row.opcode == opcode)
            return &row;
    }
    return nullptr;
}

VectorStore::~VectorStore()
{
    while (first_ != nullptr) {
        Node* next = first_->next;
        free(first_);
        first_ = next;
    }
}

struct iovec* VectorStore::make(uint32_t count)
{
    // Node already holds one entry, so three entries add room for two more. A count of 0 still
    // gets a node, and so a pointer that is not null.
    const size_t bytes = sizeof(Node) + sizeof(struct iovec) * (count == 0 ? 0 : count - 1);
    Node* node = static_cast<Node*>(calloc(1, bytes));
    if (node == nullptr)
        return nullptr;
    node->next = first_;
    first_ = node;
    return node->entries;
}

int prepareHostRequest(ThreadContext* t, HostIocb* iocb, VectorStore* store)
{
    const OpcodeRow* row = findOpcode(iocb->opcode);
    if (row == nullptr)
        return EINVAL;
    switch (row->form) {
    case BufferForm::kNone:
        return 0;
    case BufferForm::kSingle:
        return prepareSingle(t, iocb, row->hostWrites);
    case BufferForm::kVector:
        return prepareVector(t, iocb, row->hostWrites, store);
    }
    return EINVAL;
}

}  // namespace aioBuffers
