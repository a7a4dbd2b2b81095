// The IR node record and the bases of every node class, with their virtual slot order.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRNODE_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRNODE_H

#include "irConstructor/common/ExpressionType.h"
#include "irConstructor/common/Tlabel.h"

#include <cstdint>

struct BasicBlock;
class Expression;
class AbstractOperation;

// Abstract register number of the code generator; kNoARegID means none is assigned.
using ARegID = uint32_t;
constexpr ARegID kNoARegID = 2046;

// Bits of the node flag word (numbered from the least significant).
namespace NodeFlag {
// An x87 double operation's operand that the instruction read from memory itself (bit 40 plus
// the operand's index): a signalling NaN there stays signalling, unlike one in an x87 register.
constexpr unsigned X87MemoryOperand = 40;
constexpr unsigned StackDerived = 42;
// A subject access whose address is its operand plus the code generator's held displacement:
// set only while a block is generated, after every change of the block's IR.
constexpr unsigned HeldDisplacement = 44;
// With HeldDisplacement: which held register (bit 45 + 2 * bit 49); 0 is the one every block
// finds set, the others those a group member sets before its loop head. (Bits 43 and 50 are
// the traversal's own marks.)
constexpr unsigned HeldSlotLow = 45;
constexpr unsigned HeldSlotHigh = 49;
constexpr unsigned MultiResult = 46;
constexpr unsigned SupersededPinned = 47;
constexpr unsigned Pinned = 48;
constexpr unsigned Traced = 51;
constexpr unsigned ControlTransfer = 52;
constexpr unsigned Constant = 53;
constexpr unsigned HasImmediate = 54;
constexpr unsigned RegisterDefinition = 55;
constexpr unsigned RegisterRead = 56;
constexpr unsigned Commutative = 57;
constexpr unsigned OrderedMemory = 58;
constexpr unsigned Load = 59;
constexpr unsigned Store = 60;
constexpr unsigned RegisterClassShift = 61;
} // namespace NodeFlag

constexpr uint16_t kNoIndex = 0xFFFF;

// Resolves a successor held in a branch or exit into its final target (the code generator's).
class SuccessorResolver {
public:
    virtual ~SuccessorResolver() = default;
    virtual BasicBlock* resolve(BasicBlock* successor, uint64_t companionWord, void* arg) = 0;
};

// The record every node class shares; the code generator reads these fields directly. With the
// virtual table pointer it leaves 8 bytes of the 240-byte pool slot for fields of subclasses.
struct NodeRecord {
    ExpressionType expressionType;
    uint32_t sizeType;
    uint32_t destinationType;
    uint32_t creationTag; // always 10; read only by the code generator
    uint64_t flags;
    void* traversalRecord;
    int32_t useCount;
    uint32_t operandCount;
    uint32_t resultCount;
    Expression* operands[4];
    uint32_t immediates[3];
    uint32_t immediateCount;
    uint32_t targetRegisters[4];
    uint64_t rectificationWords[2];
    uint16_t serial;
    uint16_t index;

    // Class fields; each class uses the ones its kind describes.
    AbstractOperation* link; // superseded definition; a store's or multi-result's first link word
    union {
        AbstractOperation* link2;   // a store's second link word; a multi-result's projection 1
        BasicBlock* falseSuccessor; // a conditional branch's false successor
    };
    uint64_t zeroWord;
    union {
        uint32_t registerId;     // register reads and definitions
        uint32_t successorType;  // exits: 1 direct, 0 computed; branches: 9
        uint32_t targetSelector; // split loads: 32, a plain load into a register
    };
    union {
        ARegID aRegId;            // result projections
        uint32_t resolvedMatches; // successors: the resolved successor is the one asked about
    };
    union {
        Expression* heldConstant; // RegDefinitionImm
        BasicBlock* blockLeft;    // computed exit: the block being left
    };
    // A multi-result node keeps its parts 2-4 where successors keep their targets.
    union {
        BasicBlock* successor; // exit target / branch true successor
        AbstractOperation* link3;
    };
    union {
        BasicBlock* resolvedSuccessor;
        AbstractOperation* link4;
    };
    uint32_t trueTarget;
    uint32_t falseTarget;
    union {
        uint64_t trueModeWord;
        AbstractOperation* link5;
    };
    uint64_t falseModeWord;

    bool hasFlag(unsigned bit) const { return (flags >> bit) & 1; }
    void setFlag(unsigned bit) { flags |= uint64_t(1) << bit; }
    void clearFlag(unsigned bit) { flags &= ~(uint64_t(1) << bit); }
    uint32_t registerClass() const { return uint32_t(flags >> NodeFlag::RegisterClassShift); }
    void setRegisterClass(uint32_t cls)
    {
        flags = (flags & ~(uint64_t(7) << NodeFlag::RegisterClassShift)) |
                (uint64_t(cls & 7) << NodeFlag::RegisterClassShift);
    }
    bool is(ExpressionType type) const { return expressionType == type; }
    bool isConstant() const { return expressionType == ExpressionType::Constant; }
    uint32_t constantValue() const { return immediates[0]; }
};

// Base of every node class. Slots 0-20 in this order.
class AbstractOperation : public NodeRecord {
public:
    virtual ~AbstractOperation();                     // slots 0, 1
    virtual Expression* getAliasExpression();         // 2
    virtual int32_t getAliasOffset();                 // 3
    virtual ARegID generateLite();                    // 4
    virtual ARegID generateHeavy();                   // 5
    virtual ARegID generateValue();                   // 6
    virtual void generate();                          // 7
    virtual void generateStatement();                 // 8
    virtual void addUse() = 0;                        // 9
    virtual void removeUse() = 0;                     // 10
    virtual Expression* getResult(uint32_t i);        // 11
    virtual bool isBranch();                          // 12
    virtual bool isConditionalBranch();               // 13
    virtual bool isBlockExit();                       // 14
    virtual void consumeResult();                     // 15
    virtual Expression* getComputed();                // 16
    virtual Expression* getCondition();               // 17
    virtual uint32_t getFalseDest();                  // 18
    virtual uint32_t getTrueDest();                   // 19
    virtual uint32_t getSuccessorType();              // 20

protected:
    AbstractOperation() {} // leaves the record as it is: nodes are (re)classed in place
    void releaseOperands();
};

// Value-producing nodes. Slots 21-23.
class Expression : public AbstractOperation {
public:
    void addUse() override;
    void removeUse() override;
    virtual uint32_t getRegID();                      // 21
    virtual uint64_t getPossibleBitsMask();           // 22
    virtual uint32_t getDestinationType();            // 23

protected:
    Expression() {}
};

// Statements that write a register or memory. Slots 21-24.
class ResultDestination : public AbstractOperation {
public:
    void addUse() override;
    void removeUse() override;
    virtual void setDefinitionExpr(Expression* value); // 21
    virtual Expression* getDefinitionExpr();           // 22
    virtual uint32_t getRegID();                       // 23
    // 24: the node a kept definition stands for; none for the others.
    virtual AbstractOperation* releaseDefinitionResult();

protected:
    ResultDestination() {}
};

// Block exits and branches. Slots 25-26.
class AbstractSuccessor : public ResultDestination {
public:
    void setDefinitionExpr(Expression* value) override;
    Expression* getDefinitionExpr() override;
    uint32_t getRegID() override;
    bool isBranch() override;
    virtual void resolveSuccessor(SuccessorResolver* resolver, void* arg); // 25
    virtual BasicBlock* getResolvedSuccessor();                           // 26

protected:
    AbstractSuccessor() {}
};

// Conditional branches (ExpressionTypes 6-29). Slot 27.
class AbstractBranch : public AbstractSuccessor {
public:
    bool isConditionalBranch() override;
    Expression* getAliasExpression() override;
    uint32_t getSuccessorType() override;
    uint32_t getTrueDest() override;
    uint32_t getFalseDest() override;
    void resolveSuccessor(SuccessorResolver* resolver, void* arg) override;
    virtual void generateGroupBlockBranch(bool invert, Tlabel label); // 27

protected:
    AbstractBranch() {}
};

// Consuming one use of a node's result is the code generator's (it releases the registers of
// values nobody reads any more); it installs the routine that every node class shares.
using ResultConsumer = void (*)(AbstractOperation* node);
void setResultConsumer(ResultConsumer consumer);

// The default possible-bits mask of a value of this destination and size type.
uint64_t defaultPossibleBitsMask(uint32_t destinationType, uint32_t sizeType);

#endif
