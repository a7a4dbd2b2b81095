#include "platform/TracerStopSignal.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int queueSignal(int32_t pid, int32_t tid, siginfo_t* info)
{
    long result = syscall(SYS_rt_tgsigqueueinfo, pid, tid, TracerStopSignal::kSignal, info);
    return result == 0 ? 0 : errno;
}

} // namespace

bool TracerStopSignal::matches(const siginfo_t* info, int32_t tracerProcess)
{
    if (info == nullptr || (info->si_signo & 0xff) != kSignal)
        return false;
    if (uint32_t(info->si_code) == kCode)
        return true;
    const int value = info->si_value.sival_int;
    if (info->si_code != SI_QUEUE ||
        (value != kQueuedValue && value != kKillValue && value != kTkillValue))
        return false;
    const int32_t sender = int32_t(info->si_pid);
    return sender == int32_t(getpid()) || (tracerProcess != -1 && sender == tracerProcess);
}

bool TracerStopSignal::sentByProgram(const siginfo_t* info, int* code)
{
    if (info->si_code != SI_QUEUE)
        return false;
    if (info->si_value.sival_int == kKillValue)
        *code = SI_USER;
    else if (info->si_value.sival_int == kTkillValue)
        *code = SI_TKILL;
    else
        return false;
    return true;
}

int TracerStopSignal::send(int32_t pid, int32_t tid, int value)
{
    // Always the queued form. The marked code is no safe choice for a queued signal: qemu user
    // mode copies the siginfo into an uncleared record, so the host refuses it (E2BIG) or not
    // by chance, and a receiving qemu keeps only the low 16 bits of a code it does not know,
    // which makes the marked form arrive as a plain kill (SI_USER).
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = kSignal;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = value;
    return queueSignal(pid, tid, &info);
}
