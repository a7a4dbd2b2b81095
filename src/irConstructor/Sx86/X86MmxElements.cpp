// The MMX element operations, the table of packed operations and the driver that applies a
// row to every element. Elements are numbered from the least significant.
#include "irConstructor/Sx86/X86MmxElements.h"

#include "irConstructor/Sx86/X86LaneKernels.h"

// Computes packed MMX results one element at a time in plain integer code. mmxPackedOperation
// finds an instruction's row by id; combineMmxElements then calls the row's element function for
// each element, passing both whole operands, and masks and places what comes back. Element
// functions may therefore return stray upper bits, such as a carry or a sign extension. The mode
// in a row is read differently by each function: a clamping range for add, subtract and pack, a
// half for interleave and multiply, a direction for logicalShift. The tables are constant, and
// their order and widths must agree with the functions that read them.
const MmxSaturationBound mmxSaturationBounds[4] = {
    {-128, 127},
    {-32768, 32767},
    {0, 255},
    {0, 65535},
};

namespace {

// Width 64 has its own branch because shifting a 64-bit one by 64 is undefined. Width 8 gives
// 0x100 - 1 = 0xFF.
template <unsigned Width> constexpr uint64_t elementMask()
{
    if constexpr (Width == 64)
        return ~uint64_t(0);
    else
        return (uint64_t(1) << Width) - 1;
}

// The element is moved down to bit 0 and zero-extended. e must stay below 64 / Width, or the shift
// count reaches 64; element 2 of width 16 is shifted down by 32.
template <unsigned Width> uint64_t element(uint64_t value, unsigned e)
{
    if constexpr (Width == 64)
        return value;
    else
        return (value >> (Width * e)) & elementMask<Width>();
}

template <unsigned Width> int64_t signedElement(uint64_t value, unsigned e)
{
    // Flipping the sign bit and then subtracting its weight sign-extends without a branch. For
    // width 8, 0xFF becomes 0x7F, less 0x80 is -1; 0x7F becomes 0xFF, less 0x80 is 127 again.
    const uint64_t sign = uint64_t(1) << (Width - 1);
    return int64_t((element<Width>(value, e) ^ sign) - sign);
}

// Modes 0 and 1 are the signed forms: both elements are read signed.
template <unsigned Width> int64_t operand(uint64_t value, unsigned e, unsigned mode)
{
    // Wrapping operations take the unsigned reading, which is harmless: the low bits of a sum or
    // difference are the same for either reading.
    return mode < 2 ? signedElement<Width>(value, e) : int64_t(element<Width>(value, e));
}

// Expects the exact result, before any truncation to the element width. In mode 0 a sum of 200
// becomes 127; in mode 2 a difference of -10 becomes 0.
uint64_t saturate(int64_t exact, unsigned mode)
{
    // This test must come before the table is indexed, since the table has entries only for modes
    // 0 to 3.
    if (mode >= kMmxWrap)
        return uint64_t(exact);
    const MmxSaturationBound& bound = mmxSaturationBounds[mode];
    // A negative bound is returned sign-extended, so -128 has all its upper bits set; the driver's
    // mask cuts it to 0x80.
    if (exact < bound.lower)
        return uint64_t(int64_t(bound.lower));
    if (exact > bound.upper)
        return uint64_t(int64_t(bound.upper));
    return uint64_t(exact);
}

// The count of a packed shift is the whole source: any count of Width or more, in either
// doubleword, shifts every bit out.
template <unsigned Width> bool shiftsEverythingOut(uint64_t count)
{
    // The upper doubleword needs its own test because the cast drops it: a count of 0x100000000
    // has a zero low half and would otherwise shift nothing.
    return (count >> 32) != 0 || uint32_t(count) > Width - 1;
}

} // namespace

namespace mmxElements {

template <unsigned Width> uint64_t add(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    // Elements are at most 32 bits wide here, so the 64-bit sum is exact. Bytes 0xF0 and 0x20 give
    // 0x110, which mode 2 clamps to 255 and wrapping leaves for the driver to cut to 0x10.
    return saturate(operand<Width>(a, e, mode) + operand<Width>(b, e, mode), mode);
}

template <unsigned Width> uint64_t subtract(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    // The subtraction is signed even for unsigned elements, so a borrow shows as a negative
    // number: 5 - 7 is -2, which is 0 in mode 2 and 0xFE when a byte wraps.
    return saturate(operand<Width>(a, e, mode) - operand<Width>(b, e, mode), mode);
}

// PACKUSWB too reads its words signed: a negative word packs to 0.
template <unsigned Width> uint64_t pack(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    // The low half of the result comes from a and the high half from b. For Width 8 kHalf is 4, so
    // result byte 5 is word 1 of b.
    constexpr unsigned kHalf = 64 / Width / 2;
    const int64_t source = e < kHalf ? signedElement<2 * Width>(a, e) : signedElement<2 * Width>(b, e - kHalf);
    return saturate(source, mode);
}

// The destination's element comes first in each pair.
template <unsigned Width> uint64_t interleave(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    // The high form starts halfway up both operands. For bytes base is 4, so result byte 5, being
    // odd, is byte 4 + 2 = 6 of b.
    const unsigned base = mode == 1 ? 64 / Width / 2 : 0;
    return (e & 1) ? element<Width>(b, base + e / 2) : element<Width>(a, base + e / 2);
}

template <unsigned Width> uint64_t equal(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    // A true comparison fills the element with ones and a false one with zeros, so the result can
    // serve as a mask for the bitwise operations.
    return element<Width>(a, e) == element<Width>(b, e) ? elementMask<Width>() : 0;
}

template <unsigned Width> uint64_t greater(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    // The comparison is signed: byte 0x80 is -128 and so is not greater than 0x7F.
    return signedElement<Width>(a, e) > signedElement<Width>(b, e) ? elementMask<Width>() : 0;
}

template <unsigned Width> uint64_t logicalShift(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    // This must precede the shift: a count of 64 or more would be undefined on a 64-bit value, and
    // the cast below discards the upper doubleword of the count.
    if (shiftsEverythingOut<Width>(b))
        return 0;
    const unsigned count = unsigned(b);
    const uint64_t value = element<Width>(a, e);
    // A left shift may push bits above the element, which the driver masks off: word 0x8001
    // shifted by 1 is 0x10002 and ends as 0x0002. A right shift brings in zeros because the
    // element was zero-extended.
    return mode == 0 ? value << count : value >> count;
}

template <unsigned Width> uint64_t arithmeticShift(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    // An oversized count becomes Width - 1, which leaves only copies of the sign: word 0x8000
    // shifted by 20 uses 15 and gives 0xFFFF, while a positive word gives 0.
    const unsigned count = shiftsEverythingOut<Width>(b) ? Width - 1 : unsigned(b);
    return uint64_t(signedElement<Width>(a, e) >> count);
}

uint64_t multiply(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    return uint64_t(int64_t(multiplyLane(a, b, e, mode == 1)));
}

uint64_t multiplyAddPair(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    // The row's width is 32, so e is 0 or 1 and selects a pair of source words rather than a
    // single word.
    return uint64_t(int64_t(multiplyAddLanePair(a, b, e)));
}

// The header only declares these templates, so each width used elsewhere must be instantiated here
// or the link fails. The list matches the widths in the table below; a row with a new width needs
// a new line.
template uint64_t add<8>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t add<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t add<32>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t subtract<8>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t subtract<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t subtract<32>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t pack<8>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t pack<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t interleave<8>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t interleave<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t interleave<32>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t equal<8>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t equal<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t equal<32>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t greater<8>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t greater<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t greater<32>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t logicalShift<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t logicalShift<32>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t logicalShift<64>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t arithmeticShift<16>(uint64_t, uint64_t, unsigned, unsigned);
template uint64_t arithmeticShift<32>(uint64_t, uint64_t, unsigned, unsigned);

} // namespace mmxElements

namespace {
constexpr uint8_t kLow = 0, kHigh = 1;
constexpr uint8_t kLeft = 0, kRight = 1;
// These values index mmxSaturationBounds, and operand reads any value below 2 as signed, so
// neither their order nor the bounds can change alone.
constexpr uint8_t kSignedBytes = 0, kSignedWords = 1, kUnsignedBytes = 2, kUnsignedWords = 3;
constexpr uint8_t kWrap = kMmxWrap;
} // namespace

using namespace mmxElements;

// Rows are found by id, so their order is free. The width column is that of the result's elements
// and must equal the function's template argument, because the driver derives the element count,
// mask and position from it.
const MmxPackedOperation kMmxPackedOperations[40] = {
    {155, 8, interleave<8>, kLow},   // PUNPCKLBW
    {157, 16, interleave<16>, kLow}, // PUNPCKLWD
    {156, 32, interleave<32>, kLow}, // PUNPCKLDQ
    {152, 8, interleave<8>, kHigh},  // PUNPCKHBW
    {154, 16, interleave<16>, kHigh}, // PUNPCKHWD
    {153, 32, interleave<32>, kHigh}, // PUNPCKHDQ
    {116, 8, pack<8>, kSignedBytes},  // PACKSSWB
    {115, 16, pack<16>, kSignedWords}, // PACKSSDW
    {117, 8, pack<8>, kUnsignedBytes}, // PACKUSWB
    {130, 8, greater<8>, 0},          // PCMPGTB
    {132, 16, greater<16>, 0},        // PCMPGTW
    {131, 32, greater<32>, 0},        // PCMPGTD
    {127, 8, equal<8>, 0},            // PCMPEQB
    {129, 16, equal<16>, 0},          // PCMPEQW
    {128, 32, equal<32>, 0},          // PCMPEQD
    {118, 8, add<8>, kWrap},          // PADDB
    {124, 16, add<16>, kWrap},        // PADDW
    {119, 32, add<32>, kWrap},        // PADDD
    {120, 8, add<8>, kSignedBytes},   // PADDSB
    {121, 16, add<16>, kSignedWords}, // PADDSW
    {122, 8, add<8>, kUnsignedBytes}, // PADDUSB
    {123, 16, add<16>, kUnsignedWords}, // PADDUSW
    {145, 8, subtract<8>, kWrap},     // PSUBB
    {151, 16, subtract<16>, kWrap},   // PSUBW
    {146, 32, subtract<32>, kWrap},   // PSUBD
    {147, 8, subtract<8>, kSignedBytes}, // PSUBSB
    {148, 16, subtract<16>, kSignedWords}, // PSUBSW
    {149, 8, subtract<8>, kUnsignedBytes}, // PSUBUSB
    {150, 16, subtract<16>, kUnsignedWords}, // PSUBUSW
    {135, 16, multiply, kLow},        // PMULLW
    {134, 16, multiply, kHigh},       // PMULHW
    {133, 32, multiplyAddPair, 0},    // PMADDWD
    {144, 16, logicalShift<16>, kRight}, // PSRLW
    {142, 32, logicalShift<32>, kRight}, // PSRLD
    {143, 64, logicalShift<64>, kRight}, // PSRLQ
    {141, 16, arithmeticShift<16>, kRight}, // PSRAW
    {140, 32, arithmeticShift<32>, kRight}, // PSRAD
    {139, 16, logicalShift<16>, kLeft}, // PSLLW
    {137, 32, logicalShift<32>, kLeft}, // PSLLD
    {138, 64, logicalShift<64>, kLeft}, // PSLLQ
};

// The pointer refers to the constant table, so the caller must not free it.
const MmxPackedOperation* mmxPackedOperation(unsigned id)
{
    for (const MmxPackedOperation& row : kMmxPackedOperations)
        if (row.id == id)
            return &row;
    return nullptr;
}

uint64_t combineMmxElements(const MmxPackedOperation& row, uint64_t a, uint64_t b)
{
    const unsigned width = row.width;
    // Width 64 is again kept apart from a shift by 64.
    const uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    uint64_t result = 0;
    // Masking before the OR keeps elements independent. Adding 0x01FF and 0x0101 as bytes gives
    // 0x100 for element 0, cut to 0x00, and 2 for element 1, so the result is 0x0200 with no carry
    // between them.
    for (unsigned e = 0; e < 64 / width; ++e)
        result |= (row.operation(a, b, e, row.mode) & mask) << (width * e % 64);
    return result;
}
