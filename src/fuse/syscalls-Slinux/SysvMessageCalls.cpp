// SysV message queues through the ipc call: msgsnd and msgrcv copy the message text between the
// x86 buffer (32-bit type, then the text) and a host buffer (64-bit type, then the text); msgctl
// converts the queue's record.
#include "fuse/syscalls-Slinux/SysvIpcHost.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/IpcRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/UnservedRequest.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace sysvIpc {

namespace {

// The host message: the 64-bit type, then the text.
class HostMessage {
public:
    explicit HostMessage(uint32_t size) : bytes_(static_cast<uint8_t*>(malloc(size + 8ul))) {}
    ~HostMessage() { free(bytes_); }
    HostMessage(const HostMessage&) = delete;
    HostMessage& operator=(const HostMessage&) = delete;

    bool allocated() const { return bytes_ != nullptr; }
    uint8_t* base() { return bytes_; }
    uint8_t* text() { return bytes_ + 8; }
    int64_t type() const
    {
        int64_t value;
        memcpy(&value, bytes_, 8);
        return value;
    }
    void setType(int64_t value) { memcpy(bytes_, &value, 8); }

private:
    uint8_t* bytes_;
};

// The record commands msgctl knows, by their low byte.
enum : uint32_t { kRmid = 0, kSet = 1, kStat = 2, kInfo = 3, kMsgStat = 11, kMsgInfo = 12 };

// The host's largest message (msgmax), judged before the text is read.
int32_t largestMessage()
{
    int32_t largest = 8192;
    if (FILE* file = fopen("/proc/sys/kernel/msgmax", "r")) {
        if (fscanf(file, "%d", &largest) != 1)
            largest = 8192;
        fclose(file);
    }
    return largest;
}

}  // namespace

// The message only needs to be readable: the kernel never writes it. As the kernel: the type
// is read first, then the numbers are judged, then the text is read.
SyscallReturn msgsnd(ThreadContext* t, bool* isError, int32_t msqid, int32_t size, int32_t flags,
                     uint32_t buffer)
{
    if (!theFuse->validateSubjectRange(t, buffer, 4, true, false))
        return failSyscall(isError, EFAULT);
    const int32_t type = loadSubjectS32(buffer);
    static const int32_t mostBytes = largestMessage();
    if (size < 0 || size > mostBytes || msqid < 0 || type < 1)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, buffer, uint32_t(size) + 4, true, false))
        return failSyscall(isError, EFAULT);
    HostMessage message{uint32_t(size)};
    if (!message.allocated())
        return failSyscall(isError, ENOMEM);
    message.setType(type);
    copySubjectToTarget(buffer + 4, message.text(), uint32_t(size));
    uint64_t result = 0;
    interruptibleHostSyscall6(&result, isError, t, kHostIpc, 11, uint64_t(int64_t(msqid)),
                              uint64_t(size), uint64_t(int64_t(flags)),
                              hostAddress(message.base()), 0);
    return SyscallReturn(result);
}

// As the kernel: the queue gives up its message first, and a buffer that cannot take it then
// fails the call with the message gone.
SyscallReturn msgrcv(ThreadContext* t, bool* isError, int32_t msqid, int32_t size,
                     int32_t flags, uint32_t msgp, int32_t type)
{
    if (size < 0 || msqid < 0)
        return failSyscall(isError, EINVAL);
    HostMessage message{uint32_t(size)};
    if (!message.allocated())
        return failSyscall(isError, ENOMEM);
    const hostIpc::Kludge host = {hostAddress(message.base()), type};
    uint64_t result = 0;
    interruptibleHostSyscall6(&result, isError, t, kHostIpc, 12, uint64_t(int64_t(msqid)),
                              uint64_t(size), uint64_t(int64_t(flags)), hostAddress(&host), 0);
    if (*isError || t->restartSyscall)
        return SyscallReturn(result);
    if (!theFuse->validateSubjectRange(t, msgp, uint32_t(result) + 4, false, true))
        return failSyscall(isError, EFAULT);
    storeSubjectU32(msgp, uint32_t(message.type()));
    copyTargetToSubject(message.text(), msgp + 4, uint32_t(result));
    return SyscallReturn(result);
}

SyscallReturn msgrcvThroughKludge(ThreadContext* t, bool* isError, int32_t msqid, int32_t size,
                                  int32_t flags, uint32_t kludge)
{
    if (kludge == 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, kludge, ipcRecords::kKludgeSize, true, false))
        return failSyscall(isError, EFAULT);
    return msgrcv(t, isError, msqid, size, flags, loadSubjectU32(kludge),
                  int32_t(loadSubjectS32(kludge + 4)));
}

SyscallReturn msgctl(ThreadContext* t, bool* isError, int32_t msqid, int32_t cmd,
                     uint32_t buffer)
{
    const bool ipc64 = (uint32_t(cmd) & kIpc64) != 0;
    const uint64_t id = uint64_t(int64_t(msqid));
    const uint64_t command = uint64_t(int64_t(cmd));
    switch (uint32_t(cmd) & 0xFF) {
    case kRmid:
        return SyscallReturn(callHostIpc(isError, 14, id, command, 0, 0, 0));
    case kSet: {
        if (!ipc64)
            return failSyscall(isError, refuseUnserved(EINVAL, "the old IPC record layout"));
        if (!theFuse->validateSubjectRange(t, buffer, ipcRecords::kMsqidDsSize, true, false))
            return failSyscall(isError, EFAULT);
        hostIpc::MsqidDs record;
        ipcRecords::getMsqidDs(&record, buffer);
        return SyscallReturn(callHostIpc(isError, 14, id, command, 0, hostAddress(&record), 0));
    }
    case kStat:
    case kMsgStat: {
        if (!ipc64)
            return failSyscall(isError, refuseUnserved(EINVAL, "the old IPC record layout"));
        if (!theFuse->validateSubjectRange(t, buffer, ipcRecords::kMsqidDsSize, false, true))
            return failSyscall(isError, EFAULT);
        hostIpc::MsqidDs record = {};
        const SyscallReturn result =
            SyscallReturn(callHostIpc(isError, 14, id, command, 0, hostAddress(&record), 0));
        if (*isError)
            return result;
        ipcRecords::putMsqidDs(buffer, record);
        return result;
    }
    case kInfo:
    case kMsgInfo: {
        if (!theFuse->validateSubjectRange(t, buffer, ipcRecords::kMsgInfoSize, false, true))
            return failSyscall(isError, EFAULT);
        hostIpc::MsgInfo info = {};
        const SyscallReturn result =
            SyscallReturn(callHostIpc(isError, 14, id, command, 0, hostAddress(&info), 0));
        if (!*isError)
            ipcRecords::putMsgInfo(buffer, info);
        return result;
    }
    default:
        return failSyscall(isError, EINVAL);
    }
}

}  // namespace sysvIpc
