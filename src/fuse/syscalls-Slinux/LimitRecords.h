// The x86 records of the limit calls, little-endian in subject memory, and their conversions
// from and to the host's 64-bit records. Callers validate the whole record first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_LIMITRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_LIMITRECORDS_H

#include <stddef.h>
#include <stdint.h>

struct rlimit;
struct rusage;

// struct rlimit of i386: 0xFFFFFFFF is unlimited.
struct X86Rlimit {
    uint32_t rlim_cur;
    uint32_t rlim_max;
};
static_assert(sizeof(X86Rlimit) == 8, "i386 rlimit");
static_assert(offsetof(X86Rlimit, rlim_max) == 4, "i386 rlimit");

// struct rlimit64 of prlimit64: unlimited is all ones, as on the host.
struct X86Rlimit64 {
    uint64_t rlim_cur;
    uint64_t rlim_max;
};
static_assert(sizeof(X86Rlimit64) == 16, "i386 rlimit64");
static_assert(offsetof(X86Rlimit64, rlim_max) == 8, "i386 rlimit64");

// struct rusage of i386: two timevals and fourteen longs, all 32 bits.
struct X86Rusage {
    uint32_t fields[18];
};
static_assert(sizeof(X86Rusage) == 72, "i386 rusage");

constexpr uint32_t kX86Unlimited = 0xFFFFFFFFu;
constexpr uint64_t kHostUnlimited = ~uint64_t(0);

// x86 to host: the x86 unlimited becomes the host's, any other value is zero-extended.
void loadX86Rlimit(uint32_t address, struct rlimit* host);
// Each limit as min(limit, clamp), compared as unsigned 64-bit values.
void storeX86Rlimit(uint32_t address, const struct rlimit* host, uint32_t clamp);
void loadX86Rlimit64(uint32_t address, struct rlimit* host);
void storeX86Rlimit64(uint32_t address, const struct rlimit* host);
// Each of the host's eighteen fields stored as its low 32 bits.
void storeX86Rusage(uint32_t address, const struct rusage* host);

#endif
