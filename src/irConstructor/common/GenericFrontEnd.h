// What translation control asks of the one front end: the IR of a block, and a hook after it.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_GENERICFRONTEND_H
#define HELIART_IRCONSTRUCTOR_COMMON_GENERICFRONTEND_H

#include <cstdint>

class IRContext;
class ThreadContext;
class X86CodeRecorder;
class BasicBlock;

class GenericFrontEnd {
public:
    virtual ~GenericFrontEnd() = default;
    // Builds the IR of the block at address into the IR context.
    virtual void build(ThreadContext* thread, uint32_t address, BasicBlock* block, IRContext* context,
                       X86CodeRecorder* secondRecorder) = 0;
    virtual void afterBlock(ThreadContext*, BasicBlock*) {}
};

#endif
