// The descriptors a translator inherits at start-up become subject descriptors: the table gets
// one slot for every descriptor the host allows but the last, and each open one an entry of
// the kind its host classification names.
#ifndef HELIART_FUSE_SLINUX_DESCRIPTORADOPTION_H
#define HELIART_FUSE_SLINUX_DESCRIPTORADOPTION_H

class ThreadContext;

void adoptInheritedDescriptors(ThreadContext* thread);

#endif
