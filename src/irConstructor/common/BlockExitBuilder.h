// BlockExitBuilder: how the block driver ends a block, through the IR context's exit makers.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_BLOCKEXITBUILDER_H
#define HELIART_IRCONSTRUCTOR_COMMON_BLOCKEXITBUILDER_H

#include "irConstructor/common/IRContext.h"

#include <cstdint>

// Stateless: every operation takes the IR context last; conditional exits are made by the
// global expression builder.
class BlockExitBuilder {
public:
    void setPreExitExpression(Expression* expression, IRContext* context);
    AbstractSuccessor* plantDirectExit(BasicBlock* block, uint32_t target, const uint64_t* modeWord,
                                       IRContext* context);
    AbstractSuccessor* plantComputedExit(BasicBlock* block, Expression* target,
                                         const uint64_t* modeWord, IRContext* context,
                                         uint32_t addressAtEnd);
    AbstractSuccessor* plantIndirectExit(BasicBlock* block, Expression* target,
                                         const uint64_t* modeWord, IRContext* context);
    AbstractSuccessor* plantRunLoopExit(BasicBlock* block, const uint64_t* modeWord,
                                        IRContext* context);
    AbstractSuccessor* plantConditionalExit(BasicBlock* block, Expression* condition,
                                            uint32_t trueTarget, const uint64_t* trueMode,
                                            uint32_t falseTarget, const uint64_t* falseMode,
                                            IRContext* context);
    // To `target` under `modeWord`, through an interpreter-entry block where `condition` holds.
    AbstractSuccessor* plantInterpreterExitIf(BasicBlock* block, Expression* condition,
                                              uint32_t target, const uint64_t* modeWord,
                                              IRContext* context);
};

#endif
