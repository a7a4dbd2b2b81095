// The start-up of the system-call layer.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLLAYER_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLLAYER_H

// Fills the hooks through which lower layers reach this one: the dispatcher of the int 0x80
// entry, the interruptible futex sleep of the translator's condition variable, the wrappers'
// sites in the known-fault-site table, and the code manager's file identities (read from the
// descriptor identity table). Called once at start-up, before any subject
// thread runs; calling it again changes nothing.
void installSyscallLayer();

#endif
