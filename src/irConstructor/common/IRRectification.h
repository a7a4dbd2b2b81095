// The IR's side of the rectification table: the state every node records, and the view of IR
// nodes that the fault mapper reads.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRRECTIFICATION_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRRECTIFICATION_H

#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"

class AbstractOperation;
class IRContext;

// Copies the installed table's node state into a new or renewed node (zero without a table).
void copyRectificationState(AbstractOperation* node);
// Makes the node's recorded state the table's node state while a pass works on the node.
void takeRectificationStateFrom(AbstractOperation* node);

class IRRectificationView : public RectificationIRView {
public:
    uint32_t expressionType(AbstractOperation* node) override;
    uint64_t flagWord(AbstractOperation* node) override;
    RegisterID definedRegister(AbstractOperation* node) override;
    AbstractOperation* definedValue(AbstractOperation* node) override;
    uint32_t constantValue(AbstractOperation* node) override;
    SubjectExecutionState recordedState(AbstractOperation* node) override;
    void pinRegisterDefinitions() override;

    // The front end's IR context of the block being built.
    IRContext* frontEndContext = nullptr;
};

extern IRRectificationView irRectificationView;

#endif
