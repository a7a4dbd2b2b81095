// Recording fault sites and lazily kept registers while a block is generated, and writing them
// behind the block's code.
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"

#include "errorManager/common/ReportState.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataFormat.h"
#include "subjectMachineStateManager/exceptions/common/GroupBlockMemberList.h"
#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"

#include <stdlib.h>
#include <string.h>

RectificationIRView* rectificationIRView = nullptr;
RectificationCodeGenView* rectificationCodeGenView = nullptr;
void (*appendToCodeBuffer)(TargetCodeBuffer*, const uint8_t*, size_t) = nullptr;
void (*refuseOversizedFaultData)(uint8_t) = nullptr;
uint64_t (*codeBufferPosition)(TargetCodeBuffer*) = nullptr;

namespace {

constexpr uint32_t kPlainRegionMarker = 0xDEADBEEF;
constexpr uint32_t kGroupRegionMarker = 0xCAFEBABE;
constexpr uint32_t kRegionEntrySize = 64;
constexpr uint32_t kMemberSkippedFlag = uint32_t(1) << 28;

void putBigEndian32(uint8_t* at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        at[k] = uint8_t(value >> (24 - 8 * k));
}

void putBigEndian64(uint8_t* at, uint64_t value)
{
    putBigEndian32(at, uint32_t(value >> 32));
    putBigEndian32(at + 4, uint32_t(value));
}

bool memberSkipped(const GroupBlockMember& member)
{
    return (member.flagWord & kMemberSkippedFlag) != 0;
}

// Register definitions: 163 by a computed value, 165 by an immediate, 123 and 164 alike; a
// definition pinned at a precise point and then replaced becomes 120 or 121 with bit 47 set.
constexpr uint32_t kWrittenBackDefinition = 123;
constexpr uint32_t kComputedDefinition = 163;
constexpr uint32_t kDefinitionAlike = 164;
constexpr uint32_t kImmediateDefinition = 165;
constexpr uint32_t kReducedComputedDefinition = 120;
constexpr uint32_t kReducedImmediateDefinition = 121;
constexpr uint64_t kReducedDefinitionFlag = uint64_t(1) << 47;

[[noreturn]] void reachedDefaultCase(const char* path, const char* function, uint32_t line)
{
    reportDefaultCaseReached(ReportState{path, function, line});
    abort();
}

} // namespace

TargetCodeFaultMapper::TargetCodeFaultMapper() : recordState_()
{
    resetRegisterState();
}

void TargetCodeFaultMapper::resetRegisterState()
{
    for (uint32_t reg = 0; reg < kRegisterCount; ++reg)
        lazyState_[reg] = NOT_LAZY;
    lazyRegisterCount_ = 0;
    memset(noted_, 0, sizeof noted_);
}

void TargetCodeFaultMapper::addLazyRegister(RegisterID reg)
{
    for (uint32_t k = 0; k < lazyRegisterCount_; ++k)
        if (lazyRegisters_[k] == reg)
            return;
    lazyRegisters_[lazyRegisterCount_++] = reg;
}

void TargetCodeFaultMapper::removeLazyRegister(RegisterID reg)
{
    for (uint32_t k = 0; k < lazyRegisterCount_; ++k)
        if (lazyRegisters_[k] == reg) {
            lazyRegisters_[k] = lazyRegisters_[--lazyRegisterCount_];
            return;
        }
}

void TargetCodeFaultMapper::beginTargetCode(TargetAddress codeStart, BasicBlock* block,
                                            uint8_t flag)
{
    if (!rectificationSettings.recordFaultSites)
        return;
    codeStart_ = codeStart;
    block_ = block;
    entryFlag_ = flag;
    recordState_.setSubjectAddress(0);
    armed_ = 0;
}

void TargetCodeFaultMapper::appendSite(TargetAddress address, SubjectExecutionState state)
{
    closeEntryGroup();
    records_.append(FaultSiteRecord{address, state.stateWord, state.addressWord});
}

void TargetCodeFaultMapper::noteBlockEntry(TargetAddress codeStart, SubjectExecutionState state)
{
    if (!rectificationSettings.recordFaultSites)
        return;
    appendSite(codeStart, state);
    resetRegisterState();
    // The entry's group stays open for the registers a group member is entered with: they are
    // known once the member's entry map is in force, which the code generator notes next.
    entryGroupOpen_ = rectificationSettings.recordLazyDefinitions;
}

void TargetCodeFaultMapper::noteEntryRegisterMap()
{
    if (!entryGroupOpen_)
        return;
    appendRegistersNewerThanHome();
}

void TargetCodeFaultMapper::closeEntryGroup()
{
    if (!entryGroupOpen_)
        return;
    entryGroupOpen_ = false;
    lazyDefinitions_.append(LazyDefinitionEntry{1, 4, 0, 0});
}

void TargetCodeFaultMapper::appendRegistersNewerThanHome()
{
    if (rectificationCodeGenView == nullptr)
        return;
    rectificationCodeGenView->forEachRegisterNewerThanHome(
        [](RegisterID reg, uint32_t target, void* list) {
            static_cast<ChunkedList<LazyDefinitionEntry>*>(list)->append(
                LazyDefinitionEntry{0, REG_MAP_TARGET_REGISTER, uint32_t(reg), target});
        },
        &lazyDefinitions_);
}

void TargetCodeFaultMapper::noteFaultingInstruction(TargetAddress address)
{
    if (!rectificationSettings.trackRegisterDefinitions || !armed_)
        return;
    appendSite(address, recordState_);
    if (!rectificationSettings.recordLazyDefinitions)
        return;
    if (rectificationCodeGenView != nullptr)
        rectificationCodeGenView->forEachScheduledNode(
            [](AbstractOperation* node, void* mapper) {
                static_cast<TargetCodeFaultMapper*>(mapper)->peCodeReductionCheckNode(node);
            },
            this);
    createRectificationRecord();
}

void TargetCodeFaultMapper::noteSignalRaisingSite(TargetAddress address, int32_t, int32_t)
{
    if (rectificationSettings.trackRegisterDefinitions) {
        noteFaultingInstruction(address);
        return;
    }
    // Recorded at level 1 too: a handler of the raised signal needs the x86 instruction.
    if (rectificationSettings.recordFaultSites && armed_)
        appendSite(address, recordState_);
}

void TargetCodeFaultMapper::createRectificationRecord()
{
    if (!rectificationSettings.recordLazyDefinitions)
        return;
    // Registers the code keeps newer than their homes come first: a lazily kept definition of
    // the same register is later, and the later entry wins.
    appendRegistersNewerThanHome();
    for (uint32_t k = 0; k < lazyRegisterCount_; ++k) {
        const RegisterID reg = lazyRegisters_[k];
        LazyDefinitionEntry entry = {0, 0, uint32_t(reg), 0};
        if (noted_[reg]) {
            entry.kind = REG_MAP_TARGET_REGISTER;
            entry.value = notedTarget_[reg];
        } else if (lazyState_[reg] == LAZY_IMMEDIATE) {
            entry.kind = REG_MAP_IMMEDIATE;
            entry.value = immediate_[reg];
        } else if (lazyState_[reg] == LAZY_NODE) {
            uint32_t areg = rectificationCodeGenView->abstractRegisterOf(definingNode_[reg]);
            uint32_t treg = rectificationCodeGenView->targetRegisterOf(areg);
            entry.kind = treg != kNoTargetRegister ? REG_MAP_TARGET_REGISTER : REG_MAP_SPILL_SLOT;
            entry.value = treg != kNoTargetRegister ? treg : areg;
        } else {
            reachedDefaultCase(
                "src/subjectMachineStateManager/exceptions/common/SubjectRectificationTable",
                "void SubjectRectificationTable::createRectificationRecord(PreciseExceptionInfo&)",
                219);
        }
        lazyDefinitions_.append(entry);
    }
    lazyDefinitions_.append(LazyDefinitionEntry{1, 4, 0, 0});
}

void TargetCodeFaultMapper::peCodeReductionCheckNode(AbstractOperation* node)
{
    RectificationIRView& ir = *rectificationIRView;
    const uint32_t type = ir.expressionType(node);
    if (type == kWrittenBackDefinition || type == kComputedDefinition ||
        type == kDefinitionAlike || type == kImmediateDefinition) {
        const RegisterID reg = ir.definedRegister(node);
        lazyState_[reg] = NOT_LAZY;
        removeLazyRegister(reg);
        return;
    }
    if ((ir.flagWord(node) & kReducedDefinitionFlag) == 0)
        return;
    const RegisterID reg = ir.definedRegister(node);
    AbstractOperation* value = ir.definedValue(node);
    if (type == kReducedComputedDefinition) {
        lazyState_[reg] = LAZY_NODE;
        definingNode_[reg] = value;
    } else if (type == kReducedImmediateDefinition) {
        lazyState_[reg] = LAZY_IMMEDIATE;
        immediate_[reg] = ir.constantValue(value);
    } else {
        reachedDefaultCase(
            "src/subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper",
            "void TargetCodeFaultMapper::peCodeReductionCheckNode(AbstractOperation*)", 613);
    }
    addLazyRegister(reg);
}

void TargetCodeFaultMapper::noteRegisterInTarget(RegisterID reg, TRegID target)
{
    if (!rectificationSettings.trackRegisterDefinitions ||
        !rectificationSettings.recordLazyDefinitions)
        return;
    noted_[reg] = 1;
    notedTarget_[reg] = target;
    addLazyRegister(reg);
}

void TargetCodeFaultMapper::clearRegisterNotes()
{
    if (!rectificationSettings.trackRegisterDefinitions ||
        !rectificationSettings.recordLazyDefinitions)
        return;
    memset(noted_, 0, sizeof noted_);
    // A register that only the loop kept has no lazy home any more: listing it would reach the
    // default case at the next fault site.
    for (uint32_t k = lazyRegisterCount_; k-- > 0;)
        if (lazyState_[lazyRegisters_[k]] == NOT_LAZY)
            removeLazyRegister(lazyRegisters_[k]);
}

void TargetCodeFaultMapper::setRecordState(SubjectExecutionState state, AbstractOperation* node)
{
    // Level 1 keeps the state current too, for the signal-raising call-outs it records.
    if (!rectificationSettings.recordFaultSites)
        return;
    recordNode_ = node;
    recordState_ = state;
    armed_ = state.subjectAddress() != 0;
}

void TargetCodeFaultMapper::clearNodeSubjectAddress()
{
    nodeState_.setSubjectAddress(0);
}

void TargetCodeFaultMapper::notePrecisePoint(SubjectExecutionState state)
{
    if (rectificationIRView != nullptr)
        rectificationIRView->pinRegisterDefinitions();
    nodeState_ = state;
}

void TargetCodeFaultMapper::setNodeStateFrom(AbstractOperation* node)
{
    nodeState_ = rectificationIRView->recordedState(node);
}

void TargetCodeFaultMapper::encode(ByteStream& out) const
{
    using namespace faultData;
    out.put32(rectificationSettings.recordLazyDefinitions ? kLazyGroupsMarker
                                                          : kNoLazyGroupsMarker);
    out.put64(reinterpret_cast<uint64_t>(block_));
    out.put64(codeStart_);
    const SubjectExecutionState blockState(block_);
    FaultSiteRecord previous = {codeStart_, blockState.stateWord, blockState.addressWord};
    records_.forEach([&](const FaultSiteRecord& record) {
        FaultDataEncoding::putRecord(out, previous, record);
        previous = record;
    });
    out.put32(kTerminator);
    if (rectificationSettings.recordLazyDefinitions)
        lazyDefinitions_.forEach(
            [&](const LazyDefinitionEntry& entry) { FaultDataEncoding::putLazyEntry(out, entry); });
}

void TargetCodeFaultMapper::writeFaultData(TargetCodeBuffer* out)
{
    if (!rectificationSettings.recordFaultSites || appendToCodeBuffer == nullptr)
        return;
    closeEntryGroup();
    if (records_.size() > FaultMapCache::kCapacity) {
        // A fault map could not hold them all: the block must not be used.
        if (refuseOversizedFaultData != nullptr)
            refuseOversizedFaultData(entryFlag_);
        else
            appendToCodeBuffer(out, nullptr, ~size_t(0));
    } else {
        encoded_.clear();
        encode(encoded_);
        appendToCodeBuffer(out, encoded_.data(), encoded_.size());
    }
    records_.clear();
    lazyDefinitions_.clear();
    resetRegisterState();
}

void TargetCodeFaultMapper::writeBlockRegionData(TargetCodeBuffer* out, BasicBlock* block,
                                                 GroupBlockMemberList* members)
{
    if (!rectificationSettings.recordBlockRegions || appendToCodeBuffer == nullptr)
        return;
    // The write position is always word-aligned: the trailer goes out in whole words.
    uint8_t head[16];
    if (members == nullptr) {
        putBigEndian32(head, kPlainRegionMarker);
        putBigEndian64(head + 4, reinterpret_cast<uint64_t>(block));
        appendToCodeBuffer(out, head, 12);
        return;
    }
    uint32_t entries = 0;
    for (uint32_t k = 0; k < members->count; ++k)
        if (!memberSkipped(members->members[k]))
            ++entries;
    putBigEndian32(head, kGroupRegionMarker);
    putBigEndian32(head + 4, entries);
    putBigEndian32(head + 8, 0);
    // The entries start at a multiple of 8: four bytes of padding when the marker is not on one.
    const bool padded = codeBufferPosition != nullptr && codeBufferPosition(out) % 8 != 0;
    appendToCodeBuffer(out, head, padded ? 12 : 8);
    for (uint32_t k = 0; k < members->count; ++k) {
        const GroupBlockMember& member = members->members[k];
        if (memberSkipped(member))
            continue;
        uint8_t entry[kRegionEntrySize] = {};
        // The member's stub code loads this address, so it is in the order generated code runs.
        uint64_t address = reinterpret_cast<uint64_t>(member.block);
        putBigEndian64(entry, swapModeReversesBytes() ? reverseBytes(address) : address);
        putBigEndian64(entry + 8, member.codeStart);
        appendToCodeBuffer(out, entry, sizeof entry);
    }
}

void TargetCodeFaultMapper::decodeBlockFaultData(TargetCodeFaultMapper*, TargetAddress address,
                                                 FaultMapCache* cache)
{
    FaultDataDecoding::decodeBlock(address, cache);
}

bool TargetCodeFaultMapper::isPrecisePoint(ExceptionState* context, FaultMapCache* cache)
{
    const uint64_t nip = context->uc_mcontext.gp_regs[32];
    FaultDataDecoding::decodeBlock(nip, cache);
    return FaultDataDecoding::findEntry(*cache, nip) >= 0;
}

SubjectExecutionState TargetCodeFaultMapper::getSubjectExecutionState(ThreadContext* thread,
                                                                      ExceptionState* context,
                                                                      FaultMapCache* cache)
{
    const uint64_t nip = context->uc_mcontext.gp_regs[32];
    FaultDataDecoding::decodeBlock(nip, cache);
    // A block without fault data (translated at level 0) has only the default state: the
    // default actions that run there need no more.
    if (cache->count == 0)
        return SubjectExecutionState();
    const int index = FaultDataDecoding::findEntry(*cache, nip);
    if (index < 0)
        return SubjectExecutionState(0, 0);
    const FaultMapCache::Entry& entry = cache->entries[index];
    SubjectExecutionState state(entry.stateWord, entry.subjectAddress);
    if (cache->hasLazyDefinitions)
        FaultDataDecoding::rectifyGroup(*cache, unsigned(index), state, thread, context);
    return state;
}
