// Reads and writes of 80-bit values in register-file slots, in either byte order.
#include "irConstructor/Sx86/X87ExtendedSlots.h"

floatx80 readExtendedRegister(const ThreadContext* t, unsigned p)
{
    return readExtendedSlots(t, x87RegisterId(p & 7));
}

void writeExtendedRegister(ThreadContext* t, unsigned p, floatx80 value)
{
    writeExtendedSlots(t, x87RegisterId(p & 7), value);
}

void writeExtendedST(unsigned top, unsigned i, floatx80 value, ThreadContext* t, BasicBlock*)
{
    writeExtendedRegister(t, (top + i) & 7, value);
}
