// The subject's frame stack at the crash: the faulting subject address, then the EBP chain of
// return addresses, each named by the ELF symbol below it where its region has a file.
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/SubjectCrashPoint.h"

#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

namespace {

constexpr int kDeepestFrame = 100;
constexpr uint32_t kFunctionSymbol = 2;  // STT_FUNC

// Subject words are little-endian in memory.
uint32_t littleEndian(uint32_t hostOrderWord)
{
    return __builtin_bswap32(hostOrderWord);
}

void symbolise(uint32_t address)
{
    const VMArea* area = RangeMemoryManager::findArea(address);
    if (area != nullptr && area->name != nullptr)
        CrashCatch::symboliseSubjectAddress(area->name, address);
}

// A register of the block, read safely; in swap mode 2 it is stored byte-reversed.
bool readRegister(ThreadContext* thread, RegisterID id, uint32_t* value)
{
    bool ok = false;
    const uint32_t word =
        CrashCatch::readWordSafely(&ok, uint64_t(uintptr_t(&thread->registerBlock[id])));
    *value = inSharedOrder(word);
    return ok;
}

} // namespace

void CrashCatch::symboliseSubjectAddress(const char* fileName, uint32_t address)
{
    const VMArea* area = RangeMemoryManager::findArea(address);
    const uint64_t base = area != nullptr ? area->effectiveStart() : address;
    crashPrintf(" [%s", fileName);
    ELFPeeker peeker;
    peeker.readFile(fileName, true, -1);
    const uint64_t firstLoad = peeker.isValid() ? peeker.getFirstLoadAddress() : 0;
    // A library lies elsewhere than its file's addresses: the symbol is looked up at the
    // address the file itself gives the instruction.
    const ElfSymbol* symbol =
        peeker.isValid()
            ? peeker.findNearestSymbolBelow(address - base + firstLoad, kFunctionSymbol)
            : nullptr;
    if (symbol != nullptr)
        crashPrintf("(%s+0x%x)", symbol->name,
                    unsigned((address - base) - (symbol->value - firstLoad)));
    else
        crashPrintf("+0x%x", unsigned(address - base));
    crashPrintf("]");
}

void CrashCatch::dumpSubjectFrameStack(ThreadContext* thread, ExceptionState* state)
{
    if (thread == nullptr || thread->registerBlock == nullptr)
        return;
    uint32_t pc = 0;
    const bool known = state == nullptr || findSubjectCrashPoint(thread, state, &pc, nullptr);
    crashPrintf("--- Subject Frame Stack ---\n");
    uint32_t esp = 0;
    if (!readRegister(thread, REG_ESP, &esp)) {
        crashPrintf("Cannot determine stack location\n");
        crashPrintf("--- End of subject stack dump ---\n\n");
        return;
    }
    if (!known) {
        crashPrintf("#0: (Unable to identify faulting PC)\n");
    } else {
        crashPrintf("#0: %p", reinterpret_cast<void*>(uintptr_t(pc)));
        symbolise(pc);
        crashPrintf("\n");
    }
    uint32_t ebp = 0;
    readRegister(thread, REG_EBP, &ebp);
    for (int frame = 1; frame <= kDeepestFrame; ++frame) {
        bool nextOk = false, returnOk = false;
        const uint32_t next = littleEndian(readWordSafely(&nextOk, mappedHostAddress(ebp)));
        const uint32_t returnAddress = littleEndian(readWordSafely(&returnOk, mappedHostAddress(ebp + 4)));
        crashPrintf("#%d: %p", frame, reinterpret_cast<void*>(uintptr_t(returnAddress)));
        if (returnOk)
            symbolise(returnAddress);
        if (!nextOk || !returnOk)
            crashPrintf(" (corrupt frame, aborting backtrace)");
        crashPrintf("\n");
        if (!nextOk || !returnOk || next == 0)
            break;
        ebp = next;
    }
    crashPrintf("--- End of subject stack dump ---\n\n");
}
