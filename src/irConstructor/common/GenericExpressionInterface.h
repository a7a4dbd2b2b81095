// The expression builder: the one object through which the front end makes IR.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_GENERICEXPRESSIONINTERFACE_H
#define HELIART_IRCONSTRUCTOR_COMMON_GENERICEXPRESSIONINTERFACE_H

#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNode.h"

#include <cstdint>
#include <initializer_list>

// Holds nothing but the virtual destructor, so the derived builder's own operations start right
// after the destructor's slots. A virtual function added here would push every one of them along.
class GenericExpressionInterface {
public:
    // Under the Itanium C++ ABI a virtual destructor takes two table entries, one that destroys
    // the object and one that also deletes it.
    virtual ~GenericExpressionInterface() {} // slots 0, 1
};

// The builder. Its virtual operations are in the fixed slot order 2-83; `dt` is the
// destination-type argument (0 signed, 1 unsigned, 2 plain bits, 3-5 floating precisions).
// The four branch target arguments are: true target, pointer to the true successor's mode
// word, false target, pointer to the false successor's mode word.
class GenericExpressionInterfaceIRMkI : public GenericExpressionInterface {
public:
    using Targets = const uint64_t*;

    // Overrides the base destructor and so reuses slots 0 and 1; the first new slot goes to
    // makeAdd.
    ~GenericExpressionInterfaceIRMkI() override {}
    // Slots follow declaration order, and the numbers at the right are only notes. A virtual
    // function inserted before makeSubtract would move that from 3 to 4 and shift all later ones
    // too, so keep the order and the count when editing.
    virtual Expression* makeAdd(uint32_t dt, Expression* a, Expression* b);            // 2
    virtual Expression* makeSubtract(uint32_t dt, Expression* a, Expression* b);       // 3
    virtual Expression* makeMultiply(uint32_t dt, Expression* a, Expression* b);       // 4
    // Gives the upper 32 bits of the 64-bit product. dt 0 sign-extends both operands, any other dt
    // zero-extends them; two constants fold to a constant node.
    virtual Expression* makeMultiplyHigh(uint32_t dt, Expression* a, Expression* b);   // 5
    // The result need not be a Divide node: a divisor of 1 returns a itself, two constants fold,
    // and signed division by -1 becomes a negate. Division by a constant zero stays a node.
    virtual Expression* makeDivide(uint32_t dt, Expression* a, Expression* b);         // 6
    // A divisor of 1 gives the constant 0 whatever a is. Signed folds take the sign of the
    // dividend: -7 and 2 give -1.
    virtual Expression* makeRemainder(uint32_t dt, Expression* a, Expression* b);      // 7
    virtual Expression* makeAnd(uint32_t dt, Expression* a, Expression* b);            // 8
    virtual Expression* makeOr(uint32_t dt, Expression* a, Expression* b);             // 9
    virtual Expression* makeNot(uint32_t dt, Expression* a);                           // 10
    virtual Expression* makeXor(uint32_t dt, Expression* a, Expression* b);            // 11
    // makeDivide calls this with dt 2 for a signed x / -1, so it has to accept plain bits for a
    // value that was signed.
    virtual Expression* makeNegate(uint32_t dt, Expression* a);                        // 12
    // dt has no effect here, as a left shift is the same for signed and unsigned values. A zero
    // value or zero count returns a unchanged; constants fold only when sizeType is not kSize64.
    virtual Expression* makeShiftLeftSized(uint32_t dt, Expression* a, Expression* count,
                                           uint32_t sizeType);                        // 13
    // dt chooses the fill: 0 copies the sign bit, anything else shifts in zeros. With count 4,
    // 0x80000000 folds to 0xF8000000 for dt 0 and to 0x08000000 for dt 1.
    virtual Expression* makeShiftRightSized(uint32_t dt, Expression* a, Expression* count,
                                            uint32_t sizeType);                       // 14
    virtual Expression* makeEqual(uint32_t dt, Expression* a, Expression* b);          // 15
    virtual Expression* makeNotEqual(uint32_t dt, Expression* a, Expression* b);       // 16
    virtual Expression* makeGreaterThan(uint32_t dt, Expression* a, Expression* b);    // 17
    virtual Expression* makeGreaterOrEqual(uint32_t dt, Expression* a, Expression* b); // 18
    virtual Expression* makeLessThan(uint32_t dt, Expression* a, Expression* b);       // 19
    virtual Expression* makeLessOrEqual(uint32_t dt, Expression* a, Expression* b);    // 20
    virtual Expression* makeLogicalAnd(uint32_t dt, Expression* a, Expression* b);     // 21
    virtual Expression* makeLogicalOr(uint32_t dt, Expression* a, Expression* b);      // 22
    virtual Expression* makeLogicalNot(uint32_t dt, Expression* a);                    // 23
    // The parameter is 64 bits wide, so how the caller widens matters: a uint32_t is
    // zero-extended, while a negative int arrives with its upper word set. ConstantCache::bucketOf
    // sees two of those upper bits, though its cells compare only the low word.
    virtual Expression* makeConstant(uint64_t value);                                  // 24
    virtual Expression* makeSignedConstant(uint64_t value);                            // 25
    // The int and unsigned forms have names of their own instead of being overloads, so the call
    // names its slot and the argument's type does not choose it.
    virtual Expression* makeConstantFromInt(int value);                                // 26
    virtual Expression* makeConstantFromUnsigned(unsigned value);                      // 27
    virtual Expression* makeSignedConstantFromInt(int value);                          // 28
    virtual Expression* makeSignedConstantFromUnsigned(unsigned value);                // 29
    virtual Expression* makeSelect(Expression* cond, Expression* a, Expression* b);    // 30
    virtual Expression* makeFloatNegate(uint32_t dt, Expression* a);                   // 31
    virtual Expression* makeFloatSquareRoot(uint32_t dt, Expression* a);               // 32
    virtual Expression* makeFloatAbsolute(uint32_t dt, Expression* a);                 // 33
    // Takes no operands but still fills slot 34; removing it would renumber everything from
    // makeByteSwap on.
    virtual Expression* unsupportedOperation();                                        // 34
    virtual Expression* makeByteSwap(uint32_t dt, uint32_t sizeType, Expression* a);   // 35
    // The order is address, size, dt, the reverse of readRegister and the sized shifts. Both are
    // uint32_t, so a swap compiles silently: passing kUnsigned, kSize32 reads as kSize16 (1) and
    // kPlainBits (2).
    virtual Expression* makeLoad(Expression* address, uint32_t sizeType, uint32_t dt); // 36
    virtual AbstractOperation* makeStore(Expression* address, Expression* value,
                                         uint32_t sizeType, uint32_t dt);             // 37
    // The immediate forms take k as a raw word instead of a node, so a negative number is passed
    // as its two's complement, -4 as 0xFFFFFFFC.
    virtual Expression* makeAddImmediate(uint32_t dt, Expression* a, uint32_t k);      // 38
    virtual Expression* makeLessThanImmediate(uint32_t dt, Expression* a, uint32_t k); // 39
    // The offset comes first and is signed, unlike the unsigned k of makeAddImmediate.
    virtual Expression* makeLoadBasePlusOffset(int offset, Expression* base, uint32_t sizeType,
                                               uint32_t dt);                          // 40
    // Has the same signature as makeLoad, so the compiler cannot tell a mix-up of the two.
    virtual Expression* makeLoadVariant(Expression* address, uint32_t sizeType,
                                        uint32_t dt);                                 // 41
    virtual AbstractOperation* makeStoreBasePlusOffset(int offset, Expression* base,
                                                       Expression* value, uint32_t sizeType,
                                                       uint32_t dt);                  // 42
    // Each address is described by four arguments in the same order: address, size, offset, space.
    // Offset and space are both int32_t, so exchanging them compiles. Besides the returned int
    // there are two outputs, through distance and contained.
    virtual int compareAddresses(Expression* address1, uint32_t size1, int32_t offset1,
                                 int32_t space1, Expression* address2, uint32_t size2,
                                 int32_t offset2, int32_t space2, int32_t* distance,
                                 uint8_t* contained);                                 // 43
    // Each target travels with its own mode pointer. When inverting a condition by swapping
    // successors, swap both pairs; exchanging only the targets would join each successor to the
    // other one's mode word.
    virtual AbstractBranch* makeConditionalBranch(Expression* cond, uint32_t trueTarget,
                                                  Targets trueMode, uint32_t falseTarget,
                                                  Targets falseMode);                 // 44
    virtual AbstractBranch* makeBranchOnValue(Expression* x, uint32_t trueTarget,
                                              Targets trueMode, uint32_t falseTarget,
                                              Targets falseMode);                     // 45
// Declares one virtual function with the shared two-operand signature, so each use below takes one
// slot and their order matters as much as that of the written-out declarations. There is no dt
// parameter: whatever differs between these branches is carried by the name alone.
#define HELIART_TWO_OPERAND_BRANCH(name)                                                    \
    virtual AbstractBranch* name(Expression* a, Expression* b, uint32_t trueTarget,         \
                                 Targets trueMode, uint32_t falseTarget, Targets falseMode)
    HELIART_TWO_OPERAND_BRANCH(makeBranchEqual);                                       // 46
    HELIART_TWO_OPERAND_BRANCH(makeBranchNotEqual);                                    // 47
    HELIART_TWO_OPERAND_BRANCH(makeBranchLessThan);                                    // 48
    HELIART_TWO_OPERAND_BRANCH(makeBranchLessOrEqual);                                 // 49
    HELIART_TWO_OPERAND_BRANCH(makeFloatBranchEqual);                                  // 50
    HELIART_TWO_OPERAND_BRANCH(makeFloatBranchLessThan);                               // 51
    HELIART_TWO_OPERAND_BRANCH(makeFloatBranchLessOrGreater);                          // 52
    HELIART_TWO_OPERAND_BRANCH(makeFloatBranchLessOrEqual);                            // 53
    HELIART_TWO_OPERAND_BRANCH(makeBranchAndNonZero);                                  // 54
    HELIART_TWO_OPERAND_BRANCH(makeBranchAndZero);                                     // 55
    HELIART_TWO_OPERAND_BRANCH(makeBranchOrNonZero);                                   // 56
    HELIART_TWO_OPERAND_BRANCH(makeBranchOrZero);                                      // 57
    // Has the same parameter types as the two-operand branches around it, but the second operand
    // is marked as ignored; the condition is passed in cond.
    virtual AbstractBranch* makeFusedBranch(Expression* cond, Expression* ignored,
                                            uint32_t trueTarget, Targets trueMode,
                                            uint32_t falseTarget, Targets falseMode); // 58
    HELIART_TWO_OPERAND_BRANCH(makeBranchAndBit);                                      // 59
#undef HELIART_TWO_OPERAND_BRANCH
// As above, but the second operand is a raw word. k and trueTarget are neighbours of the same
// type, so exchanging them compiles without complaint.
#define HELIART_IMMEDIATE_BRANCH(name)                                                      \
    virtual AbstractBranch* name(Expression* x, uint32_t k, uint32_t trueTarget,            \
                                 Targets trueMode, uint32_t falseTarget, Targets falseMode)
    HELIART_IMMEDIATE_BRANCH(makeBranchAndImmediate);                                  // 60
    HELIART_IMMEDIATE_BRANCH(makeBranchEqualImmediate);                                // 61
    HELIART_IMMEDIATE_BRANCH(makeBranchNotEqualImmediate);                             // 62
    HELIART_IMMEDIATE_BRANCH(makeBranchGreaterThanImmediate);                          // 63
    HELIART_IMMEDIATE_BRANCH(makeBranchGreaterOrEqualImmediate);                       // 64
    HELIART_IMMEDIATE_BRANCH(makeBranchLessThanImmediate);                             // 65
    HELIART_IMMEDIATE_BRANCH(makeBranchLessOrEqualImmediate);                          // 66
    HELIART_IMMEDIATE_BRANCH(makeBranchBitTest);                                       // 67
#undef HELIART_IMMEDIATE_BRANCH
    // Like unsupportedOperation, this holds a place in the table: without it makeSignExtendTo64
    // would move to 68.
    virtual int unsupportedQuery();                                                    // 68
    virtual Expression* makeSignExtendTo64(uint32_t dt, Expression* a);                // 69
    virtual Expression* makeParity(Expression* a);                                     // 70
    // These shifts have no sizeType parameter; a caller that needs a 64-bit shift has to use the
    // sized forms in slots 13 and 14.
    virtual Expression* makeShiftLeft(uint32_t dt, Expression* a, Expression* b);      // 71
    virtual Expression* makeShiftRight(uint32_t dt, Expression* a, Expression* b);     // 72
    virtual Expression* makeRotateLeft(uint32_t dt, Expression* a, Expression* b);     // 73
    // The immediate forms from here on are in slot order, not grouped by kind, and
    // makeAddImmediate and makeLessThanImmediate sit apart at 38 and 39. Do not sort them or bring
    // them together.
    virtual Expression* makeEqualImmediate(uint32_t dt, Expression* a, uint32_t k);    // 74
    virtual Expression* makeShiftLeftImmediate(uint32_t dt, Expression* a, uint32_t n);  // 75
    virtual Expression* makeShiftRightImmediate(uint32_t dt, Expression* a, uint32_t n); // 76
    virtual Expression* makeAndImmediate(uint32_t dt, Expression* a, uint32_t m);      // 77
    virtual Expression* makeMultiplyImmediate(uint32_t dt, Expression* a, uint32_t k); // 78
    virtual Expression* makeNotEqualImmediate(uint32_t dt, Expression* a, uint32_t k); // 79
    virtual Expression* makeOrImmediate(uint32_t dt, Expression* a, uint32_t k);       // 80
    virtual Expression* makeXorImmediate(uint32_t dt, Expression* a, uint32_t k);      // 81
    virtual Expression* makeLessOrEqualImmediate(uint32_t dt, Expression* a, uint32_t k); // 82
    virtual Expression* makeRotateLeftImmediate(uint32_t dt, Expression* a, uint32_t n);  // 83

    // ---- operations outside the table ----
    Expression* readRegister(uint32_t reg, uint32_t dt, uint32_t sizeType);
    // Fixes the width to 32 bits. Like the rest of this section it is not virtual: adding or
    // moving members here leaves the slots alone, but a derived class cannot override them.
    Expression* readRegister32(uint32_t reg, uint32_t dt) { return readRegister(reg, dt, kSize32); }
    void setRegDef(uint32_t reg, Expression* value);
    void assignRegister(uint32_t reg, Expression* value);
    AbstractBranch* makeBranchOnConstantFirst(Expression* cond, bool negate, uint32_t trueTarget,
                                              Targets trueMode, uint32_t falseTarget,
                                              Targets falseMode);
    Expression* makeCroppedAddress(Expression* address, uint8_t allowSplit);
    // The address of a plain load or store: a sum of two clean terms (and a displacement below
    // a page) stays uncropped while the wrap guard is in force; anything else as above.
    Expression* makeAccessAddress(Expression* address);
    // The value's low word zero-extended to 64 bits: the value itself where its host register
    // already has a clear upper word, else a crop.
    Expression* makeZeroExtendedWord(Expression* value);
    Expression* makeAccessIdentifier(Expression* address, uint8_t strip, int32_t offset);
    Expression* makeAtomicNot(uint32_t dt, Expression* address, uint32_t sizeType);
    Expression* makeAtomicNegate(uint32_t dt, Expression* address, uint32_t sizeType);
    // The atomic operations take dt first and sizeType last, the opposite of load and store, where
    // sizeType comes before dt at the end.
    Expression* makeAtomicAdd(uint32_t dt, Expression* address, Expression* value, uint32_t sizeType);
    Expression* makeAtomicSubtract(uint32_t dt, Expression* address, Expression* value,
                                   uint32_t sizeType);
    Expression* makeAtomicAnd(uint32_t dt, Expression* address, Expression* value, uint32_t sizeType);
    Expression* makeAtomicOr(uint32_t dt, Expression* address, Expression* value, uint32_t sizeType);
    Expression* makeAtomicXor(uint32_t dt, Expression* address, Expression* value, uint32_t sizeType);
    Expression* makeAtomicExchange(uint32_t dt, Expression* address, Expression* value,
                                   uint32_t sizeType);
    Expression* makeAtomicCompareExchange(uint32_t dt, Expression* address, Expression* value1,
                                          Expression* value2, uint32_t sizeType);
    Expression* makeFloatToSingle(Expression* a);
    Expression* makeFloatToDouble(Expression* a);
    // Four uint32_t arguments stand in a row here, so only their order tells them apart; the last
    // of them is marked as ignored but must still be passed.
    Expression* makeSizedExtend(Expression* x, uint32_t dt, uint32_t sizeType,
                                uint32_t containingSizeType, uint32_t ignored, int32_t byteOffset);
    // Floating add, subtract, multiply and divide are outside the table, although negate, square
    // root and absolute value have slots 31 to 33. The first four take dt for the precision; the
    // three compares after them have no such parameter.
    Expression* makeFloatAdd(uint32_t dt, Expression* a, Expression* b);
    Expression* makeFloatSubtract(uint32_t dt, Expression* a, Expression* b);
    Expression* makeFloatMultiply(uint32_t dt, Expression* a, Expression* b);
    Expression* makeFloatDivide(uint32_t dt, Expression* a, Expression* b);
    Expression* makeFloatLessOrEqual(Expression* a, Expression* b);
    Expression* makeFloatLessThan(Expression* a, Expression* b);
    Expression* makeFloatLessOrGreater(Expression* a, Expression* b);
    // load and store take the same arguments in the same order as makeLoad and makeStore, but are
    // not virtual.
    Expression* load(Expression* address, uint32_t sizeType, uint32_t dt);
    AbstractOperation* store(Expression* address, Expression* value, uint32_t sizeType, uint32_t dt);

    // The IR context of the block being built; null between translations.
    IRContext* irContext = nullptr;

protected:
    // Looks the node up (with lookupDt) and otherwise makes and enters it (with storedDt).
    Expression* makeNode(ExpressionType type, uint32_t lookupDt, uint32_t storedDt,
                         uint32_t sizeType, std::initializer_list<Expression*> operands,
                         std::initializer_list<uint32_t> immediates, bool commutative,
                         uint32_t registerClass = 0, bool enter = true);
    // Looks up with the caller's dt but stores kPlainBits, so the dt of a request cannot be read
    // back from the node. The width is fixed at 32 bits, and registerClass and enter keep their
    // defaults of 0 and true.
    Expression* makePlainNode(ExpressionType type, uint32_t dt, std::initializer_list<Expression*> operands,
                              std::initializer_list<uint32_t> immediates, bool commutative)
    {
        return makeNode(type, dt, kPlainBits, kSize32, operands, immediates, commutative);
    }
    // Here dt follows the operands and immediates, whereas makeNode takes its types before them.
    AbstractBranch* makeBranchNode(ExpressionType kind, std::initializer_list<Expression*> operands,
                                   std::initializer_list<uint32_t> immediates, uint32_t dt,
                                   uint32_t trueTarget, Targets trueMode, uint32_t falseTarget,
                                   Targets falseMode);
    // The caller states whether a and b may be exchanged. Pass true only where the order cannot
    // change the result, so not for subtract, divide or less-than.
    Expression* makeFloatOperation(ExpressionType type, uint32_t dt, Expression* a, Expression* b,
                                   bool commutative);
    Expression* makeFloatCompare(ExpressionType type, Expression* a, Expression* b, bool commutative);
    // An unsigned compare of a with b (or with an immediate when b is null) takes them unextended.
    bool comparedUnextended(uint32_t dt, Expression* a, Expression* b);
    Expression* makeAtomic(ExpressionType type, uint32_t sizeType,
                           std::initializer_list<Expression*> operands);
    // sizeType comes before dt here, while makeNode wants both destination types before the size;
    // take care when passing these on.
    Expression* memoryAccessNode(ExpressionType type, uint32_t sizeType, uint32_t dt,
                                 std::initializer_list<Expression*> operands);
    Expression* aliasedLoadValue(Expression* address, uint32_t sizeType, uint32_t dt);
    void deleteDeadStores(Expression* address, uint32_t sizeType);
    Expression* planLoad(Expression* address, uint32_t sizeType, uint32_t dt);
    AbstractOperation* planStore(Expression* address, Expression* value, uint32_t sizeType,
                                 uint32_t dt);
    // The memory-consistency form of a load or store: plants its barrier, may wrap *address,
    // sets *identifier (null when the form has none) and answers the access's type.
    ExpressionType planAccessForm(bool store, bool floating, Expression** address,
                                  Expression** identifier);
    void plantBarrier(ExpressionType type, Expression* address);
    Expression* largeConstantSubtract(uint32_t dt, Expression* a, Expression* b);
    // Returns a reference, so there is no null to test for. Even a fold may need it:
    // makeMultiplyHigh creates its constant node through this context, so operations are to be
    // called only while a block is being built.
    IRContext& context();
};

// The class of the one global builder; only its destructors differ.
class GlobalExpressionBuilder final : public GenericExpressionInterfaceIRMkI {
public:
    // Replaces what slots 0 and 1 hold and adds no virtual function, so the layout from slot 2 on
    // is that of the parent.
    ~GlobalExpressionBuilder() override {}
};

// A single object shared by all users, with a single irContext pointer. It can therefore serve
// only one block at a time: changing the pointer redirects every later operation, whoever calls
// it.
extern GlobalExpressionBuilder expressionBuilder;

#endif
