// What the group-block controller asks of the front end, the code generator and the fault
// mapper. The controller owns the attempts, the members' order and what a commit changes; an
// implementation owns how each step is done.
#ifndef HELIART_RUNLOOP_LOOP_GROUPTRANSLATIONSTEPS_H
#define HELIART_RUNLOOP_LOOP_GROUPTRANSLATIONSTEPS_H

#include "runLoop/loop/GroupBlock.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

class SubjectCodeBackup;
class X86CodeRecorder;

class GroupTranslationSteps : public GroupBlockAnalysis {
public:
    // Makes the buffer the back end's current one and drops the back end's per-buffer records.
    virtual void installCodeBuffer(TargetCodeBuffer* buffer) = 0;
    // Where the members' IR builds record the subject bytes they read (null: nowhere), from
    // the next member on.
    virtual void recordSubjectCode(X86CodeRecorder*) {}
    // Opens the group's code at the buffer's cursor; the hot block's is the first. In a
    // volatile partition the code starts with a check of the group's subject bytes.
    virtual void beginGroupCode(ThreadContext* t, BasicBlock* hot) = 0;
    // The record of saved subject bytes the group's entry check compares with memory.
    virtual void bindEntryCheck(const SubjectCodeBackup*) {}
    // Builds the member's IR and generates it at its label; returns where its code starts.
    virtual TargetAddress generateMember(ThreadContext* t, GroupMemberRecord* member) = 0;
    // Binds the label of a member that already has group code to that code, and branches there
    // when asked (the hot block of a group that only enters existing code).
    virtual void enterExistingGroupCode(GroupMemberRecord* member, TargetAddress entry,
                                        bool branch) = 0;
    // Links the group code's branches.
    virtual void endGroupCode() = 0;
    // Writes the group's fault data and its region record (naming each member and where its
    // code starts) behind its code and closes its fault records.
    virtual void writeFaultData(TargetCodeBuffer* buffer, GroupBlock* group) = 0;
    // The failure code the code generator recorded since the last call (0 when none), cleared.
    virtual uint32_t takeFailureCode() = 0;
    // The code generator's short cut from an exit of `from` into `to`'s group code (0: none).
    virtual TargetAddress makeGroupBlockShortCut(ThreadContext*, BasicBlock*, BasicBlock*, bool, bool)
    {
        return 0;
    }
};

// Installed by start-up once the front end and the code generator exist.
extern GroupTranslationSteps* groupTranslationSteps;

#endif
