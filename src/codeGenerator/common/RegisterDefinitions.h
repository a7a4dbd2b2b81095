// Register definition nodes: make a value the new content of a subject register. They are the
// IR's definition classes with generation added (namespace codegen: the IR already uses the
// name RegDefinitionImm for its own base).
#ifndef HELIART_CODEGENERATOR_COMMON_REGISTERDEFINITIONS_H
#define HELIART_CODEGENERATOR_COMMON_REGISTERDEFINITIONS_H

#include "codeGenerator/common/AbstractOperationGenerate.h"
#include "irConstructor/common/IRNodeClasses.h"

namespace codegen {

// Makes value operand 0 of a definition, moving one use from the old value to it.
void replaceDefinitionValue(AbstractOperation* definition, Expression* value);

// Type 163: R := operand 0.
class RegDefinition : public ::RegisterDefinition {
public:
    void setDefinitionExpr(Expression* value) override { replaceDefinitionValue(this, value); }
    ARegID generateLite() override;
    ARegID generateHeavy() override;
    void generate() override;
    void consumeResult() override { consumeNodeResult(this); }
};

// Type 165: R := the constant node's 32-bit value.
class RegDefinitionImm : public ::RegDefinitionImm {
public:
    ARegID generateLite() override;
    ARegID generateHeavy() override;
    void generate() override;
    void consumeResult() override { consumeNodeResult(this); }
    uint32_t constant() { return getDefinitionExpr()->constantValue(); }
};

// Type 120: a pinned definition that a later one superseded; emits nothing.
class SuppressedRegDefinition : public ::KeptRegisterDefinition {
public:
    void setDefinitionExpr(Expression* value) override { replaceDefinitionValue(this, value); }
    ARegID generateLite() override;
    ARegID generateHeavy() override;
    void generate() override {}
    void consumeResult() override { consumeNodeResult(this); }
    AbstractOperation* releaseDefinitionResult() override;
};

// Type 121.
class SuppressedRegDefinitionImm : public ::KeptRegDefinitionImm {
public:
    ARegID generateLite() override;
    ARegID generateHeavy() override;
    void generate() override {}
    void consumeResult() override { consumeNodeResult(this); }
};

// Type 123: a settled pending definition; emits nothing.
class SettledRegDefinition : public ::RetiredDefinitionHolder {
public:
    void setDefinitionExpr(Expression* value) override { replaceDefinitionValue(this, value); }
    ARegID generateLite() override;
    ARegID generateHeavy() override { return generateLite(); }
    void generate() override {}
    void consumeResult() override { consumeNodeResult(this); }
    Expression* getDefinitionExpr() override { return operands[0]; }
};

// Saves R's value from before its redefinition into a fresh temporary that the block's read
// node of R hands to its later readers (group blocks).
void saveOldRegisterValue(uint32_t r);
// In a group block, R is 0-7 and still read after this definition.
bool mustSaveOldValue(uint32_t r);

} // namespace codegen

#endif
