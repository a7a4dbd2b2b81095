// The handlers for a block without generated code: reached through its own code pointer (the
// block-entry glue) or through a border block without a usable link. Each decides between one
// more interpretation and translation, and returns the block at which generated code continues.
#ifndef HELIART_RUNLOOP_LOOP_BLOCKENTRYHANDLERS_H
#define HELIART_RUNLOOP_LOOP_BLOCKENTRYHANDLERS_H

class BasicBlock;
class ThreadContext;

BasicBlock* handleBlockEntry(BasicBlock* block, ThreadContext* t);
BasicBlock* handleBlockMiss(BasicBlock* block, ThreadContext* t);
// Behind an interpreter-entry block: the thread goes on at the block's address and word
// through the run loop's first entry, which interprets while the thread needs the interpreter.
[[noreturn]] BasicBlock* enterInterpreterAtBlock(BasicBlock* block, ThreadContext* t);

#endif
