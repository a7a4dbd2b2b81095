// Construction, default virtual operations and the command name of the base object.
#include "fuse/common/BaseFuse.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <string.h>

// Gives the base object its start values, its neutral defaults and locked access to the command
// name. By default paths and signal numbers pass through unchanged, the protection calls do
// nothing and a code write fault is answered with false. Once constructed, the name is read and
// written here only under commandNameLock, which the two fork calls take and drop separately.
BaseFuse::BaseFuse() : execDataDescriptor(-1), execDataBytesLeft(0), commandNameLock(0)
{
    memset(commandName, 0, sizeof(commandName));
    SpinLock::init(&commandNameLock);
}

BaseFuse::~BaseFuse() {}

int BaseFuse::translateSpecialPath(const char* path, char* out, size_t outSize, int*)
{
    Utility::copyStringBounded(out, path, outSize);
    return 0;
}

void BaseFuse::protectPartitionRange(Partition*, bool, bool, bool) {}

void BaseFuse::protectAddressRange(uint32_t, uint32_t, bool, bool, bool) {}

void BaseFuse::protectRegion(uint32_t, size_t, bool, bool, bool) {}

bool BaseFuse::handleCodeWriteFault(ThreadContext*, uint32_t)
{
    return false;
}

int BaseFuse::subjectSignalFromTarget(int signo)
{
    return signo;
}

uint64_t BaseFuse::getInitialStateWord()
{
    uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
    // Only 0 and 1 are valid; 1 yields a word with just bit 7 set, 0 an all-clear word.
    if (precision > 1) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Invalid value for initialFPPrecisionSW (%d)",
                                         (int)precision);
    }
    return precision == 1 ? 0x80 : 0;
}

void BaseFuse::setCommandName(ThreadContext* thread, const char* name)
{
    SpinLock::lock(&commandNameLock, thread);
    Utility::copyStringBounded(commandName, name, sizeof(commandName));
    SpinLock::unlock(&commandNameLock, thread);
}

// Owning the lock while forking ensures that no other thread is halfway through setCommandName
// when the child's memory is copied.
void BaseFuse::holdCommandNameForFork(ThreadContext* thread)
{
    SpinLock::lock(&commandNameLock, thread);
}

// The child inherits the lock in its held state, so parent and child must each release their own
// copy.
void BaseFuse::releaseCommandNameAfterFork(ThreadContext* thread)
{
    SpinLock::unlock(&commandNameLock, thread);
}

void BaseFuse::getCommandName(ThreadContext* thread, char out[16])
{
    SpinLock::lock(&commandNameLock, thread);
    Utility::copyStringBounded(out, commandName, kCommandNameSize);
    SpinLock::unlock(&commandNameLock, thread);
}
