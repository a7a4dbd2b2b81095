// Kept for older includes: the loader's region operations are the translation data's own.
#ifndef HELIART_FUSE_SLINUX_SX86_REGIONMAPPERSTANDIN_H
#define HELIART_FUSE_SLINUX_SX86_REGIONMAPPERSTANDIN_H

#include "fuse/Slinux-Sx86/CodeManagerAccess.h"

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

using RegionMapper = MultiRangePosixMemoryMapper;

#endif
