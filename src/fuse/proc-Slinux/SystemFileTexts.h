// The system-wide synthesised texts as pure functions over the host's text.
#ifndef HELIART_FUSE_PROC_SLINUX_SYSTEMFILETEXTS_H
#define HELIART_FUSE_PROC_SLINUX_SYSTEMFILETEXTS_H

#include <stddef.h>

// The x86 processor blocks for `count` processors at `clockMHz`; returns the bytes written
// (bounded by size, terminated).
size_t formatCpuinfo(char* out, size_t size, int count, float clockMHz);
// The number two characters behind the first ':' of the line holding "clock" (0.0 without).
float parseClockMHz(const char* text);
// /proc/version: the release (third token) loses the host's flavour suffix. Returns the length.
size_t cutVersionRelease(char* text, size_t length);

enum NetworkTable { NET_IPV4, NET_IPV6, NET_IGMP, NET_ROUTE };
// Reverses the address words of every line after the header in place.
void reverseNetworkFields(char* text, size_t length, NetworkTable table);

#endif
