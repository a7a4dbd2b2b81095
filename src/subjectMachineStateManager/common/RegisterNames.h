// The names of the subject registers, for diagnostics.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_REGISTERNAMES_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_REGISTERNAMES_H

#include "subjectMachineStateManager/common/EnumMap.h"
#include "subjectMachineStateManager/common/RegisterID.h"

typedef EnumMap<RegisterID, LAST_VALUE_RegisterID, const char*> RegisterNameMap;

template <>
const char* const RegisterNameMap::kAddMappingSignature;
template <>
const char* const RegisterNameMap::kValidateSignature;

// Registers the name of every RegisterID.
void registerEnumMappings(RegisterNameMap& map);

// The one table; filled and checked at start-up by validateRegisterIdNames.
extern RegisterNameMap registerNames;

void validateRegisterIdNames();

#endif
