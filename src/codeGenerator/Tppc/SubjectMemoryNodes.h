// Subject memory load and store nodes: byte-reversed or plain indexed accesses, the memory base,
// staging of 64-bit and floating values, and the noted fault sites.
#ifndef HELIART_CODEGENERATOR_TPPC_SUBJECTMEMORYNODES_H
#define HELIART_CODEGENERATOR_TPPC_SUBJECTMEMORYNODES_H

#include "codeGenerator/Tppc/NodeEmission.h"
#include "codeGenerator/common/StatementShapes.h"

// The state slot number that means "already in a floating register".
constexpr uint32_t kFloatRegisterSlot = 32;

// The common integer load: D := the value at Y + X (Y 0: X alone).
void generateIndexedLoad(Expression* node, TRegID d, TRegID x, TRegID y);
// The common integer store: the value V to Y + X.
void generateIndexedStore(ResultDestination* node, TRegID x, TRegID y, TRegID v);
// The floating forms (value type 4 double, any other single).
void generateIndexedFloatLoad(Expression* node, TRegID d, TRegID x, TRegID y);
void generateIndexedFloatStore(ResultDestination* node, TRegID x, TRegID y, TRegID v);

// A 32-bit subject load whose one use is the value of a 32-bit subject store: the copy moves the
// word unreversed, and each access may take its address's displacement.
bool isUnreversedCopy(const AbstractOperation* load);
bool storesUnreversedCopy(const AbstractOperation* store);

// Loads keep the IR's alias rule: the address is operand 0.
class SubjectLoadExpr : public OneOpLoadExpr {
public:
    Expression* getAliasExpression() override { return operands[0]; }
    int32_t getAliasOffset() override { return 0; }
};

#define HELIART_LOAD_NODE(Name)                                               \
    class Name : public SubjectLoadExpr {                                     \
    public:                                                                   \
        void generate() override;                                             \
    };
#define HELIART_STORE_NODE(Name)                                              \
    class Name : public TwoOpStoreExpr {                                      \
    public:                                                                   \
        void generate() override;                                             \
    };

HELIART_LOAD_NODE(LoadFromIndexedAddressExpr)
HELIART_LOAD_NODE(LoadFromRegisterAddressExpr)
HELIART_LOAD_NODE(LoadFromSubjectAddressExpr)
HELIART_LOAD_NODE(LoadFloatFromIndexedAddressExpr)
HELIART_LOAD_NODE(LoadFloatFromRegisterAddressExpr)
HELIART_LOAD_NODE(LoadFloatFromSubjectAddressExpr)
HELIART_STORE_NODE(StoreToIndexedAddressExpr)
HELIART_STORE_NODE(StoreToRegisterAddressExpr)
HELIART_STORE_NODE(StoreToSubjectAddressExpr)
HELIART_STORE_NODE(StoreFloatToIndexedAddressExpr)
HELIART_STORE_NODE(StoreFloatToRegisterAddressExpr)
HELIART_STORE_NODE(StoreFloatToSubjectAddressExpr)
// The bits of a floating value copied unconverted: a load whose only user stores it again moves
// the subject's bytes in their own order.
HELIART_LOAD_NODE(LoadDoubleFromHostAddressExpr)
HELIART_STORE_NODE(StoreDoubleToHostAddressExpr)
// The first half of a split floating load: the subject's bytes reversed into a state slot, or
// (slot 32) straight into the node's floating register.
HELIART_LOAD_NODE(LoadToStateSlotExpr)

#undef HELIART_LOAD_NODE
#undef HELIART_STORE_NODE

// The single and double classes of a pair share one generate, which reads the value type.
using LoadSingleFromIndexedAddressExpr = LoadFloatFromIndexedAddressExpr;
using LoadDoubleFromIndexedAddressExpr = LoadFloatFromIndexedAddressExpr;
using LoadSingleFromSubjectAddressExpr = LoadFloatFromSubjectAddressExpr;
using LoadDoubleFromSubjectAddressExpr = LoadFloatFromSubjectAddressExpr;
using StoreSingleToIndexedAddressExpr = StoreFloatToIndexedAddressExpr;
using StoreDoubleToIndexedAddressExpr = StoreFloatToIndexedAddressExpr;
using StoreSingleToSubjectAddressExpr = StoreFloatToSubjectAddressExpr;
using StoreDoubleToSubjectAddressExpr = StoreFloatToSubjectAddressExpr;

HELIART_VALUE_NODE(SubjectWindowAddressExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(PageBaseSelectExpr, OneOpIntegerExpr)

#endif
