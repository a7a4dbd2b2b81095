// Translating a block again, memory-consistent, once faults have profiled its accesses: the
// retranslation stubs that the fault handler installs as a block's code pointer lead here.
#ifndef HELIART_RUNLOOP_LOOP_MEMORYCONSISTENTRETRANSLATION_H
#define HELIART_RUNLOOP_LOOP_MEMORYCONSISTENTRETRANSLATION_H

class BasicBlock;
class Partition;
class ThreadContext;

// A basic block: translated again with its profile; returns the block to enter.
BasicBlock* retranslateBlockMC(BasicBlock* block, ThreadContext* t);
// A group member: its group is translated again and the start of the member's old code is
// linked to the new translation; returns the block to enter.
BasicBlock* retranslateGroupMemberMC(BasicBlock* block, ThreadContext* t);

// Empties the exit cells that hold short cuts into group code, and retires the ways of the
// computed-exit switch tables, in every block of the partition: a short cut enters its target
// with the register map the target had when the short cut was made, which a group translated
// again no longer has. The exits fall back to their makers and build new short cuts (a full
// switch row calls its maker each time). Translation lock held.
void resetGroupShortCutCells(Partition* partition);

#endif
