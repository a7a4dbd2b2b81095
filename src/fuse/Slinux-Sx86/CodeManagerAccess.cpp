// The subject code manager as the process environment reaches it.
#include "fuse/Slinux-Sx86/CodeManagerAccess.h"

#include "translationDataManager/common/SubjectCodeManager.h"

// Passes lock, unlock and invalidation requests on to the process's subject code manager, and does
// nothing while there is none.
void lockCodeManager(ThreadContext* thread)
{
    if (subjectCodeManager != nullptr)
        subjectCodeManager->acquireLock(thread);
}

void unlockCodeManager(ThreadContext* thread)
{
    if (subjectCodeManager != nullptr)
        subjectCodeManager->releaseLock(thread);
}

void noteLoadedRange(ThreadContext* thread, uint32_t low, uint32_t high, bool writable,
                     const LibraryDescriptor* descriptor)
{
    if (subjectCodeManager == nullptr)
        return;
    // Takes the manager's lock itself, so the caller need not wrap this in lockCodeManager and
    // unlockCodeManager.
    subjectCodeManager->acquireLock(thread);
    subjectCodeManager->invalidateRange(low, high, writable, false, descriptor, nullptr);
    subjectCodeManager->releaseLock(thread);
}
