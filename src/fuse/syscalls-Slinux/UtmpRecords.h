// The 384-byte login record of utmp and wtmp: one layout on both sides, its numeric fields in
// each side's byte order.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_UTMPRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_UTMPRECORDS_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t kUtmpRecordSize = 384;

// Byte-swaps the numeric fields of `count` records from `from` into `to` (either direction: the
// swap is its own inverse); names, addresses and the reserved bytes are copied.
void convertUtmpRecords(const uint8_t* from, uint8_t* to, size_t count);

#endif
