// Multi-word integer helpers of the software floating point: shifts, sums, products and leading
// zeros on 64-, 128-, 192- and 256-bit values held as 64-bit words, most significant word first.
#pragma once

#include "softfloat/softfloat.h"

__extension__ typedef unsigned __int128 bits128;

// Number of leading zero bits; 64 for zero.
inline int8 countLeadingZeros64(bits64 a)
{
    return a == 0 ? 64 : __builtin_clzll(a);
}

inline int8 countLeadingZeros32(bits32 a)
{
    return a == 0 ? 32 : __builtin_clz(a);
}

// Shifts a0 (with the extra word a1 below it) right; the bits shifted out of a0 land in the top of
// z1, and everything lost below z1 is jammed into z1's bit 0.
inline void shift64ExtraRightJamming(bits64 a0, bits64 a1, int16 count, bits64* z0Ptr, bits64* z1Ptr)
{
    bits64 z0, z1;
    if (count == 0) {
        z0 = a0;
        z1 = a1;
    } else if (count < 64) {
        z1 = (a0 << (64 - count)) | (a1 != 0);
        z0 = a0 >> count;
    } else {
        z1 = count == 64 ? a0 | (a1 != 0) : ((a0 | a1) != 0);
        z0 = 0;
    }
    *z0Ptr = z0;
    *z1Ptr = z1;
}

// 128-bit right shift without jamming, for any count >= 0.
inline void shift128Right(bits64 a0, bits64 a1, int16 count, bits64* z0Ptr, bits64* z1Ptr)
{
    bits64 z0, z1;
    if (count == 0) {
        z0 = a0;
        z1 = a1;
    } else if (count < 64) {
        z1 = (a0 << (64 - count)) | (a1 >> count);
        z0 = a0 >> count;
    } else {
        z1 = count < 128 ? a0 >> (count & 63) : 0;
        z0 = 0;
    }
    *z0Ptr = z0;
    *z1Ptr = z1;
}

// 128-bit right shift with every bit shifted out jammed into bit 0, for any count >= 0.
inline void shift128RightJamming(bits64 a0, bits64 a1, int16 count, bits64* z0Ptr, bits64* z1Ptr)
{
    bits64 z0, z1;
    if (count == 0) {
        z0 = a0;
        z1 = a1;
    } else if (count < 64) {
        z1 = (a0 << (64 - count)) | (a1 >> count) | ((a1 << (64 - count)) != 0);
        z0 = a0 >> count;
    } else if (count == 64) {
        z1 = a0 | (a1 != 0);
        z0 = 0;
    } else if (count < 128) {
        z1 = (a0 >> (count & 63)) | (((a0 << (64 - (count & 63))) | a1) != 0);
        z0 = 0;
    } else {
        z1 = (a0 | a1) != 0;
        z0 = 0;
    }
    *z0Ptr = z0;
    *z1Ptr = z1;
}

// Shifts a0:a1 (with the extra word a2 below it) right; the bits shifted out of a1 land in the top
// of z2, and everything lost below z2 is jammed into z2's bit 0.
inline void shift128ExtraRightJamming(bits64 a0, bits64 a1, bits64 a2, int16 count, bits64* z0Ptr,
                                      bits64* z1Ptr, bits64* z2Ptr)
{
    bits64 z0, z1, z2;
    if (count == 0) {
        z0 = a0;
        z1 = a1;
        z2 = a2;
    } else if (count < 64) {
        z2 = (a1 << (64 - count)) | (a2 != 0);
        z1 = (a0 << (64 - count)) | (a1 >> count);
        z0 = a0 >> count;
    } else if (count == 64) {
        z2 = a1 | (a2 != 0);
        z1 = a0;
        z0 = 0;
    } else if (count < 128) {
        int8 c = count & 63;
        z2 = (a0 << (64 - c)) | ((a1 | a2) != 0);
        z1 = a0 >> c;
        z0 = 0;
    } else {
        z2 = count == 128 ? a0 | ((a1 | a2) != 0) : ((a0 | a1 | a2) != 0);
        z1 = 0;
        z0 = 0;
    }
    *z0Ptr = z0;
    *z1Ptr = z1;
    *z2Ptr = z2;
}

// Left shifts by 0 to 63 bits; bits shifted out of the top are lost.
inline void shortShift128Left(bits64 a0, bits64 a1, int16 count, bits64* z0Ptr, bits64* z1Ptr)
{
    *z1Ptr = a1 << count;
    *z0Ptr = count == 0 ? a0 : (a0 << count) | (a1 >> (64 - count));
}

inline void shortShift192Left(bits64 a0, bits64 a1, bits64 a2, int16 count, bits64* z0Ptr,
                              bits64* z1Ptr, bits64* z2Ptr)
{
    *z2Ptr = a2 << count;
    if (count == 0) {
        *z1Ptr = a1;
        *z0Ptr = a0;
    } else {
        *z1Ptr = (a1 << count) | (a2 >> (64 - count));
        *z0Ptr = (a0 << count) | (a1 >> (64 - count));
    }
}

// Sums and differences modulo 2^128 and 2^192.
inline void add128(bits64 a0, bits64 a1, bits64 b0, bits64 b1, bits64* z0Ptr, bits64* z1Ptr)
{
    bits64 z1 = a1 + b1;
    *z1Ptr = z1;
    *z0Ptr = a0 + b0 + (z1 < a1);
}

inline void sub128(bits64 a0, bits64 a1, bits64 b0, bits64 b1, bits64* z0Ptr, bits64* z1Ptr)
{
    *z1Ptr = a1 - b1;
    *z0Ptr = a0 - b0 - (a1 < b1);
}

inline void add192(bits64 a0, bits64 a1, bits64 a2, bits64 b0, bits64 b1, bits64 b2, bits64* z0Ptr,
                   bits64* z1Ptr, bits64* z2Ptr)
{
    bits64 z2 = a2 + b2;
    bits64 carry2 = z2 < a2;
    bits64 z1 = a1 + b1;
    bits64 carry1 = z1 < a1;
    z1 += carry2;
    carry1 += z1 < carry2;
    *z2Ptr = z2;
    *z1Ptr = z1;
    *z0Ptr = a0 + b0 + carry1;
}

inline void sub192(bits64 a0, bits64 a1, bits64 a2, bits64 b0, bits64 b1, bits64 b2, bits64* z0Ptr,
                   bits64* z1Ptr, bits64* z2Ptr)
{
    bits64 z2 = a2 - b2;
    bits64 borrow2 = a2 < b2;
    bits64 z1 = a1 - b1;
    bits64 borrow1 = a1 < b1;
    borrow1 += z1 < borrow2;
    z1 -= borrow2;
    *z2Ptr = z2;
    *z1Ptr = z1;
    *z0Ptr = a0 - b0 - borrow1;
}

// Full products.
inline void mul64To128(bits64 a, bits64 b, bits64* z0Ptr, bits64* z1Ptr)
{
    bits128 z = (bits128)a * b;
    *z0Ptr = (bits64)(z >> 64);
    *z1Ptr = (bits64)z;
}

inline void mul128By64To192(bits64 a0, bits64 a1, bits64 b, bits64* z0Ptr, bits64* z1Ptr, bits64* z2Ptr)
{
    bits128 low = (bits128)a1 * b;
    bits128 high = (bits128)a0 * b + (bits64)(low >> 64);
    *z2Ptr = (bits64)low;
    *z1Ptr = (bits64)high;
    *z0Ptr = (bits64)(high >> 64);
}

inline void mul128To256(bits64 a0, bits64 a1, bits64 b0, bits64 b1, bits64* z0Ptr, bits64* z1Ptr,
                        bits64* z2Ptr, bits64* z3Ptr)
{
    bits64 p0, p1, p2;          // a * b1
    bits64 q0, q1, q2;          // a * b0, one word higher
    mul128By64To192(a0, a1, b1, &p0, &p1, &p2);
    mul128By64To192(a0, a1, b0, &q0, &q1, &q2);
    *z3Ptr = p2;
    add192(q0, q1, q2, 0, p0, p1, z0Ptr, z1Ptr, z2Ptr);
}

inline flag lt128(bits64 a0, bits64 a1, bits64 b0, bits64 b1)
{
    return a0 < b0 || (a0 == b0 && a1 < b1);
}
