// Writes into pages whose translated code the code manager write-protects: the subject may write
// there (its area is writable), so the write is a code write, not a fault of the subject's.
#include "fuse/Slinux-Sx86/CodeManagerAccess.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

namespace {

constexpr uint64_t kSubjectPageSize = 4096;
// The widest store a single x86 instruction makes here (an 8-byte operand).
constexpr uint32_t kWidestStore = 8;

// Whether the subject may read and write the whole 4 KiB page: the area holding it and, while
// the page runs past that area's end, the areas that follow it without a gap.
bool pageIsReadWrite(uint32_t page)
{
    const uint64_t pageEnd = uint64_t(page) + kSubjectPageSize;
    for (VMArea* area = RangeMemoryManager::findArea(page); area != nullptr;) {
        if (!area->readable || !area->writable)
            return false;
        if (pageEnd <= area->effectiveEnd())
            return true;
        VMArea* next = area->next;
        if (next == RangeMemoryManager::tail() || next->effectiveStart() != area->effectiveEnd())
            return false;
        area = next;
    }
    return false;
}

bool noteWrite(ThreadContext* t, uint32_t address)
{
    return subjectCodeManager != nullptr &&
           subjectCodeManager->noteCodeWrite(t, address, nullptr, nullptr);
}

} // namespace

bool Fuse::handleCodeWriteFault(ThreadContext* t, uint32_t address)
{
    if (SINGLE_PARTITION)
        return false;
    const uint32_t first = pageAlignDown(address);
    const uint32_t second = pageAlignDown(address + kWidestStore);
    const bool firstWritable = pageIsReadWrite(first);
    // Past the top of the space the second page wraps to 0, which the write cannot reach.
    const bool secondWritable = second != first && second > 0 && pageIsReadWrite(second);
    lockCodeManager(t);
    if (firstWritable)
        noteWrite(t, address);
    const bool secondNoted = secondWritable && noteWrite(t, second);
    unlockCodeManager(t);
    // A page that another thread made writable meanwhile answers false from the code manager;
    // the write is retried all the same.
    return secondNoted || firstWritable;
}
