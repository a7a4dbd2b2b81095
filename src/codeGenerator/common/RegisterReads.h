// The register read node with generation: the value a subject register had at block entry,
// shared with the subject register or copied into a fresh temporary.
#ifndef HELIART_CODEGENERATOR_COMMON_REGISTERREADS_H
#define HELIART_CODEGENERATOR_COMMON_REGISTERREADS_H

#include "codeGenerator/common/AbstractOperationGenerate.h"
#include "irConstructor/common/IRNodeClasses.h"

namespace codegen {

class RegisterReadExpr : public ::RegisterReadExpr {
public:
    ARegID generateLite() override;
    ARegID generateHeavy() override;
    void generate() override;
    void consumeResult() override;
    // In group blocks the IR context's register-read bitmap marks the registers read.
    void addUse() override;
    void removeUse() override;
    TRegID ownTarget;
};

} // namespace codegen

#endif
