// Translation failure codes, category << 16 | type: what the code generator reports of a failed
// attempt and what the controller decides its retry by.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TRANSLATIONFAILURECODE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TRANSLATIONFAILURECODE_H

#include <stdint.h>

constexpr uint32_t makeFailureCode(uint32_t category, uint32_t type)
{
    return category << 16 | type;
}
constexpr uint32_t failureCategory(uint32_t code)
{
    return (code >> 16) & 0xff;
}
constexpr uint32_t failureType(uint32_t code)
{
    return code & 0xff;
}

#endif
