// CLD and STD: translated code keeps DF in the lazy-flags word, so no IR is built.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"

namespace {

void decodeSetDirection(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    if (in.subOperation)
        c.lazyState.word |= kWordDirectionFlag;
    else
        c.lazyState.word &= ~kWordDirectionFlag;
}

} // namespace

void addDirectionFlagOperations(X86OperationTable& table) { table.slots[X86I_CLD_STD] = decodeSetDirection; }
