// The interpreter's memory accessors: page-crossing accesses split in halves, each half checked
// against the subject page tables, bytes moved in host (big-endian) order, barriers after the
// shared window.
#include "targetInterpreter/PPCTargetInterpreter.h"

#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <string.h>

namespace {

constexpr uint32_t kSharedWindowsMode = 3;
constexpr uint32_t kLastWindow = 126;
constexpr uint32_t kUnmappedStop = 2;
constexpr uint32_t kForbiddenStop = 3;
constexpr uint32_t kPageSize = 4096;

using Mapper = MultiRangePosixMemoryMapper;

// Whether an access of `size` bytes crosses a 4 KB boundary (and so is done in halves).
bool crossesPage(uint64_t address, uint32_t size)
{
    const uint32_t end = uint32_t((address + size) % kPageSize);
    return end >= 1 && end <= size - 1;
}

} // namespace

void PPCTargetInterpreter::guardSubjectPage(uint64_t address, bool write)
{
    // Outside mode 3 subject memory is window 0 only. The interpreter runs inside a signal
    // handler with every signal blocked: touching a page the subject may not touch would fault
    // there and the kernel would end the process, so such an access stops the step instead.
    if ((address >> 32) != 0)
        return;
    const SubjectAddress subject = SubjectAddress(address);
    if (Mapper::getPageRange(subject) == Mapper::kUnmappedRange)
        stop(kUnmappedStop);
    const uint32_t needed = write ? Mapper::kProtectionWrite : Mapper::kProtectionRead;
    if ((Mapper::getPageProtection(subject) & needed) == 0)
        stop(kForbiddenStop);
}

void PPCTargetInterpreter::guardBacking(uint64_t at)
{
    // A subject page the tables allow may still have no file behind it (a file mapping cut
    // short after it was made): touching it raises SIGBUS, which kills a process whose signals
    // are all blocked. The step stops before the instruction, whose own run then meets the
    // fault where it becomes the subject's.
    if ((at >> 32) <= kLastWindow && !isHostWordReadable(reinterpret_cast<const void*>(at)))
        stop(kForbiddenStop);
}

uint64_t PPCTargetInterpreter::checkedAddress(uint64_t address, bool write,
                                              uint32_t indexRegister, bool* barrier)
{
    *barrier = false;
    if (memoryConsistencyMode != kSharedWindowsMode) {
        // An uncropped sum past either end of window 0 is the x86 access at the wrapped address.
        uint32_t wrapped = 0;
        if ((address >> 32) != 0 && WrapGuard::wrappedAddress(address, &wrapped))
            address = wrapped;
        guardSubjectPage(address, write);
        return address;
    }
    if (targetAccessCheck == nullptr || (address >> 32) > kLastWindow)
        return address;
    // The check keeps which window each index register reaches in the register's upper word;
    // it reads and may re-point the register itself.
    if (indexRegister != 0)
        access_.rangeWords[indexRegister] = gpr(indexRegister);
    uint8_t sharedCopy = 0;
    const uint64_t use = targetAccessCheck(&access_, write ? 1 : 0, address, &sharedCopy,
                                           indexRegister);
    if (indexRegister != 0)
        gpr(indexRegister) = access_.rangeWords[indexRegister];
    *barrier = sharedCopy != 0;
    return use;
}

uint64_t PPCTargetInterpreter::readSplit(uint64_t address, uint32_t size, uint32_t indexRegister)
{
    if (size > 1 && crossesPage(address, size)) {
        // The half at the lower address holds the more significant bytes.
        const uint32_t half = size / 2;
        const uint64_t high = readSplit(address, half, indexRegister);
        const uint64_t low = readSplit(address + half, half, indexRegister);
        return (high << (8 * half)) | low;
    }
    bool barrier = false;
    const uint64_t at = checkedAddress(address, false, indexRegister, &barrier);
    guardBacking(at);
    uint64_t value = 0;
    switch (size) {
    case 1: value = *reinterpret_cast<const volatile uint8_t*>(at); break;
    case 2: value = *reinterpret_cast<const volatile uint16_t*>(at); break;
    case 4: value = *reinterpret_cast<const volatile uint32_t*>(at); break;
    default: value = *reinterpret_cast<const volatile uint64_t*>(at); break;
    }
    if (barrier)
        __asm__ __volatile__("isync" ::: "memory");
    return value;
}

void PPCTargetInterpreter::writeSplit(uint64_t address, uint32_t size, uint32_t indexRegister,
                                      uint64_t value)
{
    if (size > 1 && crossesPage(address, size)) {
        const uint32_t half = size / 2;
        const uint64_t lowMask = (uint64_t(1) << (8 * half)) - 1;
        writeSplit(address, half, indexRegister, (value >> (8 * half)) & lowMask);
        writeSplit(address + half, half, indexRegister, value & lowMask);
        return;
    }
    bool barrier = false;
    const uint64_t at = checkedAddress(address, true, indexRegister, &barrier);
    guardBacking(at);
    switch (size) {
    case 1: *reinterpret_cast<volatile uint8_t*>(at) = uint8_t(value); break;
    case 2: *reinterpret_cast<volatile uint16_t*>(at) = uint16_t(value); break;
    case 4: *reinterpret_cast<volatile uint32_t*>(at) = uint32_t(value); break;
    default: *reinterpret_cast<volatile uint64_t*>(at) = value; break;
    }
    if (barrier)
        __asm__ __volatile__("lwsync" ::: "memory");
}

uint8_t PPCTargetInterpreter::readMemory8(uint64_t address, uint32_t indexRegister)
{
    return uint8_t(readSplit(address, 1, indexRegister));
}

uint64_t PPCTargetInterpreter::readMemory16(uint64_t address, uint32_t indexRegister)
{
    return readSplit(address, 2, indexRegister);
}

uint64_t PPCTargetInterpreter::readMemory16Signed(uint64_t address, uint32_t indexRegister)
{
    return uint64_t(int64_t(int16_t(readSplit(address, 2, indexRegister))));
}

uint64_t PPCTargetInterpreter::readMemory32(uint64_t address, uint32_t indexRegister)
{
    return readSplit(address, 4, indexRegister);
}

uint64_t PPCTargetInterpreter::readMemory32Signed(uint64_t address, uint32_t indexRegister)
{
    return uint64_t(int64_t(int32_t(readSplit(address, 4, indexRegister))));
}

uint64_t PPCTargetInterpreter::readMemory64(uint64_t address, uint32_t indexRegister)
{
    return readSplit(address, 8, indexRegister);
}

void PPCTargetInterpreter::writeMemory8(uint64_t address, uint32_t indexRegister, uint8_t value)
{
    writeSplit(address, 1, indexRegister, value);
}

void PPCTargetInterpreter::writeMemory16(uint64_t address, uint32_t indexRegister, uint64_t value)
{
    writeSplit(address, 2, indexRegister, value);
}

void PPCTargetInterpreter::writeMemory32(uint64_t address, uint32_t indexRegister, uint64_t value)
{
    writeSplit(address, 4, indexRegister, value);
}

void PPCTargetInterpreter::writeMemory64(uint64_t address, uint32_t indexRegister, uint64_t value)
{
    writeSplit(address, 8, indexRegister, value);
}
