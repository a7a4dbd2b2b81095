// SysV semaphores through the ipc call: semop and semtimedop with their operation arrays, and
// semctl with its union argument and records.
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SysvIpcHost.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/TextFileBuffer.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/IpcRecords.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/UnservedRequest.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using namespace sysvIpc;

// The commands of semctl, by their low byte.
enum : uint32_t {
    // The numbers 4 to 10 are no commands here, and both semctl entries refuse that gap by range.
    kRmid = 0, kSet = 1, kStat = 2, kInfo = 3, kGetPid = 11, kGetVal = 12, kGetAll = 13,
    kGetNcnt = 14, kGetZcnt = 15, kSetVal = 16, kSetAll = 17, kSemStat = 18, kSemInfo = 19,
};

// A host array of halfwords for the length of one call.
class HalfwordArray {
public:
    // A count of zero still asks for 2 bytes, because malloc(0) may return null and the callers
    // read null as out of memory. The 64-bit count keeps the doubling from wrapping.
    explicit HalfwordArray(uint64_t count)
        : values_(static_cast<uint16_t*>(malloc(count ? count * 2 : 2)))
    {
    }
    ~HalfwordArray() { free(values_); }
    // The destructor frees the block, so a copy would free it a second time.
    HalfwordArray(const HalfwordArray&) = delete;
    HalfwordArray& operator=(const HalfwordArray&) = delete;
    // Null when the allocation failed; the callers test this before they use the array.
    uint16_t* values() { return values_; }

private:
    uint16_t* values_;
};

uint64_t wide(int32_t value) { return uint64_t(int64_t(value)); }

// The host's union semun: 8 bytes, an int in the first four or a pointer.
union HostSemun {
    int32_t value;
    uint64_t pointer;
};

// The host's call takes the address of the union, not its content, so the union has to live until
// the call returns.
SyscallReturn callWithUnion(bool* isError, int32_t semid, int32_t semnum, int32_t cmd,
                            const HostSemun& argument)
{
    return SyscallReturn(
        callHostIpc(isError, 3, wide(semid), wide(semnum), wide(cmd), hostAddress(&argument), 0));
}

// Adds the second level of indirection: the record's address goes into the union, and the union's
// address goes to the host.
SyscallReturn callWithRecord(bool* isError, int32_t semid, int32_t semnum, int32_t cmd,
                             const void* record)
{
    HostSemun argument;
    argument.pointer = hostAddress(record);
    return callWithUnion(isError, semid, semnum, cmd, argument);
}

// The fourth field (nsems) of the line of /proc/sysvipc/sem whose second field is semid.
bool countFromSemaphoreList(const char* text, int32_t semid, int32_t* count)
{
    // The first line holds the column titles, so the search begins after its newline.
    const char* line = strchr(text, '\n');
    while (line != nullptr) {
        ++line;
        char* end = nullptr;
        strtol(line, &end, 10);  // key
        // No number at the start of a line means the end of the list, as after the last newline,
        // and the set was not found.
        if (end == line)
            return false;
        const char* field = end;
        const long id = strtol(field, &end, 10);
        if (end == field)
            return false;
        field = end;
        // Permissions are printed in octal; the value is dropped and only the position after it
        // matters.
        strtol(field, &end, 8);  // perms
        field = end;
        const long nsems = strtol(field, &end, 10);
        // The count must really have been parsed. A line starting "0 32768 600 3" matches semid
        // 32768 and gives 3.
        if (id == semid && end != field) {
            *count = int32_t(nsems);
            return true;
        }
        line = strchr(line, '\n');
    }
    return false;
}

}  // namespace

// Asks the host for the set's record, and turns to the text list only when the caller may not read
// the set. This matters for SETALL, which needs no read permission but must know how many values
// to fetch.
SyscallReturn PSyscalls::getSemaphoreCount(int32_t semid, bool* isError)
{
    hostIpc::SemidDs record = {};
    bool failed = false;
    const SyscallReturn result =
        callWithRecord(&failed, semid, 0, int32_t(kStat | kIpc64), &record);
    if (!failed)
        return SyscallReturn(record.nsems);
    // On failure the result is the errno. Anything but EACCES, such as EINVAL for a set that does
    // not exist, is final and goes back unchanged.
    if (result != EACCES)
        return failSyscall(isError, result);
    TextFileBuffer list;
    list.fd = open(semaphoreListPath(), O_RDONLY);
    // If the list does not help either, the caller gets the host's first answer, EACCES, and not
    // the error of the file.
    if (list.fd < 0)
        return failSyscall(isError, EACCES);
    uint32_t error = 0;
    const bool read = list.readWholeFile(&error);
    close(list.fd);
    int32_t count = 0;
    const bool found = read && countFromSemaphoreList(list.data, semid, &count);
    // The count has been copied out by now, so the text can be released before the outcome is
    // judged.
    delete[] list.data;
    if (!found)
        return failSyscall(isError, EACCES);
    return count;
}

SyscallReturn PSyscalls::ipcSemctl(ThreadContext* t, bool* isError, int32_t semid,
                                   int32_t semnum, int32_t cmd, uint32_t ptr)
{
    const uint32_t command = uint32_t(cmd) & 0xFF;
    // Judges the low byte only, so the layout bit does no harm: 0x10C counts as 12, kGetVal, and
    // still reaches the host as 0x10C.
    if (cmd < 0 || command > kSemInfo || (command > kInfo && command < kGetPid))
        return failSyscall(isError, EINVAL);
    if (command == kRmid || command == kGetPid || command == kGetVal || command == kGetNcnt ||
        command == kGetZcnt) {
        // These never read the union; the host sees the pointer where the subject's lies.
        typedef MultiRangePosixMemoryMapper Mapper;
        uint32_t range = Mapper::getPageRange(ptr);
        // An address in no known range is worked out with range 0, so the call is still made and
        // does not end in EFAULT here.
        if (range == Mapper::kUnmappedRange)
            range = 0;
        const uint64_t where = Mapper::hostAddressIn(range, ptr);
        return SyscallReturn(callHostIpc(isError, 3, wide(semid), wide(semnum), wide(cmd),
                                     ptr != 0 ? where : 0, 0));
    }
    if (!theFuse->validateSubjectRange(t, ptr, 4, true, false))
        return failSyscall(isError, EFAULT);
    // Once the union's word is loaded, the ipc form and the direct semctl share one path.
    return semctlWithArgument(t, isError, semid, semnum, cmd, loadSubjectU32(ptr));
}

SyscallReturn PSyscalls::semctlWithArgument(ThreadContext* t, bool* isError, int32_t semid,
                                            int32_t semnum, int32_t cmd, uint32_t word)
{
    const uint32_t command = uint32_t(cmd) & 0xFF;
    // Repeated from ipcSemctl because the direct semctl enters here without passing that check.
    if (cmd < 0 || command > kSemInfo || (command > kInfo && command < kGetPid))
        return failSyscall(isError, EINVAL);
    const bool ipc64 = (uint32_t(cmd) & kIpc64) != 0;
    if (command == kRmid || command == kGetPid || command == kGetVal || command == kGetNcnt ||
        command == kGetZcnt)
        return SyscallReturn(callHostIpc(isError, 3, wide(semid), wide(semnum), wide(cmd), 0, 0));
    switch (command) {
    case kSet: {
        // kSet is the one command that takes both layouts, so the size to check depends on the
        // layout bit.
        const uint32_t size = ipc64 ? ipcRecords::kSemidDsSize : ipcRecords::kOldSemidDsSize;
        if (!theFuse->validateSubjectRange(t, word, size, true, false))
            return failSyscall(isError, EFAULT);
        if (ipc64) {
            hostIpc::SemidDs record;
            ipcRecords::getSemidDs(&record, word);
            return callWithRecord(isError, semid, semnum, cmd, &record);
        }
        hostIpc::OldSemidDs record;
        ipcRecords::getOldSemidDs(&record, word);
        return callWithRecord(isError, semid, semnum, cmd, &record);
    }
    case kStat:
    case kSemStat: {
        if (!ipc64)
            return failSyscall(isError, refuseUnserved(EINVAL, "the old IPC record layout"));
        if (!theFuse->validateSubjectRange(t, word, ipcRecords::kSemidDsSize, false, true))
            return failSyscall(isError, EFAULT);
        // The host fills this local record, and the subject's buffer is written only after
        // success, so a failed call leaves it untouched.
        hostIpc::SemidDs record = {};
        const SyscallReturn result = callWithRecord(isError, semid, semnum, cmd, &record);
        if (*isError)
            return result;
        ipcRecords::putSemidDs(word, record);
        return result;
    }
    case kInfo:
    case kSemInfo: {
        if (!theFuse->validateSubjectRange(t, word, ipcRecords::kSemInfoSize, false, true))
            return failSyscall(isError, EFAULT);
        // The record is ten 32-bit integers on both machines, so its words are carried over one by
        // one without a conversion of the layout.
        uint32_t info[10] = {};
        const SyscallReturn result = callWithRecord(isError, semid, semnum, cmd, info);
        if (!*isError)
            ipcRecords::putSubjectWords(info, word, 10);
        return result;
    }
    case kSetVal: {
        HostSemun argument;
        // Clears all 8 bytes before the int goes into the first four. On a big-endian host those
        // are the upper half of the pointer, so the value has to be stored through its own member.
        argument.pointer = 0;
        argument.value = int32_t(word);
        return callWithUnion(isError, semid, semnum, cmd, argument);
    }
    default:  // GETALL and SETALL: one halfword per semaphore of the set
        break;
    }
    const bool store = command == kGetAll;
    bool countFailed = false;
    // Neither command carries a length, so the size of the set decides how much memory is checked
    // and copied: 3 semaphores make 6 bytes.
    const SyscallReturn count = getSemaphoreCount(semid, &countFailed);
    if (countFailed)
        return failSyscall(isError, count);
    // GETALL needs the subject's array writable, SETALL needs it readable.
    if (!theFuse->validateSubjectRange(t, word, 2 * uint32_t(count), !store, store))
        return failSyscall(isError, EFAULT);
    HalfwordArray array{uint32_t(count)};
    if (array.values() == nullptr)
        return failSyscall(isError, ENOMEM);
    // SETALL fills the host array before the call; GETALL copies it back afterwards, and only on
    // success.
    if (!store)
        ipcRecords::getSubjectU16Array(word, array.values(), uint32_t(count));
    const SyscallReturn result = callWithRecord(isError, semid, semnum, cmd, array.values());
    if (store && !*isError)
        ipcRecords::putSubjectU16Array(word, array.values(), uint32_t(count));
    return result;
}

namespace sysvIpc {

// The host's limit of operations in one call (the third field of kernel.sem).
int32_t operationsPerCallLimit()
{
    int32_t limits[4] = {0, 0, 500, 0};
    if (FILE* file = fopen("/proc/sys/kernel/sem", "r")) {
        // Fewer than four numbers restores 500, since the third may already have been overwritten
        // when the fourth failed to parse.
        if (fscanf(file, "%d %d %d %d", &limits[0], &limits[1], &limits[2], &limits[3]) != 4)
            limits[2] = 500;
        fclose(file);
    }
    return limits[2];
}

// semop (1), semtimedop (4) and semtimedop_time64: all may wait, so all go through the
// interruptible wrapper.
SyscallReturn semop(ThreadContext* t, bool* isError, int32_t semid, int32_t count,
                    uint32_t operations, uint32_t timeout, SemaphoreTimeout form)
{
    const bool timed = form != SemaphoreTimeout::kNone;
    // As the kernel: the time-out is read first, then the count (unsigned) is judged, the
    // operations are read, and only then is the set's number looked at.
    struct timespec limit = {};
    // A null time-out address means waiting without a limit, so nothing is read for it.
    if (timed && timeout != 0) {
        const TimeWidth width =
            form == SemaphoreTimeout::kTime64 ? TimeWidth::kTime64 : TimeWidth::kOld;
        if (int error = readSubjectTimespec(t, timeout, width, &limit))
            return failSyscall(isError, error);
    }
    // Read once, at the first call that gets here, and kept for the life of the process; a later
    // change of the host's limit is not noticed.
    static const int32_t mostOperations = operationsPerCallLimit();
    // As unsigned, a count of -1 is 4294967295 and gives E2BIG, which leaves zero as the count
    // that the next check turns into EINVAL.
    if (uint32_t(count) > uint32_t(mostOperations))
        return failSyscall(isError, E2BIG);
    if (count < 1)
        return failSyscall(isError, EINVAL);
    const uint64_t bytes = uint64_t(count) * ipcRecords::kSembufSize;
    if (!theFuse->validateSubjectRange(t, operations, uint32_t(bytes), true, false))
        return failSyscall(isError, EFAULT);
    if (semid < 0)
        return failSyscall(isError, EINVAL);
    // An operation is three halfwords (semaphore number, operation, flags), so 2 operations take 6
    // halfwords.
    HalfwordArray array(3 * uint64_t(count));
    if (array.values() == nullptr)
        return failSyscall(isError, ENOMEM);
    ipcRecords::getSembufArray(operations, array.values(), uint32_t(count));
    uint64_t result = 0;
    // A timed call without a time-out address is still made as call 4, with a null fifth argument.
    // The array and the limit are locals that outlive the wait.
    interruptibleHostSyscall6(&result, isError, t, kHostIpc, timed ? 4 : 1, wide(semid),
                              wide(count), 0, hostAddress(array.values()),
                              timed && timeout != 0 ? hostAddress(&limit) : 0);
    return SyscallReturn(result);
}

}  // namespace sysvIpc
