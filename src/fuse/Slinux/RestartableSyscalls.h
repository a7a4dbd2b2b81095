// Which i386 system calls Linux restarts after a handler installed with SA_RESTART.
#ifndef HELIART_FUSE_SLINUX_RESTARTABLESYSCALLS_H
#define HELIART_FUSE_SLINUX_RESTARTABLESYSCALLS_H

#include <stdint.h>

// The x86 sigaction flag.
constexpr uint32_t kSubjectSaRestart = 0x10000000u;

// True for the calls that signal(7) lists as restarted under SA_RESTART; false for the ones it
// lists as never restarted (select, poll, epoll_wait, nanosleep, pause, sigsuspend, SysV IPC)
// and for every other number.
bool isRestartableSyscall(uint32_t number);

#endif
