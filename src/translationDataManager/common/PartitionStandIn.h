// Kept for older includes: the partition now lives in Partition.h.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_PARTITIONSTANDIN_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_PARTITIONSTANDIN_H

#include "translationDataManager/common/Partition.h"

#endif
