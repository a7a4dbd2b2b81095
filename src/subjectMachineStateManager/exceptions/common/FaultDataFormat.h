// The words and field widths of the fault data written behind a block's code.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTDATAFORMAT_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTDATAFORMAT_H

#include <stdint.h>

namespace faultData {

constexpr uint32_t kEndOfCode = 0xFCFFFFFC;
constexpr uint32_t kPlainRegionMarker = 0xDEADBEEF;
constexpr uint32_t kGroupRegionMarker = 0xCAFEBABE;
constexpr uint32_t kLazyGroupsMarker = 0xFEFFFFFE;
constexpr uint32_t kNoLazyGroupsMarker = 0xFDFFFFFD;
constexpr uint32_t kTerminator = 0xFFFFFFFF;

constexpr uint32_t kRegionMemberEntryBytes = 64;

// The largest code region of the code store, and so the longest a block's code can be: the
// search for a block's end word gives up after this many bytes.
constexpr uint64_t kMaxBlockCodeBytes = 0x200000;

// A lazy-definition entry's kind byte; 6 closes a record's group.
constexpr uint8_t kEndOfGroup = 6;

// Record header forms: total bytes, width of the T field (code delta with the changed flag in
// bit 0) and of the S field (subject delta), and where they start in the little-endian header.
struct HeaderForm {
    unsigned bytes;
    unsigned tShift;
    unsigned tBits;
    unsigned sBits;
};
constexpr HeaderForm kHeaderForms[] = {
    {1, 2, 4, 2},   // tag x & 3 = 0
    {2, 2, 8, 6},   // tag x & 3 = 1
    {3, 2, 12, 10}, // tag x & 3 = 2
    {5, 4, 19, 17}, // tag x & 15 = 11
};
constexpr uint8_t kLongHeaderByte = 15; // then T as 64 bits and S as 32 bits, big-endian
constexpr unsigned kLongHeaderBytes = 13;

// A changed flag with no bit numbers after it means that all 64 bits flip: a 6-bit count cannot
// say 64.
constexpr unsigned kAllBitsFlip = 0;

inline unsigned bitLength(uint64_t value)
{
    return value == 0 ? 0 : 64 - unsigned(__builtin_clzll(value));
}

} // namespace faultData

#endif
