// The IR passes before code generation: the per-node IR modifier, the split of x87 register
// definitions into halves, and the register-copy motion of group blocks.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRMODIFIER_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRMODIFIER_H

#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRContext.h"

// Which rewrites a pass makes. The lowerings (80-bit call-outs, the x86 divide) turn nodes the
// back end has no code for into nodes it has: they are made even where the modifier switches
// leave the other rewrites out.
enum class IRModification { LoweringsOnly, All };

// Rewrites one node in place (80-bit lowering, divide lowering, constant split, bit-field
// insert, load and store split, cropping of register values, branch operand cleanup).
void irModifyNode(GenericExpressionInterfaceIRMkI& builder, AbstractOperation* node,
                  IRContext& context, IRModification modification = IRModification::All);

// Fills halves[2i] and halves[2i + 1] with the two 64-bit halves of operand i, for i from
// first to last (below the operand count); operands are lowered first.
void gatherExtendedOperands(GenericExpressionInterfaceIRMkI& builder, IRContext& context,
                            AbstractOperation* node, uint32_t first, uint32_t last,
                            Expression** halves,
                            IRModification modification = IRModification::All);

// Gives the second half of every x87 register pair the second half of its 80-bit value.
void splitX87Definitions(GenericExpressionInterfaceIRMkI& builder, IRContext& context,
                         IRModification modification = IRModification::All);

#endif
