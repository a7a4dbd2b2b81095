// Creates the fully precise exception mechanism with its services: the front end, the x86
// interpreter, the system-call layer, the code generator's register map, fault analysis and the
// code manager.
#ifndef HELIART_RUNLOOP_PRECISEMECHANISMWIRING_H
#define HELIART_RUNLOOP_PRECISEMECHANISMWIRING_H

class ExceptionMechanism;
class ThreadContext;

// The calling thread `main` gets the interrupt signal's handler; preciseMode starts at level 63.
ExceptionMechanism* createFullyPreciseExceptionMechanism(bool preciseMode, ThreadContext* main);

#endif
