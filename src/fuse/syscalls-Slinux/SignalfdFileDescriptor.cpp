// signalfd reads: whole 128-byte records (EINVAL under one), each rewritten from the host's
// big-endian layout into the subject's little-endian one.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/SignalfdRecord.h"

#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/ParkedSignalfdSignals.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr size_t kRecordSize = sizeof(SignalfdRecord);
constexpr uint32_t kAuditArchI386 = 0x40000003;

uint16_t little16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t little32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t little64(uint64_t v) { return __builtin_bswap64(v); }

} // namespace

void signalfdRecordToSubject(const unsigned char* host, unsigned char* subject)
{
    SignalfdRecord in;
    memcpy(&in, host, kRecordSize);
    SignalfdRecord out;
    memset(&out, 0, sizeof out);
    out.signo = little32(in.signo);
    out.error = int32_t(little32(uint32_t(in.error)));
    out.code = int32_t(little32(uint32_t(in.code)));
    out.pid = little32(in.pid);
    out.uid = little32(in.uid);
    out.fd = int32_t(little32(uint32_t(in.fd)));
    out.tid = little32(in.tid);
    out.band = little32(in.band);
    out.overrun = little32(in.overrun);
    out.trapno = little32(in.trapno);
    out.status = int32_t(little32(uint32_t(in.status)));
    // The x86 sigval is one 32-bit word, ssi_int and ssi_ptr both. The host's 64-bit sigval
    // holds it in its first word (the pointer's high half on a big-endian host), where the
    // subject's queued signals and timers put it.
    const uint32_t sigval = uint32_t(in.pointer >> 32);
    out.value = int32_t(little32(sigval));
    out.pointer = little64(uint64_t(sigval));
    out.utime = little64(in.utime);
    out.stime = little64(in.stime);
    out.address = little64(in.address & 0xffffffffu);
    out.addressLsb = little16(in.addressLsb);
    out.syscall = int32_t(little32(uint32_t(in.syscall)));
    out.callAddress = little64(in.callAddress & 0xffffffffu);
    out.arch = in.arch != 0 ? little32(kAuditArchI386) : 0;
    memcpy(subject, &out, kRecordSize);
}

// A read waits while no signal of the mask is pending: a signal cuts it short.
SyscallReturn SignalfdFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd,
                                             void* buffer, size_t count)
{
    if (count < kRecordSize) {
        *isError = true;
        return EINVAL;
    }
    const size_t wanted = count - count % kRecordSize;
    unsigned char* records = static_cast<unsigned char*>(buffer);
    // Those the translator keeps go first, as synchronous signals do; the host's follow when
    // there are any, without waiting for them.
    const size_t kept = parkedSignalfdSignals::take(t, fd, records, wanted / kRecordSize);
    if (kept != 0) {
        size_t filled = kept * kRecordSize;
        struct pollfd ready = {fd, POLLIN, 0};
        if (filled < wanted && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
            const ssize_t more = read(fd, records + filled, wanted - filled);
            for (ssize_t at = 0; more > 0 && at + ssize_t(kRecordSize) <= more;
                 at += ssize_t(kRecordSize))
                signalfdRecordToSubject(records + filled + at, records + filled + at);
            if (more > 0)
                filled += size_t(more);
        }
        return SyscallReturn(filled);
    }
    uint64_t got = 0;
    interruptibleHostSyscall3(&got, isError, t, SYS_read, uint64_t(fd),
                              reinterpret_cast<uint64_t>(buffer), wanted);
    if (*isError || t->restartSyscall != 0)
        return SyscallReturn(got);
    for (size_t at = 0; at + kRecordSize <= got; at += kRecordSize)
        signalfdRecordToSubject(records + at, records + at);
    return SyscallReturn(got);
}
