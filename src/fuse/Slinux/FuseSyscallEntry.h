// Connects translated INT 0x80 to the process object's system-call entry.
#ifndef HELIART_FUSE_SLINUX_FUSESYSCALLENTRY_H
#define HELIART_FUSE_SLINUX_FUSESYSCALLENTRY_H

// Fills the front end's system-call hook with Fuse::handleSyscallInterrupt; start-up calls it
// once the conventions object exists.
void installSyscallInterruptRoutine();

#endif
