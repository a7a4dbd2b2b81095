// The rectification table of the precise mechanism: records, while a block is translated, the
// fault sites and where lazily kept registers live at each, writes them behind the block's code,
// and answers from them at a fault.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_TARGETCODEFAULTMAPPER_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_TARGETCODEFAULTMAPPER_H

#include "subjectMachineStateManager/exceptions/common/ByteStream.h"
#include "subjectMachineStateManager/exceptions/common/ChunkedList.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataEncoding.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

struct GroupBlockMemberList;

class TargetCodeFaultMapper : public SubjectRectificationTable {
public:
    static constexpr uint32_t kRegisterCount = LAST_VALUE_RegisterID;
    static constexpr uint32_t kNoTargetRegister = 2046;
    static constexpr uint32_t kCountRegister = 96;

    TargetCodeFaultMapper();
    ~TargetCodeFaultMapper() override {}

    void noteBlockEntry(TargetAddress codeStart, SubjectExecutionState state) override;
    void noteEntryRegisterMap() override;
    void writeFaultData(TargetCodeBuffer* out) override;
    void noteFaultingInstruction(TargetAddress address) override;
    void noteRegisterInTarget(RegisterID reg, TRegID target) override;
    void clearRegisterNotes() override;
    void setRecordState(SubjectExecutionState state, AbstractOperation* node) override;
    void clearNodeSubjectAddress() override;
    void notePrecisePoint(SubjectExecutionState state) override;
    void setNodeStateFrom(AbstractOperation* node) override;
    void beginTargetCode(TargetAddress codeStart, BasicBlock* block, uint8_t flag) override;
    bool isPrecisePoint(ExceptionState* context, FaultMapCache* cache) override;
    SubjectExecutionState getSubjectExecutionState(ThreadContext* thread, ExceptionState* context,
                                                   FaultMapCache* cache) override;
    void noteSignalRaisingSite(TargetAddress address, int32_t errnoValue, int32_t code) override;

    // Fills the cache with the data of the block whose code holds the address.
    static void decodeBlockFaultData(TargetCodeFaultMapper* mapper, TargetAddress address,
                                     FaultMapCache* cache);
    // The region record behind the end-of-code word (memory-consistency mode 3): names the
    // block, or each member of a group block with the address where its code begins and room
    // for a far-branch stub. Writes nothing while recordBlockRegions is off.
    static void writeBlockRegionData(TargetCodeBuffer* out, BasicBlock* block,
                                     GroupBlockMemberList* members);
    // The effect of one IR node on the lazily kept registers.
    void peCodeReductionCheckNode(AbstractOperation* node);

    uint64_t recordCount() const { return records_.size(); }

private:
    enum LazyState : uint32_t { LAZY_IMMEDIATE = 1, LAZY_NODE = 2, NOT_LAZY = 4 };

    void appendSite(TargetAddress address, SubjectExecutionState state);
    // Builds the lazy-definition group of the record just appended.
    void createRectificationRecord();
    // The registers the code generator keeps newer than their homes, as entries of the group
    // being built.
    void appendRegistersNewerThanHome();
    // Ends the group of the last block entry, if it is still open.
    void closeEntryGroup();
    void resetRegisterState();
    void addLazyRegister(RegisterID reg);
    void removeLazyRegister(RegisterID reg);
    void encode(ByteStream& out) const;

    SubjectExecutionState recordState_;
    ChunkedList<LazyDefinitionEntry> lazyDefinitions_;
    ChunkedList<FaultSiteRecord> records_;
    TargetAddress codeStart_ = 0;
    uint8_t entryFlag_ = 0;
    BasicBlock* block_ = nullptr;
    AbstractOperation* recordNode_ = nullptr;
    uint32_t lazyState_[kRegisterCount];
    AbstractOperation* definingNode_[kRegisterCount];
    uint32_t immediate_[kRegisterCount];
    RegisterID lazyRegisters_[kRegisterCount];
    uint32_t lazyRegisterCount_ = 0;
    uint8_t noted_[kRegisterCount];
    TRegID notedTarget_[kRegisterCount];
    uint8_t armed_ = 0;
    bool entryGroupOpen_ = false;
    ByteStream encoded_;
};

#endif
