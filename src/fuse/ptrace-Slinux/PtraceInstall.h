// Puts ptrace in force as the program starts: the listener's ptrace messages are served here.
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACEINSTALL_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACEINSTALL_H

void installPtrace();

#endif
