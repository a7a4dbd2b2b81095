// x87 substitutes of threads whose registers hold doubles: FLD m80, FSTP m80, FISTP m64 and
// FIST m16. temp1 holds TOP (after the push, before the pop), temp2 the operand's address.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87DOUBLESUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X87DOUBLESUBSTITUTES_H

class ThreadContext;
class BasicBlock;

void subst_fldExtendedD(ThreadContext* t, BasicBlock* block);
void subst_fstpExtendedD(ThreadContext* t, BasicBlock* block);
void subst_fistp64D(ThreadContext* t, BasicBlock* block);
void subst_fist16D(ThreadContext* t, BasicBlock* block);
void subst_fxamD(ThreadContext* t, BasicBlock* block);

#endif
