// The descriptor type codes of the anonymous-inode descriptors whose bytes are rewritten between
// the byte orders (inotify records, eventfd counters, signalfd records, timerfd counts), and how
// an inherited one is recognised.
#ifndef HELIART_FUSE_SLINUX_ANONYMOUSINODETYPES_H
#define HELIART_FUSE_SLINUX_ANONYMOUSINODETYPES_H

#include <stdint.h>

constexpr int32_t kInotifyDescriptorType = 52;
constexpr int32_t kEventfdDescriptorType = 68;
constexpr int32_t kSignalfdDescriptorType = 69;
constexpr int32_t kTimerfdDescriptorType = 70;

// The type code for the host's link name of an anonymous inode ("anon_inode:inotify",
// "anon_inode:[eventfd]"); `otherwise` for any other name.
int32_t anonymousInodeType(const char* linkName, int32_t otherwise);

#endif
