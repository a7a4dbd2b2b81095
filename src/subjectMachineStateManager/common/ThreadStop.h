// Stopping every other thread outside generated code, as a memory-consistency switch needs
// before memory moves and translations are thrown away.
//
// The stopper raises `threadsBeingInterrupted`, prods the others with the interrupt signal and
// waits until each is stopped: its cached partition dropped (it restarts before it runs
// generated code again) or inside a host call. A prod that cannot take a thread out at once (it
// landed where the stepper cannot step) leaves the interrupt signal open, and the stopper prods
// such a thread again at intervals, so that a hot loop that never calls the translator still
// comes out. Every way back into subject code passes a gate that holds the thread while the flag
// stands; the gate and the stopper each publish their own word and fence before reading the
// other's, so that a thread either sees the stop or is seen running.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADSTOP_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADSTOP_H

#include <stdint.h>

class ThreadContext;

// Set while all other threads are being stopped; the interpreter does not ask for translations
// meanwhile.
extern uint8_t threadsBeingInterrupted;

// True when `t` is outside generated code for the stop: no cached partition, or in a host call.
// The group-block mark is not enough: generated code holds it while it crosses a border.
bool threadIsStopped(const ThreadContext* t);

// Gives up the thread's cached partition, marking its run loop for a restart: it names no
// partition (counts as stopped) and restarts from its subject state before it runs generated
// code again, since the translations it held may be gone when a stop ends.
void dropPartitionForStop(ThreadContext* t);

// Re-prods a thread the stop still waits for (tkill with the interrupt signal); a seam for tests.
extern long (*threadStopProd)(uint32_t tid);

// The stopper: the caller holds the subject region lock, so one stop runs at a time. Returns
// once every other thread is stopped; the threads stay held until releaseStoppedThreads.
void stopAllOtherThreads(ThreadContext* self);
void releaseStoppedThreads();

// The gate before a thread runs subject code (generated code or the interpreter): true when it
// was held by a stop, after which the caller restarts from its subject state, since the
// translations it held may be gone.
bool holdWhileThreadsStopped(ThreadContext* t);
// The gate after a host call returns, before the translator touches subject memory for it: the
// thread stays counted as in the call while it is held.
void holdAfterHostCall(ThreadContext* t);

#endif
