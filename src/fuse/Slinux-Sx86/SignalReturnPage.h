// The page holding the kernel's sigreturn code, where a handler installed without SA_RESTORER
// returns, as i386 Linux returns it into its vDSO: the frame's own copy of that code lies on the
// stack, which the program's PT_GNU_STACK usually keeps from executing. Mapped read and execute
// at start-up, above the initial stack; the program may unmap it, as it may unmap the vDSO.
#ifndef HELIART_FUSE_SLINUX_SX86_SIGNALRETURNPAGE_H
#define HELIART_FUSE_SLINUX_SX86_SIGNALRETURNPAGE_H

#include <stdint.h>

class ThreadContext;

namespace signalReturnPage {

// Maps and fills the page; false (and no page) when the host refuses it.
bool map(ThreadContext* t);
// The entries: pop %eax; mov $119,%eax; int $0x80 and mov $173,%eax; int $0x80. 0 while no
// page is mapped.
uint32_t sigreturnEntry();
uint32_t rtSigreturnEntry();

} // namespace signalReturnPage

#endif
