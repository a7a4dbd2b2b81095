// Byte-granular data (the fault data) appended behind a block's code in the code buffer.
#ifndef HELIART_CODEGENERATOR_TPPC_TRAILERBYTES_H
#define HELIART_CODEGENERATOR_TPPC_TRAILERBYTES_H

#include "translationDataManager/common/TargetCodeBuffer.h"

#include <stddef.h>

// Appends the bytes at the write position as whole big-endian words, the last padded with
// zeros. Data that does not fit clears the buffer's ok flag and nothing of it is written.
void appendTrailerBytes(TargetCodeBuffer* out, const uint8_t* bytes, size_t length);

#endif
