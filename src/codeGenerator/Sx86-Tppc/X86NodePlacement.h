// The generating classes of the x86-specific node types.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_X86NODEPLACEMENT_H
#define HELIART_CODEGENERATOR_SX86_TPPC_X86NODEPLACEMENT_H

#include "irConstructor/common/IRNodeClasses.h"

// What places the class of an x86-specific type (and of the result parts) in a node slot, or
// null.
NodePlacer placeX86GeneratedNodeClass(ExpressionType type);

#endif
