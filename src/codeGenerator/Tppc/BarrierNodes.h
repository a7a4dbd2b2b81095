// The ordering barriers the load and store builders place before subject accesses in the
// memory-consistent modes: statements without operands or result, one instruction each.
#ifndef HELIART_CODEGENERATOR_TPPC_BARRIERNODES_H
#define HELIART_CODEGENERATOR_TPPC_BARRIERNODES_H

#include "codeGenerator/common/StatementShapes.h"

// isync before a subject load (type 128).
class IsyncBarrierExpr : public StatementExpr {
public:
    void generate() override;
};

// lwsync before a subject store (type 129).
class LwsyncBarrierExpr : public StatementExpr {
public:
    void generate() override;
};

#endif
