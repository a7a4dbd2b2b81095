// Weak defaults of the hooks to higher floors (see StateManagerNeighbours.h): what a program
// or test that links this floor without the owner sees.
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

#define NEIGHBOUR __attribute__((weak))

namespace neighbours {

// Without the block records there is no block: no state word and no address.
NEIGHBOUR uint64_t blockStateWord(const BasicBlock*) { return 0; }
NEIGHBOUR uint32_t blockSubjectAddressField(const BasicBlock*) { return 0; }

// Without the memory mapper there is no range table to read.
NEIGHBOUR void* getPageRangeTable() { return nullptr; }

// Without the IR no generated code crops addresses, so no fault can be a cropping failure.
NEIGHBOUR bool optimiseAddressCropping() { return false; }

}  // namespace neighbours
