// Barriers ignore every register field: they order the accesses around them and nothing else.
#include "codeGenerator/Tppc/BarrierNodes.h"

#include "codeGenerator/Tppc/NodeEmission.h"

using namespace nodeEmission;

void IsyncBarrierExpr::generate() { emit(P::isync()); }

void LwsyncBarrierExpr::generate() { emit(P::lwsync()); }
