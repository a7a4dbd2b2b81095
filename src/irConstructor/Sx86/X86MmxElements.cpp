// The MMX element operations and the driver that applies one to every element. Elements are
// numbered from the least significant; 64-bit values sit in a slot pair in the register file's
// byte order, read and written whole.
#include "irConstructor/Sx86/X86MmxElements.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

const MmxSaturationBound mmxSaturationBounds[4] = {
    {-128, 127},
    {-32768, 32767},
    {0, 255},
    {0, 65535},
};

namespace {

template <unsigned Width> constexpr uint64_t elementMask()
{
    if constexpr (Width == 64)
        return ~uint64_t(0);
    else
        return (uint64_t(1) << Width) - 1;
}

template <unsigned Width> uint64_t element(uint64_t value, unsigned e)
{
    if constexpr (Width == 64)
        return value;
    else
        return (value >> (Width * e)) & elementMask<Width>();
}

template <unsigned Width> int64_t signedElement(uint64_t value, unsigned e)
{
    const uint64_t sign = uint64_t(1) << (Width - 1);
    return int64_t((element<Width>(value, e) ^ sign) - sign);
}

// Modes 0 and 1 are the signed forms: both elements are read signed.
template <unsigned Width> int64_t operand(uint64_t value, unsigned e, unsigned mode)
{
    return mode < 2 ? signedElement<Width>(value, e) : int64_t(element<Width>(value, e));
}

uint64_t saturate(int64_t exact, unsigned mode)
{
    if (mode >= kMmxWrap)
        return uint64_t(exact);
    const MmxSaturationBound& bound = mmxSaturationBounds[mode];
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
    return (count >> 32) != 0 || uint32_t(count) > Width - 1;
}

} // namespace

template <unsigned Width>
RegisterID applyMmxElementOperation(ThreadContext* thread, BasicBlock* block,
                                    MmxElementOperation operation, unsigned mode)
{
    const uint64_t a = loadRegisterSlotPair(thread->registerBlock, REG_MMXTEMP1);
    const uint64_t b = loadRegisterSlotPair(thread->registerBlock, REG_MMXTEMP2);
    uint64_t result = 0;
    for (unsigned e = 0; e < 64 / Width; ++e)
        result |= (operation(a, b, e, mode) & elementMask<Width>()) << (Width * e % 64);
    const RegisterID destination = RegisterID(X86DataManagement::getRegister(thread, block, REG_TEMP5, 0));
    storeRegisterSlotPair(thread->registerBlock, destination, result);
    return destination;
}

namespace mmxElements {

template <unsigned Width> uint64_t add(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    return saturate(operand<Width>(a, e, mode) + operand<Width>(b, e, mode), mode);
}

template <unsigned Width> uint64_t subtract(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    return saturate(operand<Width>(a, e, mode) - operand<Width>(b, e, mode), mode);
}

// PACKUSWB too reads its words signed: a negative word packs to 0.
template <unsigned Width> uint64_t pack(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    constexpr unsigned kHalf = 64 / Width / 2;
    const int64_t source = e < kHalf ? signedElement<2 * Width>(a, e) : signedElement<2 * Width>(b, e - kHalf);
    return saturate(source, mode);
}

// The destination's element comes first in each pair.
template <unsigned Width> uint64_t interleave(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    const unsigned base = mode == 1 ? 64 / Width / 2 : 0;
    return (e & 1) ? element<Width>(b, base + e / 2) : element<Width>(a, base + e / 2);
}

template <unsigned Width> uint64_t equal(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    return element<Width>(a, e) == element<Width>(b, e) ? elementMask<Width>() : 0;
}

template <unsigned Width> uint64_t greater(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    return signedElement<Width>(a, e) > signedElement<Width>(b, e) ? elementMask<Width>() : 0;
}

template <unsigned Width> uint64_t logicalShift(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    if (shiftsEverythingOut<Width>(b))
        return 0;
    const unsigned count = unsigned(b);
    const uint64_t value = element<Width>(a, e);
    return mode == 0 ? value << count : value >> count;
}

template <unsigned Width> uint64_t arithmeticShift(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    const unsigned count = shiftsEverythingOut<Width>(b) ? Width - 1 : unsigned(b);
    return uint64_t(signedElement<Width>(a, e) >> count);
}

uint64_t multiply(uint64_t a, uint64_t b, unsigned e, unsigned mode)
{
    return uint64_t(int64_t(multiplyLane(a, b, e, mode == 1)));
}

uint64_t multiplyAddPair(uint64_t a, uint64_t b, unsigned e, unsigned)
{
    return uint64_t(int64_t(multiplyAddLanePair(a, b, e)));
}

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

template RegisterID applyMmxElementOperation<8>(ThreadContext*, BasicBlock*, MmxElementOperation, unsigned);
template RegisterID applyMmxElementOperation<16>(ThreadContext*, BasicBlock*, MmxElementOperation, unsigned);
template RegisterID applyMmxElementOperation<32>(ThreadContext*, BasicBlock*, MmxElementOperation, unsigned);
template RegisterID applyMmxElementOperation<64>(ThreadContext*, BasicBlock*, MmxElementOperation, unsigned);
