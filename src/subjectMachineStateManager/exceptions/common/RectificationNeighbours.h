// What the fault mapper needs of the floors above it (the IR, the code generator, the back end's
// code buffer and translation control), as small hooks that those floors fill at start-up.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_RECTIFICATIONNEIGHBOURS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_RECTIFICATIONNEIGHBOURS_H

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stddef.h>
#include <stdint.h>

class AbstractOperation;
class TargetCodeBuffer;

// The IR nodes as the mapper reads them.
class RectificationIRView {
public:
    virtual ~RectificationIRView() {}
    virtual uint32_t expressionType(AbstractOperation* node) = 0;
    virtual uint64_t flagWord(AbstractOperation* node) = 0;
    // Register definition nodes: the register, the value node, and a constant's 32 bits.
    virtual RegisterID definedRegister(AbstractOperation* node) = 0;
    virtual AbstractOperation* definedValue(AbstractOperation* node) = 0;
    virtual uint32_t constantValue(AbstractOperation* node) = 0;
    // The state the node recorded when it was made.
    virtual SubjectExecutionState recordedState(AbstractOperation* node) = 0;
    // Keeps every current register definition of the front end's IR context alive.
    virtual void pinRegisterDefinitions() = 0;
};

// The code generator as the mapper reads it.
class RectificationCodeGenView {
public:
    virtual ~RectificationCodeGenView() {}
    // The nodes of the current traversal list, in list order, while its count is not zero.
    virtual void forEachScheduledNode(void (*visit)(AbstractOperation*, void*), void* data) = 0;
    // The abstract register holding the node's result, and its target register (2046: none).
    virtual uint32_t abstractRegisterOf(AbstractOperation* node) = 0;
    virtual uint32_t targetRegisterOf(uint32_t abstractRegister) = 0;
    // Each subject register whose value the code planted so far keeps in a target register
    // only, newer than its home (group code carries such registers from member to member).
    virtual void forEachRegisterNewerThanHome(void (*visit)(RegisterID reg, uint32_t target,
                                                            void* data),
                                              void* data) = 0;
};

extern RectificationIRView* rectificationIRView;
extern RectificationCodeGenView* rectificationCodeGenView;

// Appends bytes at the code buffer's write position in whole words, the last one padded with
// zeros; a word that does not fit clears the buffer's ok flag and nothing more is written.
extern void (*appendToCodeBuffer)(TargetCodeBuffer* out, const uint8_t* bytes, size_t length);

// The code buffer's write position (the region data aligns its group entries to 8 bytes).
extern uint64_t (*codeBufferPosition)(TargetCodeBuffer* out);

// More fault sites than a fault map holds: translation control refuses the block (a group block
// fails with a retryable code, a basic block asks for a smaller one). flag: 1 for a group block.
extern void (*refuseOversizedFaultData)(uint8_t flag);

#endif
