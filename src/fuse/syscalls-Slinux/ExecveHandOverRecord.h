// The hand-over file of an execve: the state the next translator takes over.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EXECVEHANDOVERRECORD_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EXECVEHANDOVERRECORD_H

class BaseFuse;
class ThreadContext;
struct ExecData;

// Fills the record: check numbers, current root length (0 while the current root is the world
// root), channel identity, outside-parent flag, ptrace state and the command name (the part of
// the subject's filename after its last '/', cut to 15 characters).
void fillExecveRecord(ThreadContext* thread, const char* subjectFilename, ExecData* record);

// Fills the record and writes the file; its descriptor is left open and inheritable in `fuse`.
void writeExecveHandOver(BaseFuse* fuse, ThreadContext* thread, const char* subjectFilename);

#endif
