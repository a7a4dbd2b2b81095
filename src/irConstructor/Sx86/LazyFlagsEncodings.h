// The header of a recorded flag-setting operation and the 32-entry table of headers that the
// lazy-flags word indexes with its 5-bit encoding field (bits 38-42).
#ifndef HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGSENCODINGS_H
#define HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGSENCODINGS_H

#include "irConstructor/Sx86/X86DecodeIds.h"

#include <cstdint>

// Kinds of flag-setting operation. Size-less kinds are 32 + the header's operation.
enum LazyFlagsOperation : uint8_t {
    LF_SUB = 0,
    LF_ADD = 1,
    LF_AND = 2,
    LF_OR = 3,
    LF_XOR = 4,
    LF_ADC = 5,
    LF_SBB = 6,
    LF_INC = 7,
    LF_DEC = 8,
    LF_SHL = 9,
    LF_SHLD = 10,
    LF_SHR = 11,
    LF_SHRD = 12,
    LF_SAR = 13,
    LF_ROL = 14,
    LF_RCL = 15,
    LF_ROR = 16,
    LF_RCR = 17,
    LF_MUL = 18,
    LF_IMUL = 19,
    LF_BTS = 20,
    LF_SHL1 = 21,
    LF_BSC = 22,
    LF_NEG = 23,
    LF_RECTIFIED = 32,
    LF_CLR = 33,
    LF_SAHF = 35,
    LF_AAA = 36,
    LF_AAS = 37,
    LF_AAD = 38,
    LF_AAM = 39,
    LF_DAA = 40,
    LF_DAS = 41,
    LF_CLC = 42,
    LF_CMC = 43,
    LF_STC = 44,
    LF_FCOMI = 45,
    LF_ARPL = 47,
    LF_KIND_COUNT = 48
};

// A 32-bit header word: bits 27-31 the operation, bits 25-26 the size code (0 8-bit, 1 16-bit,
// 2 32-bit, 3 no size), bits 0-24 zero. word >> 25 is the 7-bit header.
struct FlagSettingOperationSize {
    uint32_t word;

    static constexpr unsigned kOperationShift = 27;
    static constexpr unsigned kSizeCodeShift = 25;
    static constexpr uint32_t kNoSize = 3;

    static constexpr FlagSettingOperationSize make(unsigned operation, unsigned sizeCode)
    {
        return FlagSettingOperationSize{(uint32_t(operation) << kOperationShift) |
                                        (uint32_t(sizeCode) << kSizeCodeShift)};
    }
    constexpr unsigned operation() const { return word >> kOperationShift; }
    constexpr unsigned sizeCode() const { return (word >> kSizeCodeShift) & 3; }
    constexpr unsigned header() const { return word >> kSizeCodeShift; }
    // Size-less headers stand for kind 32 + operation.
    constexpr unsigned kind() const
    {
        return sizeCode() == kNoSize ? 32 + operation() : operation();
    }
};

// Size code 0-2 to 8, 16, 32 bits; a size-less header is a fatal error.
X86SizeType getSizeTypeFromHeader(const FlagSettingOperationSize& header);
// 8, 16, 32 bits to size code 0-2; any other size is a fatal error.
int getHeaderFromSizeType(const X86SizeType& size);

constexpr unsigned kLazyEncodingCount = 32;
constexpr unsigned kLazyHeaderCount = 128;

extern const FlagSettingOperationSize lazyHeaderEncodings[kLazyEncodingCount];
// Entry h: the encoding whose header is h, 0 where none has it. Filled before main.
extern uint8_t lazyEncodingByHeader[kLazyHeaderCount];
// Published once the table is filled; writers of the lazy-flags word look encodings up here.
extern const uint8_t* lazyEncodingByHeaderTable;
void buildLazyEncodingByHeader();

// The encoding of an operation and size code, 0 (rectified) when it cannot be recorded lazily.
inline unsigned lazyEncodingOf(unsigned operation, unsigned sizeCode)
{
    return lazyEncodingByHeaderTable[(operation << 2 | sizeCode) & (kLazyHeaderCount - 1)];
}

#endif
