// x87 constants by kind: the rows of the constant table.
#include "irConstructor/Sx86/X87Constants.h"

#include "irConstructor/Sx86/X86NodeBuilders.h"

Expression* makeX87Constant(unsigned kind, unsigned representation)
{
    return makeX87ConstantFromIndex(kind, representation);
}
