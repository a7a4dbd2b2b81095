// The once-only writer of a process's closing records.
#include "utility/ProcessEndRecords.h"

#include <stdint.h>

void (*processEndRecordsWriter)() = nullptr;

namespace {
uint32_t recordsWritten = 0;
// Bit n stands for signal n: the signals whose default action terminates the process, with or
// without a core (the x86 kernel's classes, the same as the host's).
constexpr uint32_t kTerminateSignals = 0x6c01f606u;
constexpr uint32_t kCoreSignals = 0x830009f8u;
} // namespace

void writeProcessEndRecords()
{
    // A second thread dying at the same moment leaves the records to the first.
    if (__atomic_exchange_n(&recordsWritten, 1u, __ATOMIC_ACQ_REL) != 0)
        return;
    if (processEndRecordsWriter != nullptr)
        processEndRecordsWriter();
}

bool defaultActionEndsProcess(int signo)
{
    if (signo < 1 || signo > 31)
        return signo >= 32 && signo <= 64; // real-time signals terminate by default
    return (((kTerminateSignals | kCoreSignals) >> signo) & 1) != 0;
}
