// The environment in the order the process was started with. qemu user mode hands its guest
// the environment in reverse order, while /proc/self/environ keeps the order of the execve; a
// program on x86 Linux sees that order, and so must the x86 program.
#ifndef HELIART_PLATFORM_HOSTENVIRONMENTORDER_H
#define HELIART_PLATFORM_HOSTENVIRONMENTORDER_H

#include <stddef.h>

// envp itself, or, when the NUL-separated block of the starting strings holds exactly envp's
// strings in reverse order, a new array (never freed: the process keeps using it) of envp's
// own strings in the block's order.
char** environmentInStartOrder(char** envp, const char* startBlock, size_t size);

// The same with the block read from /proc/self/environ; envp when that cannot be read.
char** environmentInStartOrder(char** envp);

#endif
