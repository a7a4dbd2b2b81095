// The front-end object: its block context, IR constructor and operation table, and the build
// operation through which translation control asks for a block's IR.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86FRONTEND_H
#define HELIART_IRCONSTRUCTOR_SX86_X86FRONTEND_H

#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/common/GenericFrontEnd.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

class IRContext;
class ThreadContext;
class X86CodeRecorder;
class X86TranslationServices;
class SubjectCodeReader;
class BasicBlock;

class X86FrontEnd : public GenericFrontEnd {
public:
    X86FrontEnd(X86TranslationServices* services, SubjectCodeReader* reader);
    ~X86FrontEnd() override = default;
    X86FrontEnd(const X86FrontEnd&) = delete;
    X86FrontEnd& operator=(const X86FrontEnd&) = delete;

    void build(ThreadContext* thread, uint32_t address, BasicBlock* block, IRContext* context,
               X86CodeRecorder* secondRecorder) override;
    virtual uint32_t getInstructionLimit() const { return constructor.instructionLimit; }
    // Translation control halves the limit to retry a block that failed.
    virtual void setInstructionLimit(uint32_t limit) { constructor.instructionLimit = limit; }
    // The subject instructions of the block built last.
    uint32_t getInstructionCount() const { return constructor.instructionCount; }
    // For run-time code: EIP and the lazy-flags word of a thread as the register file holds them.
    virtual SubjectExecutionState getSubjectExecutionState(ThreadContext* thread);
    // Materialises the recorded flags of `word` into the thread's flag slots (the word is
    // rewritten as rectified; the caller stores it where it wants it).
    virtual void rectifyLazyFlags(ThreadContext* thread, uint64_t* word);
    // x86 raises a divide error on a zero divisor: generated divides must test for it.
    virtual bool trapsOnDivideByZero() const { return true; }
    // x87 values in 80-bit form span a register pair: 128 + 4k and 130 + 4k.
    virtual bool isPairedRegister(uint32_t reg, bool firstHalf) const;
    virtual uint32_t pairedRegister(uint32_t reg) const { return reg + 2; }

    X86OperationTable operations;
    X86IRConstructorContext context;
    X86IRConstructor constructor;
};

// The one front end of the process, with the instruction limit of FE_OPT_MAXINSTRUCTIONS.
X86FrontEnd* createX86FrontEnd(X86TranslationServices* services, SubjectCodeReader* reader);

#endif
