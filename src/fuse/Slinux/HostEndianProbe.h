// Whether this host lets the translator run generated code with the process in little-endian
// mode; asked once at start-up, before the configuration decides on it.
#ifndef HELIART_FUSE_SLINUX_HOSTENDIANPROBE_H
#define HELIART_FUSE_SLINUX_HOSTENDIANPROBE_H

#include <stdint.h>

// Set when the host answered PR_GET_ENDIAN: the configuration may then choose little-endian
// execution. The back end keeps a matching flag of its own (set from this one by start-up).
extern uint8_t littleEndianProcessAvailable;

// The prctl result: 0 when the host answered, otherwise the positive errno.
int probeHostEndianControl();

#endif
