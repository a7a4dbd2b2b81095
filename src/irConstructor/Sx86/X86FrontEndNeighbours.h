// What the front end needs of translation control, which lives on a higher floor: a small
// interface that the run loop fills (ControlledTranslationServices); unit tests give their own.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86FRONTENDNEIGHBOURS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86FRONTENDNEIGHBOURS_H

#include <cstdint>

// Translation control, as the block driver uses it.
class BasicBlock;
class X86CodeRecorder;

class X86TranslationServices {
public:
    virtual ~X86TranslationServices() = default;
    virtual bool wantsSubjectCodeCopy() { return false; }
    virtual bool groupBlockInProgress() { return false; }
    // Loads keep their place among the stores (only at the fully precise exception level).
    virtual bool orderedLoads() { return false; }
    // Whether the translation reaches subject memory directly: the mode key captured for it is
    // the process's current one, so no page windows are in use. Without an answer from
    // translation control a string node's pointers stay subject addresses.
    virtual bool subjectMemoryIsDirect() { return false; }
    // The annotation of a subject address, or 0.
    virtual uint32_t lookUpAnnotation(uint32_t) { return 0; }
    virtual void setCurrentAnnotation(uint32_t value) { currentAnnotation = value; }
    // The kinds of window access the block's fault profile records for the instruction at a
    // subject address (1 shared, 2 private, 3 both, 4 a re-pointed index register), or 0: in
    // memory-consistency mode 3 they choose the form of its memory accesses, so that an access
    // that faulted on a page in another window is made so that it does not fault again.
    virtual uint32_t faultHistoryAt(uint32_t) { return 0; }

    // Builds the block's saved subject code from the recorder's chunks and stores it in the
    // block descriptor.
    virtual void storeSubjectCode(BasicBlock*, const X86CodeRecorder&) {}

    uint32_t currentAnnotation = 0;
};

#endif
