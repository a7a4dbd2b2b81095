// The one-time set-up of the translator's memory layout, before the subject is loaded.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETMEMORYLAYOUT_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETMEMORYLAYOUT_H

#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <stdint.h>

class ThreadContext;

// The memory-consistency mode of the moment (owned by the consistency modes).
extern uint32_t memoryConsistencyMode;

// Frees the chunk-list lock, puts the chunk base above every subject window, sets the direct-
// access and consistency flags from the memory-consistency mode, records the host page size
// and puts the subject region lock and list into their empty state.
void initialiseTargetMemoryLayout(ThreadContext* thread);

#endif
