#include "irConstructor/Sx86/CpuidAnswers.h"

namespace {

// Four vendor characters per register, lowest byte first, in the order EBX, EDX, ECX.
constexpr uint32_t vendorWord(const char* text)
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr char kVendor[13] = "heliart\0\0\0\0";

// FPU VME DE PSE TSC MSR PAE MCE CX8 MTRR PGE MCA CMOV PAT PSE36 MMX.
constexpr uint32_t kFeatures = 0x83F1FF;

const CpuidAnswer kLeafZero = {1, vendorWord(kVendor), vendorWord(kVendor + 8),
                               vendorWord(kVendor + 4)};
const CpuidAnswer kOtherLeaves = {0x601, 0, 0, kFeatures};

} // namespace

CpuidAnswer cpuidAnswerFor(uint32_t leaf)
{
    return leaf == 0 ? kLeafZero : kOtherLeaves;
}
