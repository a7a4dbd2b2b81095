// The INT 0x80 entry of translated code: from the block end into the conventions object.
#include "fuse/Slinux/FuseSyscallEntry.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "irConstructor/Sx86/X86SystemCallEntry.h"

void Fuse::handleSyscallInterrupt(ThreadContext* thread) { theFuse->conventions->interruptHandler(thread); }

namespace {

// Generated code calls block-end routines with the thread and the block; the entry needs the
// thread only.
void syscallInterruptFromBlock(ThreadContext* thread, BasicBlock*) { Fuse::handleSyscallInterrupt(thread); }

} // namespace

void installSyscallInterruptRoutine() { syscallInterruptRoutine = syscallInterruptFromBlock; }
