// Block initialisation, the byte order of the shared block fields, and the miss block.
#include "translationDataManager/common/BasicBlock.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "errorManager/tamber/NullTargetCodeEntries.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/BlockLinkTable.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <string.h>
#include <unistd.h>

namespace {

// Sets up block records and keeps the fields shared with generated code in the byte order their
// reader expects. Ordinary, border and fixed-code blocks are cleared of links, then given a code
// pointer, a countdown, flags and state words; each code pointer stored here takes the same path,
// which also redirects direct branches. The miss block is one static record, filled at the first
// request for it. The swap mode should be settled before a block is set up, because the stored
// values are encoded by it.
const char kUndefinedModeWarning[] = "Warning: set TCP in undefined mode\n";
static_assert(sizeof kUndefinedModeWarning - 1 == 35, "the warning is 35 bytes");

void warnUndefinedSwapMode()
{
    ssize_t written = write(STDERR_FILENO, kUndefinedModeWarning, sizeof kUndefinedModeWarning - 1);
    (void)written;
}


BasicBlockCommon missBlock;
BasicBlock* missBlockPointer;

}  // namespace

// Holds the record's address in host order from static initialisation on, so it is not null even
// before getMissBlock() has filled the record.
uint64_t visibleMissBlockPointer = reinterpret_cast<uint64_t>(&missBlock);

uint64_t initialPrecisionStateBit()
{
    return SubjectMachineStateManagerConfig::initialPrecisionStateBits();
}

// When the bytes are reversed, a countdown of 0x00000010 is stored as 0x10000000. getTriggerWord()
// tests the same condition and reverses again, so swap mode and RUNLOOPSW must not change between
// the store and the read.
void BasicBlockCommon::setTriggerWord(uint32_t value)
{
    // With RUNLOOPSW the run loop, not generated code, reads the countdown.
    triggerWord = (swapModeReversesBytes() && !RUNLOOPSW) ? reverseBytes(value) : value;
}

uint32_t BasicBlockCommon::getTriggerWord() const
{
    return (swapModeReversesBytes() && !RUNLOOPSW) ? reverseBytes(triggerWord) : triggerWord;
}

// The conversion that storeTargetCode() applied is applied once more, which gives back the
// host-order value.
uint64_t BasicBlockCommon::getTargetCodePtr() const
{
    return inSharedOrder(targetCodePtr);
}

void BasicBlockCommon::storeTargetCode(uint64_t code, const char* nullWarning,
                                       bool warnUndefinedMode)
{
    if (code == 0) {
        // A block must never branch to host address 0: keep it entering the translator.
        if (nullWarning) {
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "%s",
                                             nullWarning);
        }
        code = currentOrderEntry(glue::blockEntry());
    }
    // The warning does not stop the store: the pointer is still written below.
    if (swapMode == SWAP_MODE_UNCONFIGURED && warnUndefinedMode) {
        warnUndefinedSwapMode();
    }
    // One aligned 64-bit store: a reader sees the old or the new address, never a mix.
    *reinterpret_cast<volatile uint64_t*>(&targetCodePtr) = inSharedOrder(code);
    // Direct branches into the block go where the pointer now leads.
    BlockLinkTable::followCodePointer(this);
}

void BasicBlockCommon::setTargetCodePtr(uint64_t code)
{
    storeTargetCode(code, "BasicBlockCommon::setTargetCodePtr:Tried to set target code ptr to null",
                    true);
}

void BasicBlockCommon::setAddressOfTargetCode(uint64_t code)
{
    storeTargetCode(code,
                    "BasicBlockCommon::setAddressOfTargetCode:Tried to set target code ptr to null",
                    false);
}

// Only overwrites the pointers and releases nothing, so code info still attached to a reused
// record has to be given back first.
void BasicBlockCommon::clearLinks()
{
    successorCache = nullptr;
    subjectCodeBackup = nullptr;
    nextSameAddress = nullptr;
    codeInfo = nullptr;
    flags = 0;
    secondFlags = 0;
}

void BasicBlockCommon::initialise(SubjectAddress address, uint64_t requestedStateWord)
{
    clearLinks();
    subjectAddress = address;
    // Until the block has code of its own, entering it leads to the block-entry glue and so to the
    // translator.
    storeTargetCode(currentOrderEntry(glue::blockEntry()), nullptr, true);
    setTriggerWord(static_cast<uint32_t>(TRIGGER_THRESHOLD));
    flags = BLOCK_TRACE | BLOCK_GROUP_CANDIDATE;
    secondFlags |= BLOCK_INTERPRETABLE;
    if (address == 0) {
        // Reaching subject address 0 leaves the run loop; the interpreter translates it at once.
        storeTargetCode(currentOrderEntry(glue::leaveStub()), nullptr, true);
        flags &= static_cast<uint8_t>(~BLOCK_GROUP_CANDIDATE);
        secondFlags &= static_cast<uint8_t>(~BLOCK_INTERPRETABLE);
        glue::forceTranslationNext();
    }
    stateWord = requestedStateWord;
    // Bits set in the mask are ignored by matchesState(). With mask 0x80 and state word 0x01, a
    // request for 0x81 matches, since both sides become 0x81, while 0x03 gives 0x83 and does not.
    stateMask = initialPrecisionStateBit();
}

void BasicBlockCommon::initialiseWithCode(uint64_t targetCode)
{
    clearLinks();
    subjectAddress = 0;
    storeTargetCode(targetCode,
                    "BasicBlockCommon::setTargetCodePtr:Tried to set target code ptr to null", true);
    setTriggerWord(static_cast<uint32_t>(TRIGGER_THRESHOLD));
    flags = BLOCK_TRACE;
    secondFlags = 0;
    // With mask and state word equal, matchesState() accepts just those requests that have no bit
    // outside the mask.
    stateWord = initialPrecisionStateBit();
    stateMask = stateWord;
}

void BasicBlock::initialiseBorder(SubjectAddress address, uint64_t requestedStateWord)
{
    // This has to run first: it sets the ordinary entry and the group-candidate flag, which the
    // steps below replace and clear.
    initialise(address, requestedStateWord);
    entryBorderGuard = nullptr;
    partition = nullptr;
    GlueEntryPair code;
    // Locked crossing takes precedence: the precise and plain trampolines are considered only when
    // it is off.
    if (LOCKED_BORDER_CROSSING) {
        code = glue::blockMissStub();
    } else if (glue::preciseChainedExits()) {
        code = glue::preciseBorderTrampoline();
    } else {
        code = glue::plainBorderTrampoline();
    }
    storeTargetCode(currentOrderEntry(code), nullptr, true);
    flags &= static_cast<uint8_t>(~BLOCK_GROUP_CANDIDATE);
    secondFlags |= BLOCK_BORDER;
}

BasicBlock* getMissBlock()
{
    // The pointer doubles as the "already filled" mark, so later calls return here without
    // touching the record.
    if (missBlockPointer) {
        return missBlockPointer;
    }
    if (swapMode != SWAP_MODE_HOST_ORDER && swapMode != SWAP_MODE_BYTE_REVERSED) {
        reportSwapModeNotConfigured(HELIART_REPORT_STATE());
    }
    missBlock.successorCache = nullptr;
    missBlock.subjectCodeBackup = nullptr;
    missBlock.subjectAddress = 0;
    missBlock.nextSameAddress = nullptr;
    missBlock.codeInfo = nullptr;
    missBlock.flags = BLOCK_TRACE;
    missBlock.secondFlags = 0;
    missBlock.storeTargetCode(
        runLittleEndian ? reinterpret_cast<uint64_t>(NullTargetCodeEntries::errorEntryLE())
                        : reinterpret_cast<uint64_t>(NullTargetCodeEntries::errorEntry()),
        nullptr, true);
    missBlock.setTriggerWord(static_cast<uint32_t>(TRIGGER_THRESHOLD));
    missBlock.stateWord = initialPrecisionStateBit();
    missBlock.stateMask = missBlock.stateWord;
    // The record is only the 80-byte common form although the pointer is typed as BasicBlock:
    // entryBorderGuard and partition lie past its end and must not be reached through it.
    // BLOCK_BORDER is clear in its flags accordingly.
    missBlockPointer = reinterpret_cast<BasicBlock*>(&missBlock);
    // The same bytes in both orders.
    missBlock.subjectAddress = 0xFFFFFFFFu;
    return missBlockPointer;
}

// Stores the address only and does not fill the record, which getMissBlock() does. With the swap
// mode unsettled the variable keeps its former value.
template <>
void TCAccessedVariable<BasicBlock*>::initToMissBlock()
{
    if (swapMode != SWAP_MODE_HOST_ORDER && swapMode != SWAP_MODE_BYTE_REVERSED) {
        reportSwapModeNotConfigured(HELIART_REPORT_STATE());
        return;
    }
    *this = reinterpret_cast<BasicBlock*>(&missBlock);
}

TCAccessedVariable<BasicBlock*> globalMissBlock;

void copyMissBlockPointer(uint64_t* out)
{
    *out = visibleMissBlockPointer;
}

void BasicBlockCommon::allocateCodeInfo(ThreadContext* thread)
{
    // The pool is found from the record itself, so the block must have come from a
    // TaggedMemoryPool; the static miss block did not.
    codeInfo = TaggedMemoryPool::ownerOf(this)->allocateCodeInfo(thread);
}

void BasicBlockCommon::releaseCodeInfo(ThreadContext* thread)
{
    if (codeInfo) {
        TaggedMemoryPool::ownerOf(this)->releaseCodeInfo(codeInfo, thread);
    }
    // Clearing the field makes a second call do nothing instead of releasing the same code info
    // twice.
    codeInfo = nullptr;
}

void BasicBlockCommon::releaseCodeInfoForCurrentThread()
{
    if (codeInfo) {
        TaggedMemoryPool::ownerOf(this)->releaseCodeInfo(codeInfo, callingThreadContext());
    }
}

// The fields that subject threads read from a block, through hooks (their floor lies below).
namespace neighbours {
uint64_t blockStateWord(const BasicBlock* block)
{
    return block->stateWord;
}

uint32_t blockSubjectAddressField(const BasicBlock* block)
{
    uint32_t stored;
    // Copies the bytes as they are stored, without converting them, so the caller gets the shared
    // order and not necessarily the host's.
    memcpy(&stored, block->subjectAddress.storage(), sizeof stored);
    return stored;
}
}  // namespace neighbours
