// The code generator as the fault mapper reads it: the nodes scheduled so far, and where a
// node's result lives.
#ifndef HELIART_CODEGENERATOR_COMMON_CODEGENRECTIFICATIONVIEW_H
#define HELIART_CODEGENERATOR_COMMON_CODEGENRECTIFICATIONVIEW_H

#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"

class CodeGenRectificationView : public RectificationCodeGenView {
public:
    // The output list from its first entry up to the node being generated.
    void forEachScheduledNode(void (*visit)(AbstractOperation*, void*), void* data) override;
    // The abstract register of the node's result: its traversal record's, else its own.
    uint32_t abstractRegisterOf(AbstractOperation* node) override;
    // The register manager's holder of the abstract register (2046: none).
    uint32_t targetRegisterOf(uint32_t abstractRegister) override;
    // The register manager's subject fields newer in a register than at home.
    void forEachRegisterNewerThanHome(void (*visit)(RegisterID reg, uint32_t target, void* data),
                                      void* data) override;
};

extern CodeGenRectificationView codeGenRectificationView;

#endif
