// Segment registers as the kernel loads them around a signal handler: a selector brings its
// descriptor's base and limit, and the state word marks the segments that are not flat.
#ifndef HELIART_FUSE_SLINUX_SX86_SEGMENTRELOAD_H
#define HELIART_FUSE_SLINUX_SX86_SEGMENTRELOAD_H

#include "subjectMachineStateManager/common/RegisterID.h"

#include <stdint.h>

class ThreadContext;

// Loads a selector the caller has checked (or null, for a data segment register).
void reloadSegmentRegister(ThreadContext* t, uint64_t* stateWord, RegisterID reg, uint32_t selector);

// The handler runs with the flat user code and data selectors in CS, SS, DS and ES; FS and GS
// stay as they were.
void loadHandlerSegments(ThreadContext* t, uint64_t* stateWord);

#endif
