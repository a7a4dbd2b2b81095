// The signals a signalfd reads that the translator keeps for the subject instead of the host.
#include "fuse/syscalls-Slinux/ParkedSignalfdSignals.h"

#include "fuse/syscalls-Slinux/SignalfdRecord.h"
#include "platform/HostSignalNumbers.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/HostPendingSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kHighestSignal = 64;

// The signalfd's set as the host's fdinfo shows it; false for a descriptor that is no signalfd.
bool signalfdSet(int fd, uint64_t* set)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    const int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    char text[512];
    const ssize_t got = read(info, text, sizeof text - 1);
    close(info);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* line = strstr(text, "sigmask:");
    if (line == nullptr)
        return false;
    // The host's numbers: the subject's real-time ones may lie higher there.
    *set = HostSignalNumbers::subjectSetOf(strtoull(line + strlen("sigmask:"), nullptr, 16));
    return true;
}

bool inSet(uint64_t set, int signo) { return (set >> (signo - 1)) & 1; }

// The host's record for a kept signal, as the kernel fills one for a sent signal.
void hostRecord(const siginfo_t& info, unsigned char* out)
{
    SignalfdRecord record;
    memset(&record, 0, sizeof record);
    record.signo = uint32_t(HeldSubjectSignals::plainNumber(&info));
    record.error = info.si_errno;
    record.code = info.si_code;
    record.pid = uint32_t(info.si_pid);
    record.uid = uint32_t(info.si_uid);
    if (info.si_code < 0) {
        record.value = info.si_value.sival_int;
        record.pointer = uint64_t(reinterpret_cast<uintptr_t>(info.si_value.sival_ptr));
    }
    memcpy(out, &record, sizeof record);
}

} // namespace

namespace parkedSignalfdSignals {

bool waiting(ThreadContext* t, int fd)
{
    uint64_t set = 0;
    if (!HeldSubjectSignals::anyParked(t) || !signalfdSet(fd, &set))
        return false;
    sigset_t kept;
    sigemptyset(&kept);
    t->heldSubjectSignals.addParkedTo(&kept);
    for (int signo = 1; signo <= kHighestSignal; ++signo)
        if (inSet(set, signo) && sigismember(&kept, signo) == 1)
            return true;
    return false;
}

size_t readyInEpoll(ThreadContext* t, int epfd, uint64_t* data, size_t room)
{
    if (room == 0 || !HeldSubjectSignals::anyParked(t))
        return 0;
    char path[48];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", epfd);
    FILE* info = fopen(path, "re");
    if (info == nullptr)
        return 0;
    size_t found = 0;
    char line[256];
    // "tfd: <fd> events: <hex> data: <hex> ..." for each registration.
    while (found < room && fgets(line, sizeof line, info) != nullptr) {
        int fd = -1;
        unsigned events = 0;
        unsigned long long word = 0;
        if (sscanf(line, "tfd: %d events: %x data: %llx", &fd, &events, &word) != 3 ||
            (events & POLLIN) == 0 || !waiting(t, fd))
            continue;
        data[found++] = uint64_t(word);
    }
    fclose(info);
    return found;
}

size_t take(ThreadContext* t, int fd, unsigned char* buffer, size_t records)
{
    uint64_t set = 0;
    if (records == 0 || !signalfdSet(fd, &set))
        return 0;
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int signo = 1; signo <= kHighestSignal; ++signo)
        if (inSet(set, signo))
            sigaddset(&wanted, signo);
    // The host's pending ones join those the translator holds, each with its class.
    HostPendingSignals::absorb(t, &wanted);
    if (!HeldSubjectSignals::anyParked(t))
        return 0;
    // In the kernel's order: the thread's own, then the process's.
    size_t written = 0;
    siginfo_t info;
    while (written < records && HeldSubjectSignals::takeParked(t, &wanted, &info)) {
        unsigned char* at = buffer + written * sizeof(SignalfdRecord);
        hostRecord(info, at);
        signalfdRecordToSubject(at, at);
        ++written;
    }
    return written;
}

} // namespace parkedSignalfdSignals
