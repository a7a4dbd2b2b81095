// Makes every thread context created from now on get an x86 interpreter, and registers the
// interpreter's subject accesses as known fault sites. Start-up calls it; a second call does
// nothing.
#ifndef HELIART_INTERPRETER_SX86_X86INTERPRETERINSTALL_H
#define HELIART_INTERPRETER_SX86_X86INTERPRETERINSTALL_H

void installX86Interpreter();

// Part of the above: tells the memory-consistency fault filter which access a thread's
// interpreter is making and how to make it start its instruction again.
void installInterpreterFaultServices();

#endif
