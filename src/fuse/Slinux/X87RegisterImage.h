// The x87 state as the i386 ptrace and signal-frame formats carry it: the host form of
// user_i387_struct (seven words, then ST(0) to ST(7) in 16-byte slots) and one 80-bit value.
#ifndef HELIART_FUSE_SLINUX_X87REGISTERIMAGE_H
#define HELIART_FUSE_SLINUX_X87REGISTERIMAGE_H

#include <stddef.h>
#include <stdint.h>

struct X87Value {
    uint64_t significand;
    uint16_t signExponent;
    uint8_t unused[6];
};
static_assert(sizeof(X87Value) == 16, "one register slot of the image");

struct X87RegisterImage {
    uint32_t cwd;
    uint32_t swd;
    uint32_t twd;
    uint32_t fip;
    uint32_t fcs;
    uint32_t foo;
    uint32_t fos;
    uint32_t unused;
    X87Value st[8];  // stack order: st[0] is ST(0)
};
static_assert(offsetof(X87RegisterImage, st) == 32, "registers follow the seven words");
static_assert(sizeof(X87RegisterImage) == 160, "x87 register image");

// The same structure in subject memory: seven little-endian words, then eight 10-byte values.
constexpr uint32_t kSubjectI387AreaBytes = 108;

#endif
