/*
 * Byte ranges are turned into exchanges of aligned 32-bit words with one traced thread of the
 * target process. Both directions first pick that thread under the tracer's status mutex, then
 * loop: a round asks the thread for a word or hands it one, and adds the bytes done to a running
 * count. The first failed exchange ends the loop, and the count so far is returned, so a partial
 * transfer is a success.
 */
#include "fuse/ptrace-Slinux/TracerMemoryAccess.h"

#include "daemonProtocol/PeerErrno.h"
#include "fuse/ptrace-Slinux/PtraceMessenger.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/Utility.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr uint32_t kMostTracedThreads = 256;
// One past the last subject address. The loops compare in 64 bits, so the cast to uint32_t after
// the test loses nothing, and a range that crosses the end comes back short.
constexpr uint64_t kAddressSpaceEnd = uint64_t(1) << 32;

// The traced thread that serves the process's words: its main thread when traced, else the
// first traced one; -1 when none.
int32_t servingThread(ThreadContext* t, int32_t process)
{
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    if (status == nullptr || process <= 0)
        return -1;
    pthread_mutex_lock(&status->mutex);
    // A main thread's tid equals its process id, so this one lookup finds it without listing the
    // tracees.
    int32_t chosen = status->tracedChildProcess(process) == process ? process : -1;
    if (chosen == -1) {
        int32_t tids[kMostTracedThreads];
        const uint32_t count = status->tracedChildIds(tids, kMostTracedThreads);
        for (uint32_t i = 0; i < count && chosen == -1; ++i)
            if (status->tracedChildProcess(tids[i]) == process)
                chosen = tids[i];
    }
    pthread_mutex_unlock(&status->mutex);
    return chosen;
}

// One exchange with the serving thread; 0 or the errno.
int exchangeWord(ThreadContext* t, int32_t process, int32_t tid, uint32_t kind, uint32_t address,
                 uint32_t value, uint32_t* answer)
{
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.kind = kind;
    message.senderTid = Utility::getThreadId();
    message.targetTid = tid;
    message.body.args.arg0 = address;
    message.body.args.arg1 = value;
    PtraceMessage reply;
    if (!ptraceMessenger()->exchange(t, process, message, &reply, false))
        return ESRCH;
    // An error reply without a number becomes ESRCH, so a failure never looks like the 0 of
    // success.
    if (reply.errorFlag != 0)
        return reply.result != 0 ? peerErrno(reply.result) : ESRCH;
    if (answer != nullptr)
        *answer = uint32_t(reply.body.replyValue);
    return 0;
}

// Subject words are little-endian: byte i of the word at `base` is bits 8i..8i+7.
uint8_t byteOf(uint32_t word, uint32_t index) { return uint8_t(word >> (8 * index)); }

// Clears the byte's eight bits before setting them: withByte(0x11223344, 1, 0xAA) gives
// 0x1122AA44.
uint32_t withByte(uint32_t word, uint32_t index, uint8_t value)
{
    const uint32_t shift = 8 * index;
    return (word & ~(uint32_t(0xff) << shift)) | (uint32_t(value) << shift);
}

// The kernel's answer for a transfer that moved nothing: EIO, whatever stopped it.
uint32_t finish(uint32_t moved, int* error)
{
    if (moved == 0)
        *error = EIO;
    return moved;
}

} // namespace

bool TracerMemoryAccess::traces(ThreadContext* t, int32_t process)
{
    return servingThread(t, process) != -1;
}

uint32_t TracerMemoryAccess::read(ThreadContext* t, int32_t process, uint64_t address,
                                  uint8_t* out, uint32_t length, int* error)
{
    const int32_t tid = servingThread(t, process);
    if (tid == -1)
        return finish(0, error);
    uint32_t moved = 0;
    int failure = 0;
    while (moved < length && address + moved < kAddressSpaceEnd) {
        const uint32_t at = uint32_t(address + moved);
        const uint32_t base = at & ~3u;
        uint32_t word = 0;
        failure = exchangeWord(t, process, tid, PTRACE_MSG_PEEKDATA, base, 0, &word);
        if (failure != 0)
            break;
        // Starts past the word's first bytes when the address is unaligned: 6 bytes at 0x1003 take
        // byte 3 of the word at 0x1000, all of 0x1004, then byte 0 of 0x1008.
        for (uint32_t i = at - base; i < 4 && moved < length; ++i)
            out[moved++] = byteOf(word, i);
    }
    return finish(moved, error);
}

uint32_t TracerMemoryAccess::write(ThreadContext* t, int32_t process, uint64_t address,
                                   const uint8_t* in, uint32_t length, int* error)
{
    const int32_t tid = servingThread(t, process);
    if (tid == -1)
        return finish(0, error);
    uint32_t moved = 0;
    int failure = 0;
    while (moved < length && address + moved < kAddressSpaceEnd) {
        const uint32_t at = uint32_t(address + moved);
        const uint32_t base = at & ~3u;
        const uint32_t first = at - base;
        // The smaller of what is left and what fits in this word. For 6 bytes at 0x1003 the counts
        // are 1, 4 and 1, so the first and last words are fetched before they are stored.
        const uint32_t count = length - moved < 4 - first ? length - moved : 4 - first;
        uint32_t word = 0;
        // A word written in part keeps its other bytes.
        if (count < 4) {
            failure = exchangeWord(t, process, tid, PTRACE_MSG_PEEKDATA, base, 0, &word);
            if (failure != 0)
                break;
        }
        for (uint32_t i = 0; i < count; ++i)
            word = withByte(word, first + i, in[moved + i]);
        failure = exchangeWord(t, process, tid, PTRACE_MSG_STORE_WORD, base, word, nullptr);
        if (failure != 0)
            break;
        // Counted after the store is acknowledged, so a word that failed is not reported as
        // written.
        moved += count;
    }
    return finish(moved, error);
}
