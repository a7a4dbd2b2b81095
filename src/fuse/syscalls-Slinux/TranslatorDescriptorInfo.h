// The host's fdinfo directories of this process list the translator's own descriptors (its
// log, the daemon socket, the path walks' descriptors) beside the program's. Those numbers lie
// above the program's open-file limit, where no call of the program reaches them: their fdinfo
// entries are missing for it as the descriptors themselves are, by name and in listings.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_TRANSLATORDESCRIPTORINFO_H
#define HELIART_FUSE_SYSCALLS_SLINUX_TRANSLATORDESCRIPTORINFO_H

#include <stdint.h>

// True when `procPath` ("/proc/...", a host path) is an fdinfo entry of this process for a
// number above the program's range (or anything below such an entry).
bool namesTranslatorDescriptorInfo(const char* procPath);

// True when the host descriptor `fd`, recorded with `recordedPath` (may be null), is open on
// an fdinfo directory of this process. Asks the host only for a recorded path ending in
// "/fdinfo".
bool listsTranslatorDescriptorInfo(int fd, const char* recordedPath);

// True when a listed name is one of the translator's numbers.
bool isTranslatorDescriptorName(const char* name);

// Drops the records of the translator's numbers from a host listing: getdents64's layout when
// `wide`, otherwise getdents's. Gives the bytes that stay, packed from the start.
uint32_t dropTranslatorDescriptorRecords(uint8_t* records, uint32_t total, bool wide);

#endif
