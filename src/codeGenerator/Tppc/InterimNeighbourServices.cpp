// TEMPORARY: storage of the stand-in records until their owners provide them.
#include "codeGenerator/Tppc/InterimNeighbourServices.h"

namespace backEndInterim {

TranslationSettings translationSettings = {false, false, false};
GenController* genController = nullptr;
uint32_t currentSubjectMemoryModeKey[2] = {0, 0};
uint32_t MEMORY_CONSISTENCY_MODE = 0;

} // namespace backEndInterim
