// The execve side of the hand-over file.
#include "fuse/syscalls-Slinux/ExecveHandOverRecord.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/ExecData.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/ptrace-Slinux/PtraceExecHandOver.h"
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

namespace {

// Linux keeps the mask and the ignored actions across execve (handlers go back to the default).
void fillSignalSets(ThreadContext* thread, ExecData* record)
{
    if (thread == nullptr)
        return;
    record->blockedSignals = hostSetWord(thread->subjectSignalMask, 0);
    SubjectSignalActionTable* actions = thread->signalActions;
    if (actions == nullptr)
        return;
    for (int signo = 1; signo <= 64; ++signo)
        if (actions->handlerOf(signo, thread) == SubjectSignalActionTable::kHandlerIgnore)
            record->ignoredSignals |= uint64_t(1) << (signo - 1);
}

} // namespace

void fillExecveRecord(ThreadContext* thread, const char* subjectFilename, ExecData* record)
{
    memset(record, 0, sizeof *record);
    record->setCheckNumbers();
    const size_t world = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    const size_t current = BaseFuse::getSubjectWorldRootLength(BaseFuse::CURRENT_ROOT);
    record->trailingLength = current != world ? int32_t(current) : 0;
    // The new translator keeps this process's identity with its socket ("-f").
    VellocServerChannel* channel = theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
    record->clientIdentitySeconds = channel != nullptr ? channel->clientIdSeconds : 0;
    record->clientIdentityNanoseconds = channel != nullptr ? channel->clientIdNanoseconds : 0;
    record->outsideParent = subjectOutsideParent;
    // Linux keeps the personality across execve: a program started without PT_GNU_STACK (or
    // that set READ_IMPLIES_EXEC) passes the bit on.
    record->readImpliesExec = readImpliesExec::isSet() ? 1 : 0;
    heldLimits::fillRecord(record);
    fillSignalSets(thread, record);
    PtraceExecHandOver::fillRecord(thread, record);
    const char* slash = strrchr(subjectFilename, '/');
    const char* name = slash != nullptr ? slash + 1 : subjectFilename;
    strncpy(record->commandName, name, sizeof record->commandName - 1);
    record->commandName[sizeof record->commandName - 1] = '\0';
    // The new translator writes on in this log: after a change of identity it may not be
    // allowed to create one of its own.
    record->logDescriptor = logFileHandler.descriptorForExec();
}

void writeExecveHandOver(BaseFuse* fuse, ThreadContext* thread, const char* subjectFilename)
{
    RootReadGuard guard;
    ExecData record;
    fillExecveRecord(thread, subjectFilename, &record);
    // The pending signals the host does not hold for the subject; those it holds stay queued
    // on the host across the exec.
    siginfo_t kept[ExecData::kMaxKeptSignals];
    int threadCount = 0;
    record.keptSignalCount = thread != nullptr
                                 ? HeldSubjectSignals::copyForExec(thread, kept,
                                                                   ExecData::kMaxKeptSignals,
                                                                   &threadCount)
                                 : 0;
    record.threadKeptSignalCount = threadCount;
    writeExecDataFile(fuse, record, BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT), kept);
}
