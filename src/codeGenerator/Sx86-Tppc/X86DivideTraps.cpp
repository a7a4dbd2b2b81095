// The front end's answer behind the divides' query.
#include "codeGenerator/Sx86-Tppc/X86DivideTraps.h"

#include "codeGenerator/Tppc/CompareNodes.h"
#include "irConstructor/Sx86/X86FrontEnd.h"

namespace {
X86FrontEnd* divideFrontEnd = nullptr;

bool frontEndTrapsOnDivideByZero()
{
    return divideFrontEnd->trapsOnDivideByZero();
}
} // namespace

void askFrontEndAboutDivideTraps(X86FrontEnd* frontEnd)
{
    divideFrontEnd = frontEnd;
    // The query is installed only for a non-null front end, because frontEndTrapsOnDivideByZero
    // dereferences divideFrontEnd without a test.
    setDivideTrapQuery(frontEnd ? frontEndTrapsOnDivideByZero : nullptr);
}
