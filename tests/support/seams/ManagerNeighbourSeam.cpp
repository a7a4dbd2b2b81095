// Test seam: what the subject code manager asks of the run loop, for tests that link none. The
// execution counts are the interpreter's and a forced translation changes nothing here; a block
// matches its saved copy whenever it has one. Weak, so a test that links the run loop gets its
// real bodies.
#include "translationDataManager/common/ManagerNeighbours.h"

namespace neighbours {

__attribute__((weak)) void invalidateExecutionCounts(uint32_t, uint32_t) {}
__attribute__((weak)) void forceTranslationNext(uint32_t) {}
__attribute__((weak)) int verifySubjectCodeBackup(BasicBlock*, SubjectCodeBackup* backup)
{
    return backup != nullptr ? 1 : 0;
}

}  // namespace neighbours
