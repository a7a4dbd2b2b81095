// Persistent hints from an earlier run. The daemon's answer is outside input: only levels and
// modes that exist are taken.
#include "runLoop/PersistentHints.h"
#include "runLoop/ProgramHintKeyLookup.h"
#include "runLoop/StartupNeighbours.h"
#include "runLoop/loop/TranslationControlSwitches.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

namespace {

constexpr uint32_t kPreciseLevelKey = 0;
constexpr uint32_t kMemoryConsistencyKey = 1;
constexpr uint32_t kHighestMemoryConsistencyMode = 4;

bool isKnownPreciseLevel(uint32_t level)
{
    return level == 1 || level == 63;
}

} // namespace

void applyPersistentHints(const HintAnswer* answer)
{
    bool modeGiven = false;
    uint32_t mode = 0;
    for (const PersistentHint* hint = answer != nullptr ? answer->head : nullptr; hint != nullptr;
         hint = hint->next) {
        if (hint->key == kPreciseLevelKey && DYNAMIC_PRECISE_EXCEPTIONS &&
            isKnownPreciseLevel(hint->value))
            setPreciseExceptionLevel(hint->value);
        if (hint->key == kMemoryConsistencyKey && hint->value <= kHighestMemoryConsistencyMode) {
            modeGiven = true;
            mode = hint->value;
        }
    }
    // The configured mode is where the program starts; a hint from earlier runs only raises it.
    if (DYNAMIC_MEMORY_CONSISTENCY && modeGiven && mode > memoryConsistencyMode)
        memoryConsistencyMode = mode;
}

void fetchPersistentHints(Fuse* fuse, ThreadContext* t)
{
    uint64_t key = getProgramHintKey(fuse);
    VellocServerChannel* channel = fuse->getDaemonChannel();
    if (key == 0 || channel == nullptr)
        return;
    HintAnswer* answer = channel->getHints(t, key);
    applyPersistentHints(answer);
    freeHintAnswer(answer);
}
