// What the process calls need of the translator's start-up and exit path, which sits above the
// system-call layer: the process's end, the hints sent to the daemon, and a forked child's
// refresh. The start-up floor defines them; the weak bodies of ProcessNeighbours.cpp
// serve programs and tests that do not link it.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PROCESSNEIGHBOURS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PROCESSNEIGHBOURS_H

class ThreadContext;

// Blocks signals, sends the program's hints (and the exit notice when asked), tears the
// translator down and ends the process with the status.
[[noreturn]] void exitTranslatorProcess(ThreadContext* t, int status, bool notifyDaemon);
void sendExitHintsToDaemon(ThreadContext* t, int status, bool notifyDaemon);
// In a forked child: memory-consistency set-up again and the new process id cached.
void refreshAfterFork();

#endif
