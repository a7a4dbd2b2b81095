// The group-block steps over the real front end, code generator and rectification table; the
// IR work goes through the basic-block steps, so that members are built as basic blocks are.
#ifndef HELIART_RUNLOOP_LOOP_GROUPCODEGENERATIONSTEPS_H
#define HELIART_RUNLOOP_LOOP_GROUPCODEGENERATIONSTEPS_H

#include "runLoop/loop/GroupTranslationSteps.h"

class BackEnd;
class CodeGenController;
class CodeGenerationSteps;

class GroupCodeGenerationSteps : public GroupTranslationSteps {
public:
    GroupCodeGenerationSteps(CodeGenerationSteps* blockSteps, CodeGenController* codeGen,
                             BackEnd* backEnd)
        : blockSteps_(blockSteps), codeGen_(codeGen), backEnd_(backEnd)
    {
    }

    void analyse(ThreadContext* t, BasicBlock* block, GroupBlockFacts* facts,
                 X86CodeRecorder* code) override;
    Tlabel newLabel() override;
    void forceTranslationNext(BasicBlock* block) override;
    void installCodeBuffer(TargetCodeBuffer* buffer) override;
    void recordSubjectCode(X86CodeRecorder* code) override;
    void bindEntryCheck(const SubjectCodeBackup* record) override;
    void beginGroupCode(ThreadContext* t, BasicBlock* hot) override;
    TargetAddress generateMember(ThreadContext* t, GroupMemberRecord* member) override;
    void enterExistingGroupCode(GroupMemberRecord* member, TargetAddress entry, bool branch) override;
    void endGroupCode() override;
    void writeFaultData(TargetCodeBuffer* buffer, GroupBlock* group) override;
    uint32_t takeFailureCode() override;
    TargetAddress makeGroupBlockShortCut(ThreadContext* t, BasicBlock* from, BasicBlock* to,
                                         bool firstExit, bool useCache) override;

private:
    CodeGenerationSteps* blockSteps_;
    CodeGenController* codeGen_;
    BackEnd* backEnd_;
    X86CodeRecorder* memberCode_ = nullptr;
    Tlabel entryCheckRecord_ = 0; // 0: the group code has no entry check
};

#endif
