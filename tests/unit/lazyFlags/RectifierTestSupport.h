// A thread with a register file for rectifier tests, in host order or byte-reversed slots.
#ifndef HELIART_TESTS_LAZYFLAGS_RECTIFIERTESTSUPPORT_H
#define HELIART_TESTS_LAZYFLAGS_RECTIFIERTESTSUPPORT_H

#include "irConstructor/Sx86/LazyFlagsRectifier.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <cstdint>

// EFLAGS bit positions, the form the native rows use.
constexpr uint32_t kCF = 1u << 0, kPF = 1u << 2, kAF = 1u << 4, kZF = 1u << 6, kSF = 1u << 7,
                   kOF = 1u << 11;

struct FlagSlot {
    RegisterID slot;
    uint32_t bit;
};
constexpr FlagSlot kFlagSlots[] = {{REG_OF, kOF}, {REG_SF, kSF}, {REG_ZF, kZF},
                                   {REG_AF, kAF}, {REG_PF, kPF}, {REG_CF, kCF}};

class RectifierThread {
public:
    explicit RectifierThread(uint32_t mode) : savedMode_(swapMode)
    {
        thread.allocateRegisterBlock();
        swapMode = mode;
    }
    ~RectifierThread() { swapMode = savedMode_; }

    void set(RegisterID r, uint32_t v) { X86DataManagement::setRegister(&thread, r, v); }
    uint32_t get(RegisterID r)
    {
        uint64_t none = 0;
        return X86DataManagement::getRegisterFromFlagsWord(&thread, &none, false, r, 0);
    }
    void setFlags(uint32_t eflags)
    {
        for (const FlagSlot& f : kFlagSlots)
            set(f.slot, (eflags & f.bit) ? 1 : 0);
    }
    // The slots as an EFLAGS image; a slot holding anything but 0 or 1 shows as 0x8000.
    uint32_t flags()
    {
        uint32_t image = 0;
        for (const FlagSlot& f : kFlagSlots) {
            uint32_t v = get(f.slot);
            image |= v == 1 ? f.bit : v == 0 ? 0 : 0x8000;
        }
        return image;
    }
    void rectify(uint64_t* word)
    {
        LazyFlagsRectifier rectifier;
        rectifier.rectify(&thread, word);
    }

    ThreadContext thread{false};

private:
    uint32_t savedMode_;
};

// A word recording `encoding` with the given operand sources and pending INC/DEC.
inline uint64_t recordWord(unsigned encoding, unsigned source1, unsigned source2,
                           unsigned incDec = 0)
{
    return (uint64_t(encoding) << 38) | (uint64_t(incDec) << 36) | (uint64_t(source1) << 21) |
           (uint64_t(source2) << 18);
}

#endif
