// Which emitted words a fixed branch site must separate a staging load from: a store before the
// load, unless a branch already stands between them.
#ifndef HELIART_CODEGENERATOR_TPPC_STAGINGSEPARATION_H
#define HELIART_CODEGENERATOR_TPPC_STAGINGSEPARATION_H

#include <cstdint>

namespace stagingSeparation {

// The bytes a load reads back: `size` bytes at `offset` from general register `base`.
struct StagedBytes {
    uint32_t base;
    int32_t offset;
    uint32_t size;
};

// The word may write memory: a store of any width or form, dcbz, or a system call.
bool writesMemory(uint32_t word);
// The word may write memory that overlaps `bytes`: every store but a displacement store (no
// update form) off the same base register to other bytes.
bool mayWrite(uint32_t word, const StagedBytes& bytes);
// The word is a branch as emitted (b, bc, bclr, bcctr; placeholders are not recognised here).
bool isBranch(uint32_t word);

} // namespace stagingSeparation

#endif
