// What the front end asks of translation control while it builds a block: whether it keeps a
// copy of the subject bytes (basic blocks of volatile partitions), whether a group block is being
// built, whether loads keep their order, whether subject memory is reached directly, the
// controller's address annotations, the fault history of each instruction, and the saving of
// the copy as the block's backup.
#ifndef HELIART_RUNLOOP_LOOP_CONTROLLEDTRANSLATIONSERVICES_H
#define HELIART_RUNLOOP_LOOP_CONTROLLEDTRANSLATIONSERVICES_H

#include "irConstructor/Sx86/X86FrontEndNeighbours.h"

class ThreadContext;
struct IRTranslationSettings;

class ControlledTranslationServices : public X86TranslationServices {
public:
    // The thread whose partition keeps the copies made until the next translation.
    void setThread(ThreadContext* t) { thread_ = t; }

    bool wantsSubjectCodeCopy() override;
    bool groupBlockInProgress() override;
    bool orderedLoads() override;
    bool subjectMemoryIsDirect() override;
    uint32_t lookUpAnnotation(uint32_t subjectAddress) override;
    // From the profile of the block being translated (genController.currentBlockProfile); also
    // kept as the controller's current fault history.
    uint32_t faultHistoryAt(uint32_t subjectAddress) override;
    void storeSubjectCode(BasicBlock* block, const X86CodeRecorder& recorder) override;

private:
    ThreadContext* thread_ = nullptr;
};

extern ControlledTranslationServices controlledTranslationServices;

// The IR's copy of the options of the translation about to start.
void copyTranslationSettingsToIR(IRTranslationSettings* settings);

#endif
