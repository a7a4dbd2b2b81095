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

#include <string.h>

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
    writeExecDataFile(fuse, record, BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT));
}
