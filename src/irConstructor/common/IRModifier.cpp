// The IR modifier: rewrites nodes in place before code generation, and the split of x87
// register definitions into their 64-bit halves.
#include "irConstructor/common/IRPassSwitches.h"
#include "irConstructor/common/IRModifier.h"

#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/IRErrors.h"
#include "irConstructor/common/IRRectification.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/AccessBoundedValues.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "irConstructor/common/UpperWordFacts.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/SwapMode.h"

using namespace folding;
using E = ExpressionType;

namespace {

// Fresh identity for a node rewritten in place: a new serial and the current rectification
// words.
void renew(IRContext&, AbstractOperation* node)
{
    // The counter goes up with each renewal, so of two nodes renewed in turn the later one carries
    // the higher serial.
    node->serial = irNodeSerialCounter++;
    copyRectificationState(node);
}

// A node holds uses on its operands while it has a use itself. The rewrites below therefore move
// use counts for a live node and leave them alone for a dead one.
bool isLive(const AbstractOperation* node)
{
    return node->useCount > 0;
}

// Replaces operand i of a node, moving the node's use when it holds one.
void replaceOperand(AbstractOperation* node, uint32_t i, Expression* replacement)
{
    // The replacement may be built on the old operand, as the cropped address in irModifyNode is.
    // Its use is counted first, so the old operand gains the use of its new reader before it loses
    // this node's and does not fall to zero in between.
    Expression* old = node->operands[i];
    node->operands[i] = replacement;
    if (isLive(node)) {
        replacement->addUse();
        old->removeUse();
    }
}

// ---- 80-bit lowering ----

struct CallOutRow {
    ExpressionType from;
    ExpressionType to;
    bool needsExtended;  // only when the node's destination type is 5
    bool gathersOperands; // operands become their 64-bit halves
    bool givesExtended;   // the result is an 80-bit value: two projections
    bool givesRoundedUp = false; // and a third: the x87's C1, whether it rounded up
};

// The flags follow the field order of CallOutRow. Rows with needsExtended set have front-end types
// that also occur with other destination types, so callOutFor checks the destination before it
// gives them out; the other rows apply whatever the destination. Rows that leave the last flag
// out, such as absolute and negate, get two projections, and an X87RoundedUp node on such an
// operation ends in the fatal report of lowerRoundedUp.
constexpr CallOutRow kCallOuts[] = {
    {E::FloatAdd, E::X87CallOutAdd, true, true, true, true},
    {E::FloatSubtract, E::X87CallOutSubtract, true, true, true, true},
    {E::FloatMultiply, E::X87CallOutMultiply, true, true, true, true},
    {E::FloatDivide, E::X87CallOutDivide, true, true, true, true},
    {E::FloatAbsolute, E::X87CallOutAbsolute, true, true, true},
    {E::FloatNegate, E::X87CallOutNegate, true, true, true},
    {E::FloatSquareRoot, E::X87CallOutSquareRoot, true, true, true, true},
    {E::X87RoundToInteger, E::X87CallOutRoundToInteger, true, true, true, true},
    {E::X87Op56, E::X87CallOut52, false, false, true},
    {E::X87Op57, E::X87CallOut53, false, false, true},
    {E::X87Op60, E::X87CallOut62, false, false, true},
    {E::X87Op61, E::X87CallOut63, false, false, true},
    {E::X87Op58, E::X87CallOut54, false, true, false},
    {E::X87Op59, E::X87CallOut55, false, true, false},
    {E::X87Op74, E::X87CallOut73, false, true, false},
    {E::X87Op75, E::X87CallOut73, false, true, false},
    {E::X87Op82, E::X87CallOut70, false, true, true},
    {E::X87Op150, E::X87CallOut71, true, false, true},
    {E::X87StoreRoundedUp, E::X87CallOutStoreRoundedUp, false, true, false},
};

constexpr uint32_t kCallOutCount = sizeof kCallOuts / sizeof kCallOuts[0];

// The row of each type (or -1): every node of every block is asked, and a search of the rows
// cost it more than the rest of the modifier's dispatch.
struct CallOutIndex {
    // Holds a row number or -1. The signed byte limits the table to 127 rows, which
    // eachTypeHasOneRow checks.
    int8_t row[kExpressionTypeCount];
};

constexpr CallOutIndex buildCallOutIndex()
{
    CallOutIndex index{};
    // The braces above zero the array, and 0 would name the FloatAdd row. Each type must therefore
    // be set to -1 before the real rows are entered.
    for (uint32_t type = 0; type < kExpressionTypeCount; ++type)
        index.row[type] = -1;
    for (uint32_t i = 0; i < kCallOutCount; ++i)
        index.row[toU32(kCallOuts[i].from)] = int8_t(i);
    return index;
}

// One row per type: the index then finds what a search of the rows in order would.
constexpr bool eachTypeHasOneRow()
{
    // With two rows for one type the later would overwrite the earlier in buildCallOutIndex, where
    // a search in order would have found the earlier. A type beyond the enumeration would write
    // outside the index.
    for (uint32_t i = 0; i < kCallOutCount; ++i) {
        if (toU32(kCallOuts[i].from) >= kExpressionTypeCount)
            return false;
        for (uint32_t j = i + 1; j < kCallOutCount; ++j)
            if (kCallOuts[j].from == kCallOuts[i].from)
                return false;
    }
    // Row numbers are cast to int8_t, so 128 rows or more could turn into negative entries that
    // read as "no row".
    return kCallOutCount < 128;
}
static_assert(eachTypeHasOneRow(), "a type has one call-out row at most");

constexpr CallOutIndex kCallOutIndex = buildCallOutIndex();

// Returns the row that applies to the node, or null. The call-out types are not themselves in the
// "from" column, so a node that was lowered once gets null when another path visits it again.
const CallOutRow* callOutFor(const AbstractOperation* node)
{
    const uint32_t type = toU32(node->expressionType);
    if (type >= kExpressionTypeCount || kCallOutIndex.row[type] < 0)
        return nullptr;
    const CallOutRow& row = kCallOuts[kCallOutIndex.row[type]];
    // A FloatAdd on doubles has a row but gets null here, and stays an ordinary add.
    return !row.needsExtended || node->destinationType == kExtendedFloat ? &row : nullptr;
}

// Turns the node into its call-out in place, so readers that point at it stay valid. They reach
// the 80-bit value afterwards through getResult, once gatherExtendedOperands or
// splitX87Definitions sees the MultiResult flag.
void lowerToCallOut(GenericExpressionInterfaceIRMkI& builder, IRContext& context,
                    AbstractOperation* node, const CallOutRow& row, IRModification modification)
{
    // Two slots for each of up to four operands. They must start as null, because the packing
    // below takes a null slot to mean that there is no such half.
    Expression* halves[8] = {};
    uint32_t operandCount = node->operandCount;
    if (row.gathersOperands) {
        gatherExtendedOperands(builder, context, node, 0, operandCount - 1, halves,
                               modification);
        // Closes the gaps left by operands without a second half. For a pair followed by a plain
        // double the slots are {a0, a1, b, null}, so the operands become a0, a1, b and the count
        // 3. At most four are kept.
        uint32_t count = 0;
        for (uint32_t i = 0; i < 2 * operandCount && count < 4; ++i)
            if (halves[i])
                node->operands[count++] = halves[i];
        node->operandCount = count;
    }
    // The single and double conversions share a type: the front end's type stays behind.
    if (row.to == E::X87CallOut73)
        node->immediates[0] = uint32_t(row.from);
    node = reclassNode(node, row.to);
    node->sizeType = kNotSized;
    node->destinationType = kPlainBits;
    node->setRegisterClass(0);
    node->setFlag(NodeFlag::MultiResult);
    // Rows without an 80-bit result make no projections; their result count and links stay as they
    // were.
    if (!row.givesExtended)
        return;
    // The projections start without uses. Whoever takes one adds the use and gives up its own use
    // of the call-out.
    node->resultCount = row.givesRoundedUp ? 3 : 2;
    AbstractOperation* results[3] = {};
    for (uint32_t i = 0; i < node->resultCount; ++i) {
        AbstractOperation*& result = results[i];
        result = context.createNode(E::ResultProjection);
        result->sizeType = kSize64;
        result->resultCount = 1;
        result->operands[0] = static_cast<Expression*>(node);
        result->operandCount = 1;
        result->aRegId = kNoARegID;
    }
    // The links give the results in order: first half, second half, then C1. The third stays null
    // when the row gives no rounding result.
    node->link = results[0];
    node->link2 = results[1];
    node->link3 = results[2];
}

// C1 of an 80-bit arithmetic call-out: its third result (0 or 1), taken whole by an AND with 1.
void lowerRoundedUp(GenericExpressionInterfaceIRMkI& builder, IRContext& context,
                    AbstractOperation* node, IRModification modification)
{
    Expression* operation = node->operands[0];
    // The arithmetic operation must be lowered first, since its third result exists only after
    // lowerToCallOut. If its consumers were visited earlier it is a call-out already and this
    // changes nothing.
    irModifyNode(builder, operation, context, modification);
    // Catches an operation that was not lowered, for example because its destination is not 80
    // bits wide, and one whose row gives just two results.
    if (!operation->hasFlag(NodeFlag::MultiResult) || operation->resultCount < 3)
        reportIRFatal("ir-mod: C1 of an operation without a rounding result");
    replaceOperand(node, 0, operation->getResult(2));
    node = reclassNode(node, E::AndImm);
    node->immediates[0] = 1;
    node->immediateCount = 1;
    node->setFlag(NodeFlag::HasImmediate);
    node->sizeType = kSize32;
    node->destinationType = kPlainBits;
}

// ---- x86 divide ----

void lowerDivide(IRContext& context, AbstractOperation* divide)
{
    // Rewrites both projections of one divide at once: the quotient becomes a 64-bit divide and
    // the remainder the dividend minus quotient times divisor. For 100 by 7 the quotient is 14,
    // the product 98 and the remainder 2. Afterwards neither node is a ResultProjection, so
    // visiting the second one does not start the lowering again.
    Expression* quotient = divide->link ? static_cast<Expression*>(divide->link) : nullptr;
    Expression* remainder = divide->link2 ? static_cast<Expression*>(divide->link2) : nullptr;
    Expression* high = divide->operands[0];
    Expression* low = divide->operands[1];
    Expression* divisor = divide->operands[2];
    uint32_t signedness = divide->destinationType == kSigned ? kSigned : kUnsigned;

    // Operand 0 of the divide is the high word and operand 1 the low word; Combine64 takes them
    // the other way round.
    AbstractOperation* dividend = context.createNode(E::Combine64);
    dividend->sizeType = kSize64;
    dividend->resultCount = 1;
    dividend->operands[0] = low;
    dividend->operands[1] = high;
    dividend->operandCount = 2;
    dividend->immediates[0] = 32;
    dividend->immediates[1] = 0;
    dividend->immediateCount = 2;
    dividend->setFlag(NodeFlag::HasImmediate);

    // The divisor has to be widened to match the 64-bit dividend, with its sign for a signed
    // divide and as an unsigned word otherwise.
    AbstractOperation* wide =
        context.createNode(signedness == kSigned ? E::SignExtendTo64 : E::CroppedAddress);
    wide->sizeType = signedness == kSigned ? kSize64 : kNotSized;
    wide->resultCount = 1;
    wide->operands[0] = divisor;
    wide->operandCount = 1;

    // Liveness is read before anything changes. The product further down reads the quotient, so a
    // quotient that nobody used can become live through the remainder. The end of the function
    // needs to know which projections held a use of the divide at the start.
    bool quotientLive = quotient && isLive(quotient);
    bool remainderLive = remainder && isLive(remainder);
    if (!quotient)
        return; // nothing reads the results
    AbstractOperation* q = reclassNode(quotient, E::Divide);
    q->sizeType = kSize64;
    q->destinationType = signedness;
    q->operands[0] = static_cast<Expression*>(dividend);
    q->operands[1] = static_cast<Expression*>(wide);
    q->operandCount = 2;
    renew(context, q);
    // The quotient already has its uses, so adding a reader would not count its new operands. They
    // are counted by hand here.
    if (quotientLive) {
        dividend->addUse();
        wide->addUse();
    }
    // The remainder is computed from the rewritten quotient, so this must come after the quotient
    // has become a Divide.
    if (remainder) {
        AbstractOperation* product = context.createNode(E::Multiply);
        product->sizeType = kSize64;
        product->resultCount = 1;
        product->operands[0] = quotient;
        product->operands[1] = static_cast<Expression*>(wide);
        product->operandCount = 2;
        AbstractOperation* r = reclassNode(remainder, E::Subtract);
        r->sizeType = kSize64;
        r->operands[0] = static_cast<Expression*>(dividend);
        r->operands[1] = static_cast<Expression*>(product);
        r->operandCount = 2;
        renew(context, r);
        if (remainderLive) {
            dividend->addUse();
            product->addUse();
        }
    }
    // Each projection that was live on entry held one use of the divide, and gives it back now
    // that it reads the dividend instead.
    if (quotientLive)
        divide->removeUse();
    if (remainderLive)
        divide->removeUse();
}

// ---- constants and bit-field insert ----

void splitConstant(GenericExpressionInterfaceIRMkI& builder, AbstractOperation* node)
{
    // Splits a 32-bit constant into a high part and an OR of its low 16 bits. 0x12345678 becomes
    // the constant 0x12340000 ORed with 0x5678. Constants that fits16 accepts, or whose low half
    // is zero, stay whole. The new high part has a zero low half, so it would not be split again.
    int64_t value = int32_t(node->immediates[0]);
    if (fits16(uint32_t(value)) || (value & 0xFFFF) == 0)
        return;
    Expression* high = builder.makeConstant(uint64_t(value & ~int64_t(0xFFFF)));
    node = reclassNode(node, E::OrImm);
    node->clearFlag(NodeFlag::Constant);
    node->setFlag(NodeFlag::HasImmediate);
    node->sizeType = kSize32;
    node->destinationType = kPlainBits;
    node->setRegisterClass(0);
    node->operands[0] = high;
    node->operandCount = 1;
    node->immediates[0] = uint32_t(value & 0xFFFF);
    node->immediateCount = 1;
    if (isLive(node))
        high->addUse();
}

// The value and constant mask of an AND with a constant, or false.
bool maskedValue(Expression* x, Expression** value, uint32_t* mask)
{
    // Accepts both forms of the AND, with an immediate or with a constant operand. The outputs
    // count only when the result is true.
    if (isType(x, E::AndImm)) {
        *value = op0(x);
        *mask = x->immediates[0];
        return true;
    }
    if (isType(x, E::And)) {
        if (Expression* c = constantOperand(x, value)) {
            *mask = c->constantValue();
            return true;
        }
    }
    return false;
}

// True when the set bits form one run starting at bit 0, and for zero. Adding 1 carries through
// such a run: 0xFFFF & 0x10000 is 0, while 0xFF00 & 0xFF01 is 0xFF00, so that mask is refused.
bool runFromBit0(uint32_t m)
{
    return (m & (m + 1)) == 0;
}

// A run that reaches bit 31 is the complement of a run from bit 0: ~0xFFFF0000 is 0x0000FFFF.
bool runToBit31(uint32_t m)
{
    return runFromBit0(~m);
}

// Turns (a & ma) | (b & mb) into one insert when the masks are complements, so that each result
// bit comes from exactly one side, and when they split the word into an upper and a lower run.
// Masks such as 0x00FFFF00 and 0xFF0000FF are complements too, but form no such split, and the OR
// stays.
void formBitFieldInsert(IRContext& context, AbstractOperation* node)
{
    Expression* a = nullptr;
    Expression* b = nullptr;
    uint32_t ma = 0;
    uint32_t mb = 0;
    Expression* andA = node->operands[0];
    Expression* andB = node->operands[1];
    if (!maskedValue(andA, &a, &ma) || !maskedValue(andB, &b, &mb) || mb != ~ma)
        return;
    Expression* low;
    Expression* high;
    uint32_t lowMask;
    // Since mb is the complement of ma, a run of ma up to bit 31 already means that mb runs from
    // bit 0.
    if (runToBit31(ma)) {
        high = a;
        low = b;
        lowMask = mb;
    } else if (runToBit31(mb) && runFromBit0(ma)) {
        high = b;
        low = a;
        lowMask = ma;
    } else {
        return;
    }
    // For lowMask 0x0000FFFF, z is 16 and the last immediate 15: counted from the top, bits 0 to
    // 15 come from high and the rest from low.
    uint32_t z = lowMask ? nlz(lowMask) : 31;
    node = reclassNode(node, E::BitFieldInsert);
    node->sizeType = kSize32;
    node->destinationType = kUnsigned;
    node->resultCount = 1;
    node->operands[0] = low;
    node->operands[1] = high;
    node->operandCount = 2;
    node->immediates[0] = 0;
    node->immediates[1] = 0;
    node->immediates[2] = z - 1;
    node->immediateCount = 3;
    node->setFlag(NodeFlag::HasImmediate);
    node->clearFlag(NodeFlag::Commutative);
    node->setRegisterClass(0);
    node->index = kNoIndex;
    renew(context, node);
    // The insert reads the values under the ANDs directly. They are counted before the ANDs lose
    // their use, so they stay in use even when an AND had no other reader.
    if (isLive(node)) {
        low->addUse();
        high->addUse();
        andA->removeUse();
        andB->removeUse();
    }
}

// ---- load and store split ----

void splitFloatLoad(IRContext& context, AbstractOperation* load)
{
    // The load becomes a pair: a new node that loads the bits, and the old node, which now moves
    // them to a floating register. Consumers keep pointing at the old node. The position is saved
    // here because the index is cleared below.
    uint32_t position = load->index;
    Expression* address = load->operands[0];
    int32_t uses = load->useCount;
    AbstractOperation* bits = context.createNode(E::LoadBits);
    bits->destinationType = load->destinationType;
    bits->sizeType = load->sizeType;
    bits->operands[0] = address;
    bits->operandCount = 1;
    bits->resultCount = 1;
    bits->setFlag(NodeFlag::Load);
    bits->setRegisterClass(registerClassOf(load->destinationType));
    bits->link = load;
    bits->targetSelector = 32;

    AbstractOperation* move = reclassNode(load, E::MoveBitsToFloat);
    move->operands[0] = static_cast<Expression*>(bits);
    move->operandCount = 1;
    move->immediateCount = 0;
    move->resultCount = 1;
    move->setFlag(NodeFlag::Load);
    move->index = kNoIndex;
    renew(context, move);
    // The address is now read by the new load, and gets its use back through that node's first
    // use.
    if (uses > 0) {
        address->removeUse();
        bits->addUse();
    }
    // The consumers have not changed, so the node keeps the count it had as a load.
    move->useCount = uses;
    // The new node must take over the place in the load and store list, since it is the one that
    // touches memory now. The entry is compared first, in case the index does not lead to this
    // load.
    if (position < context.loadStores.count && context.loadStores.items[position] == load)
        context.replaceLoadStoreItem(position, bits);
}

// An integer made floating (FILD) becomes three nodes: the integer staged as 64 bits into a
// state slot (16 and 32 bits sign-extended), the slot's bits moved to a floating register, and
// the conversion of those bits.
// The staging store then need not sit right before its load: the schedule puts the stores of a
// block together, and one branch separates them from all their loads.
void splitIntegerConversion(IRContext& context, AbstractOperation* conversion)
{
    // A dead conversion is left alone because the counts set below assume one live reader. A value
    // outside register class 0 is not an integer in a general register and cannot be staged this
    // way.
    if (!isLive(conversion) || conversion->operandCount != 1 || conversion->operands[0] == nullptr ||
        conversion->operands[0]->registerClass() != 0)
        return;
    Expression* value = conversion->operands[0];
    AbstractOperation* staged = context.createNode(E::StageIntegerBits);
    staged->destinationType = kDoubleFloat;
    // Selects how wide the staged integer is; the conversion itself reads 64 bits in either case.
    staged->sizeType = conversion->is(E::Int64ToFloat) ? kSize64 : kSize32;
    staged->operands[0] = value;
    staged->operandCount = 1;
    staged->resultCount = 1;
    staged->setRegisterClass(registerClassOf(kDoubleFloat));
    staged->targetSelector = 32; // no slot until the schedule gives one: the bits go to a register
    AbstractOperation* move = context.createNode(E::MoveBitsToFloat);
    move->destinationType = kDoubleFloat;
    move->sizeType = kSize64;
    move->operands[0] = static_cast<Expression*>(staged);
    move->operandCount = 1;
    move->resultCount = 1;
    move->setRegisterClass(registerClassOf(kDoubleFloat));
    // The value's use moves from the conversion to the staging: counts set, not added, since a
    // first use would also count again the uses of the node's operands.
    conversion->operands[0] = static_cast<Expression*>(move);
    staged->useCount = 1;
    move->useCount = 1;
}

// Applies to a value that was just loaded from memory and is stored again. The store then takes
// the load's companion node in place of the floating value.
void splitFloatStore(IRContext& context, AbstractOperation* store)
{
    Expression* value = store->operands[1];
    AbstractOperation* loaded = nullptr;
    // The load may have been split already by splitFloatLoad. In that case the value is the move,
    // and its operand is the node that stands in the load and store list.
    if (isType(value, E::FloatLoad))
        loaded = value;
    else if (isType(value, E::MoveBitsToFloat))
        loaded = op0(value);
    if (!loaded)
        return;
    // The companion is expected directly after its load in the list. With another kind of entry
    // there, or none, the store stays as it is, so code that reorders or inserts entries must keep
    // the two together.
    uint32_t position = loaded->index;
    if (position + 1 >= context.loadStores.count)
        return;
    AbstractOperation* companion = context.loadStores.items[position + 1];
    if (!companion || !companion->is(E::FloatLoadCompanion))
        return;
    // Only the value operand changes hands; the store keeps operand 0 and its use.
    if (isLive(store)) {
        companion->addUse();
        value->removeUse();
    }
    store = reclassNode(store, E::CompanionStore);
    store->operands[1] = static_cast<Expression*>(companion);
    store->operandCount = 2;
    store->immediateCount = 0;
    store->resultCount = 0;
    store->setFlag(NodeFlag::Store);
    store->setRegisterClass(registerClassOf(store->destinationType));
    store->link = nullptr;
    store->link2 = nullptr;
    renew(context, store);
}

// Answers for the conditional branches that irModifyNode visits. A branch kind that is not listed
// keeps its sign extensions.
bool stripsSignExtensions(ExpressionType kind)
{
    switch (kind) {
    case E::BranchAndImm:
    case E::BranchAndNonZero:
    case E::BranchZero:
    case E::BranchEqual:
    case E::BranchEqualImm:
    case E::BranchGreaterOrEqualImm:
    case E::BranchGreaterThanImm:
    case E::BranchLessOrEqual:
    case E::BranchLessOrEqualImm:
    case E::BranchLessThan:
    case E::BranchLessThanImm:
    case E::BranchNotEqual:
    case E::BranchNotEqualImm:
    case E::BranchOrZero:
    case E::BranchOrNonZero:
        return true;
    default:
        return false;
    }
}

} // namespace

void gatherExtendedOperands(GenericExpressionInterfaceIRMkI& builder, IRContext& context,
                            AbstractOperation* node, uint32_t first, uint32_t last,
                            Expression** halves, IRModification modification)
{
    // Slots are numbered by operand, not from first, so the array needs room for 2 * (last + 1)
    // entries even when the range starts later.
    for (uint32_t i = first; i <= last && i < node->operandCount; ++i) {
        Expression* operand = node->operands[i];
        // Lowering comes first because it decides whether the operand has results to take: an
        // 80-bit add becomes MultiResult only through this call. The recursion works its way up
        // chains of x87 arithmetic.
        irModifyNode(builder, operand, context, modification);
        if (operand->hasFlag(NodeFlag::MultiResult)) {
            halves[2 * i] = operand->getResult(0);
            halves[2 * i + 1] = operand->getResult(1);
            if (isLive(node)) {
                halves[2 * i]->addUse();
                halves[2 * i + 1]->addUse();
                operand->removeUse(); // the projections hold the call-out now
            }
            continue;
        }
        // An x87 register pair has its second half two numbers above the first, 128 with 130 for
        // example. The read counts as a pair only if the second half has a read node as well.
        uint32_t reg = operand->registerId;
        if (operand->hasFlag(NodeFlag::RegisterRead) && context.frontEndPairs(reg, true) &&
            context.registerReads[reg + 2]) {
            Expression* second = context.registerReads[reg + 2];
            // Both reads now stand for raw 64-bit halves in general registers, no longer for one
            // floating value.
            for (Expression* read : {operand, second}) {
                read->sizeType = kSize64;
                read->destinationType = kUnsigned;
                read->setRegisterClass(0);
            }
            // The operand keeps the use it had; just the second half is a new operand of this
            // node.
            if (isLive(node))
                second->addUse();
            halves[2 * i] = operand;
            halves[2 * i + 1] = second;
            continue;
        }
        // The second slot is not written, so callers must pass an array that starts as null.
        halves[2 * i] = operand; // a value without halves stays as it is
    }
}

void irModifyNode(GenericExpressionInterfaceIRMkI& builder, AbstractOperation* node,
                  IRContext& context, IRModification modification)
{
    // The builder makes its nodes in the context set here. The old one is put back on each path
    // that returns, which nested calls for operands depend on, so a new return has to restore it
    // too.
    IRContext* previous = builder.irContext;
    builder.irContext = &context;
    // This branch must cover each lowering that the back end cannot do without. A new one added to
    // the switch below belongs here as well.
    if (modification == IRModification::LoweringsOnly) {
        if (const CallOutRow* row = callOutFor(node))
            lowerToCallOut(builder, context, node, *row, modification);
        else if (node->is(E::X87RoundedUp))
            lowerRoundedUp(builder, context, node, modification);
        else if (node->is(E::ResultProjection) && isType(node->operands[0], E::X86Divide))
            lowerDivide(context, node->operands[0]);
        builder.irContext = previous;
        return;
    }
    // Branches are finished here and do not reach the call-out table or the switch.
    if (node->isConditionalBranch()) {
        // A block's branch holds its operands' uses from the moment it is installed, though
        // it has no consumer of its own: the use moves with the operand, or the operand's
        // value would look spent (or sinkable into an arm) before the branch reads it.
        if (stripsSignExtensions(node->expressionType))
            for (uint32_t i = 0; i < node->operandCount; ++i)
                if (isType(node->operands[i], E::SignExtendTo64)) {
                    Expression* old = node->operands[i];
                    node->operands[i] = op0(old);
                    node->operands[i]->addUse();
                    old->removeUse();
                }
        builder.irContext = previous;
        return;
    }
    if (const CallOutRow* row = callOutFor(node)) {
        lowerToCallOut(builder, context, node, *row, modification);
        builder.irContext = previous;
        return;
    }
    switch (node->expressionType) {
    case E::X87RoundedUp:
        lowerRoundedUp(builder, context, node, modification);
        break;
    case E::FloatLoad:
        if (subjectMemoryByteSwapped)
            splitFloatLoad(context, node);
        break;
    // Conversions to other destination types keep their single node.
    case E::FpLoadFormat261:
    case E::Int64ToFloat:
        if (node->destinationType == kDoubleFloat && node->registerClass() == registerClassOf(kDoubleFloat))
            splitIntegerConversion(context, node);
        break;
    case E::ResultProjection:
        if (isType(node->operands[0], E::X86Divide))
            lowerDivide(context, node->operands[0]);
        break;
    case E::Or:
        formBitFieldInsert(context, node);
        break;
    case E::FloatStore:
        if (subjectMemoryByteSwapped && context.settings.storeSplit)
            splitFloatStore(context, node);
        break;
    case E::Constant:
        splitConstant(builder, node);
        break;
    case E::RegDefinition:
        // Crops a new value of registers 0 to 7 unless the register's bit is set in
        // dirtyRoundLoopRegisters or the value is already known to be bounded. With a mask of
        // 0x08, for instance, definitions of register 3 are left uncropped.
        if (OPTIMISE_ADDRESS_CROPPING && node->registerId <= 7 &&
            ((dirtyRoundLoopRegisters >> node->registerId) & 1) == 0 &&
            !boundedByAccess(context, node->operands[0],
                            generalRegistersKeptClean(context.settings.irModifierBB,
                                                      context.settings.irModifierGB)))
            replaceOperand(node, 0, builder.makeCroppedAddress(node->operands[0], 0));
        break;
    case E::SplitPostStore:
        reportIRFatal("ir-mod: found split post-store");
    default:
        break;
    }
    builder.irContext = previous;
}

void splitX87Definitions(GenericExpressionInterfaceIRMkI& builder, IRContext& context,
                         IRModification modification)
{
    // Walks the definition chains of both halves of a pair in step, so the nth entry of one
    // belongs to the nth of the other. The last pair is 164 and 166.
    for (uint32_t k = 0; k < 10; ++k) {
        uint32_t firstHalf = 128 + 4 * k;
        uint32_t secondHalf = firstHalf + 2;
        AbstractOperation* d1 = context.definitions[firstHalf];
        AbstractOperation* d2 = context.definitions[secondHalf];
        // The second chain may be shorter; d2 is then null and the first half is still handled.
        for (; d1; d1 = d1->link, d2 = d2 ? d2->link : nullptr) {
            if (!d1->is(E::RegDefinition) && !d1->is(E::KeptRegDefinition))
                continue;
            Expression* v = d1->operands[0];
            // Sets the current rectification words from the value, so nodes renewed while it is
            // rewritten get its state and not that of the value before.
            takeRectificationStateFrom(v);
            irModifyNode(builder, v, context, modification);
            // The second half may be defined by a node of another kind, whose operands must not be
            // replaced.
            bool secondTakesValue = d2 && (d2->is(E::RegDefinition) || d2->is(E::KeptRegDefinition));
            // Result 0 goes to the first half and result 1 to the second. A value that matches
            // neither case, such as a plain double, stays in the first definition, and the second
            // keeps its operand.
            if (v->hasFlag(NodeFlag::MultiResult)) {
                replaceOperand(d1, 0, v->getResult(0));
                if (secondTakesValue)
                    replaceOperand(d2, 0, v->getResult(1));
            } else if (v->hasFlag(NodeFlag::RegisterRead) && v->destinationType != kSingleFloat &&
                       v->destinationType != kDoubleFloat &&
                       context.registerReads[v->registerId + 2]) {
                // The first definition already reads v, which becomes the first half by being
                // retyped, so only the second needs a new operand.
                Expression* second = context.registerReads[v->registerId + 2];
                for (Expression* read : {v, second}) {
                    read->sizeType = kSize64;
                    read->destinationType = kUnsigned;
                    read->setRegisterClass(0);
                }
                if (secondTakesValue)
                    replaceOperand(d2, 0, second);
            }
        }
    }
}
