// The x87 substitutes' fixture: a thread's register file in either byte order of the file
// (plain, and each 64-bit word little-endian while generated code runs little-endian), subject
// memory at a fixed place, and 80-bit values written and read independently of the
// substitutes' own accessors.
#ifndef HELIART_TESTS_UNIT_SUBSTITUTES_X87SUBSTITUTEFIXTURE_H
#define HELIART_TESTS_UNIT_SUBSTITUTES_X87SUBSTITUTEFIXTURE_H

#include "SubstituteHarness.h"

#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <sys/mman.h>

namespace x87test {

constexpr uint32_t kSubjectBase = 0x05E00000;
constexpr uint32_t kSubjectBytes = 0x10000;
constexpr uint32_t kOperand = kSubjectBase + 0x100;

struct X87Value {
    uint16_t se;
    uint64_t m;
    bool operator==(const X87Value& o) const { return se == o.se && m == o.m; }
};

inline std::ostream& operator<<(std::ostream& out, const X87Value& v)
{
    return out << std::hex << v.se << ":" << v.m << std::dec;
}

class X87SubstituteFixture : public SubstituteFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        SubstituteFixture::SetUp();
        void* want = reinterpret_cast<void*>(uint64_t(kSubjectBase));
        host_ = mmap(want, kSubjectBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(want, host_);
        MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(nullptr, kSubjectBase, kSubjectBytes,
                                                                 PROT_READ | PROT_WRITE, 0);
        savedSwap_ = swapMode;
        swapMode = GetParam();
        for (uint32_t id = 0; id < 8; ++id)
            X86DataManagement::setRegister(&thread_, RegisterID(id), 0);
        X86DataManagement::setFlagsWord(&thread_, kStateWord);
        set(REG_FPRM, 0);
        // No exception flag is left in the host's sticky bits from the harness's own arithmetic.
        x87flags::clearHostFlags();
    }
    void TearDown() override
    {
        swapMode = savedSwap_;
        if (host_ == reinterpret_cast<void*>(uint64_t(kSubjectBase)))
            munmap(host_, kSubjectBytes);
        SubstituteFixture::TearDown();
    }

    // Physical register p as the file keeps it in the current byte order, written and read here
    // independently of the substitutes' own accessors.
    void setPhysical(unsigned p, X87Value v)
    {
        uint8_t* at = reinterpret_cast<uint8_t*>(&thread_.registerBlock[REG_FP0 + 4 * p]);
        uint64_t words[2] = {v.m, uint64_t(v.se) << 48};
        for (unsigned w = 0; w < 2; ++w)
            for (unsigned i = 0; i < 8; ++i)
                at[8 * w + i] = uint8_t(words[w] >> (GetParam() == SWAP_MODE_BYTE_REVERSED ? 8 * i : 56 - 8 * i));
    }
    X87Value physical(unsigned p) const
    {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(&thread_.registerBlock[REG_FP0 + 4 * p]);
        uint64_t words[2] = {0, 0};
        for (unsigned w = 0; w < 2; ++w)
            for (unsigned i = 0; i < 8; ++i)
                words[w] |= uint64_t(at[8 * w + i]) << (GetParam() == SWAP_MODE_BYTE_REVERSED ? 8 * i : 56 - 8 * i);
        return X87Value{uint16_t(words[1] >> 48), words[0]};
    }

    static uint8_t* subject(uint32_t address) { return reinterpret_cast<uint8_t*>(uint64_t(address)); }
    static void putBytes(uint32_t address, std::initializer_list<uint8_t> bytes)
    {
        uint8_t* p = subject(address);
        for (uint8_t b : bytes)
            *p++ = b;
    }
    static std::vector<uint8_t> bytesAt(uint32_t address, size_t n)
    {
        return std::vector<uint8_t>(subject(address), subject(address) + n);
    }
    static void putExtended(uint32_t address, X87Value v)
    {
        for (int i = 0; i < 8; ++i)
            subject(address)[i] = uint8_t(v.m >> (8 * i));
        subject(address)[8] = uint8_t(v.se);
        subject(address)[9] = uint8_t(v.se >> 8);
    }
    static uint64_t little(uint32_t address, unsigned n)
    {
        uint64_t v = 0;
        for (int i = int(n) - 1; i >= 0; --i)
            v = v << 8 | subject(address)[i];
        return v;
    }

    // A slot as the substitutes read it, in either order of the file.
    uint32_t get(RegisterID id) { return X86DataManagement::getRegister(&thread_, nullptr, id, 0); }

    // temp3: the image layout (0 the 32-bit one) of FNSTENV and FNSAVE.
    void operands(unsigned top, uint32_t temp2 = kOperand)
    {
        set(REG_TEMP1, top);
        set(REG_TEMP2, temp2);
        set(REG_TEMP3, 0);
    }

    void* host_ = nullptr;
    uint32_t savedSwap_ = 1;
};

constexpr X87Value kOne{0x3FFF, 0x8000000000000000ull}, kOneAndHalf{0x3FFF, 0xC000000000000000ull},
    kMinusOne{0xBFFF, 0x8000000000000000ull}, kInf{0x7FFF, 0x8000000000000000ull},
    kMinusInf{0xFFFF, 0x8000000000000000ull}, kZero{0, 0}, kMinusZero{0x8000, 0},
    kIndefinite{0xFFFF, 0xC000000000000000ull}, kDenormal{0, 0x0000000000000001ull},
    kPseudoDenormal{0, 0x8000000000000000ull}, kUnnormal{0x4000, 0x4000000000000000ull},
    kPseudoNaN{0x7FFF, 0x4000000000000001ull}, kPseudoInfinity{0x7FFF, 0},
    kSignallingNaN{0x7FFF, 0xA000000000000000ull}, kQuietNaN{0x7FFF, 0xE000000000000000ull};

inline X87Value integer(int64_t n)
{
    if (n == 0)
        return kZero;
    const bool negative = n < 0;
    uint64_t m = negative ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    int e = 63;
    while (!(m >> 63)) {
        m <<= 1;
        --e;
    }
    return X87Value{uint16_t((negative ? 0x8000 : 0) | (0x3FFF + e)), m};
}

} // namespace x87test

#endif
