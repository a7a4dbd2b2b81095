// The selector substitutes answer from the descriptor images: every descriptor is a user one of
// privilege level 3, so neither the privilege level nor the selector's RPL is checked.
#include "irConstructor/Sx86/X86SegmentSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr uint32_t kGlobalEntries = 32;
constexpr uint32_t kLocalEntries = 8192;
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kFlagsOffset = 12;
constexpr uint32_t kLocalTableBit = 4;

// user_desc flags word bits.
constexpr uint32_t kSegment32Bit = 1u << 0;
constexpr uint32_t kContentsShift = 1;
constexpr uint32_t kContentsMask = 3u << kContentsShift;
constexpr uint32_t kContentsCode = 2u << kContentsShift;
constexpr uint32_t kReadExecOnly = 1u << 3;
constexpr uint32_t kLimitInPages = 1u << 4;
constexpr uint32_t kNotPresent = 1u << 5;
constexpr uint32_t kUseable = 1u << 6;

// Access rights: S and DPL 3 always; the accessed bit (8) never.
constexpr uint32_t kUserDescriptor = 0x7000;
constexpr uint32_t kRightsContentsShift = 10;
constexpr uint32_t kRightsWritableOrReadable = 1u << 9;
constexpr uint32_t kRightsPresent = 1u << 15;
constexpr uint32_t kRightsAvailable = 1u << 20;
constexpr uint32_t kRightsDefaultSize = 1u << 22;
constexpr uint32_t kRightsGranularity = 1u << 23;

void setZeroFlag(ThreadContext* thread, bool value) { X86DataManagement::setRegister(thread, REG_ZF, value ? 1 : 0); }

uint32_t accessRights(uint32_t flags, uint32_t operandSize)
{
    uint32_t rights = kUserDescriptor | ((flags & kContentsMask) >> kContentsShift) << kRightsContentsShift;
    if (!(flags & kReadExecOnly))
        rights |= kRightsWritableOrReadable;
    if (!(flags & kNotPresent))
        rights |= kRightsPresent;
    if (operandSize != 16) {
        if (flags & kSegment32Bit)
            rights |= kRightsDefaultSize;
        if (flags & kLimitInPages)
            rights |= kRightsGranularity;
        if (flags & kUseable)
            rights |= kRightsAvailable;
    }
    return rights;
}

} // namespace

uint32_t lookupDescriptorFlags(ThreadContext* thread, uint32_t selector)
{
    selector &= 0xFFFF;
    const bool local = (selector & kLocalTableBit) != 0;
    const uint32_t index = selector >> 3;
    if (index >= (local ? kLocalEntries : kGlobalEntries)) {
        setZeroFlag(thread, false);
        return 0;
    }
    const uint64_t table = loadRegisterSlotPair(thread->registerBlock, local ? REG_LDTR : REG_GDTR);
    if (table == 0)
        return 0; // a thread without images has no descriptors
    const uint8_t* field = reinterpret_cast<const uint8_t*>(uintptr_t(table)) + index * kEntryBytes + kFlagsOffset;
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

void subst_LAR(ThreadContext* thread, BasicBlock* block)
{
    const uint32_t flags = lookupDescriptorFlags(thread, X86DataManagement::getRegister(thread, block, REG_TEMP2, 0));
    if (flags == 0) {
        setZeroFlag(thread, false);
        return;
    }
    const uint32_t size = X86DataManagement::getRegister(thread, block, REG_TEMP3, 0);
    const RegisterID destination = RegisterID(X86DataManagement::getRegister(thread, block, REG_TEMP1, 0));
    X86DataManagement::setRegister(thread, destination, accessRights(flags, size));
    setZeroFlag(thread, true);
}

// Execute-only code is the one descriptor VERR refuses.
void subst_VERR(ThreadContext* thread, BasicBlock* block)
{
    const uint32_t flags = lookupDescriptorFlags(thread, X86DataManagement::getRegister(thread, block, REG_TEMP1, 0));
    const bool executeOnly = (flags & kContentsCode) && (flags & kReadExecOnly);
    setZeroFlag(thread, flags != 0 && !executeOnly);
}

// Only writable data passes VERW.
void subst_VERW(ThreadContext* thread, BasicBlock* block)
{
    const uint32_t flags = lookupDescriptorFlags(thread, X86DataManagement::getRegister(thread, block, REG_TEMP1, 0));
    setZeroFlag(thread, flags != 0 && !(flags & kContentsCode) && !(flags & kReadExecOnly));
}
