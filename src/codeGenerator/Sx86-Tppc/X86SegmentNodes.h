// The steps of a segment-register load (the descriptor tables' host addresses, the descriptor
// lookup), the time-stamp counter, and the one-node divide that nothing generates.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_X86SEGMENTNODES_H
#define HELIART_CODEGENERATOR_SX86_TPPC_X86SEGMENTNODES_H

#include "codeGenerator/Sx86-Tppc/X86StringNodes.h"
#include "codeGenerator/common/ExpressionShapes.h"

// d := the table's 64-bit host address from the two 32-bit words of gdtr (or ldtr).
class X86GdtAddressExpr : public TwoOpIntegerExpr {
public:
    void generate() override;
};
class X86LdtAddressExpr : public TwoOpIntegerExpr {
public:
    void generate() override;
};

HELIART_X86_MULTI_RESULT_NODE(X86SegmentDescriptorExpr, ThreeOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86RdtscExpr, ZeroOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(GeneratedX86DivideExpr, ThreeOpTwoResultExpr)

#endif
