// The translation lock word.
#include "subjectMachineStateManager/common/TranslationLock.h"

#include "utility/SpinLock.h"

// Holds the one lock word, which start-up hands to SpinLock for its initial state.
uint32_t translationLock = 0;

void initialiseTranslationLock()
{
    SpinLock::init(&translationLock);
}
