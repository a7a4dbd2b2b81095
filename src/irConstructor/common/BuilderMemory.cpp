// Loads and stores of subject memory: alias search, forwarding, dead stores and the
// memory-consistency forms.
#include "irConstructor/common/IRPassSwitches.h"
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRErrors.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"

using namespace folding;
using E = ExpressionType;

namespace {
// kExtendedFloat gives false, so the code below that picks sizes and access types treats only
// single and double as floating.
bool isFloating(uint32_t dt)
{
    return dt == kSingleFloat || dt == kDoubleFloat;
}

// Recognises a flagged register read, alone or under one AddImm. Any other shape, such as a
// cropped address, counts as not stack-derived and so keeps its barrier.
bool isStackDerived(const Expression* address)
{
    auto stackRead = [](const Expression* x) {
        return isType(x, E::RegisterRead) && x->hasFlag(NodeFlag::StackDerived);
    };
    return stackRead(address) || (isType(address, E::AddImm) && stackRead(op0(address)));
}

// How a computed-address access is planted in memory-consistency mode 3.
enum class AccessForm { Plain, SharedOnly, AccessIdentifierStrip0, AccessIdentifierStrip1 };

// The order of the tests decides. Type 4 is settled first, then MC_DEFAULT_TO_BASE_SELECTORS with
// an answer of 0 overrides what types 0 to 3 would choose. Otherwise 0 and 2 give Plain, 1 gives
// SharedOnly if its switch is on, and 3, or 1 with the switch off, falls through to
// AccessIdentifierStrip1.
AccessForm formForMode3(uint32_t faultHistoryType, int unsupportedQueryAnswer)
{
    if (faultHistoryType > 4)
        reportIRFatal("Invalid fault history type: %d\n", int(faultHistoryType));
    if (faultHistoryType == 4)
        return AccessForm::AccessIdentifierStrip0;
    if (MC_DEFAULT_TO_BASE_SELECTORS && unsupportedQueryAnswer == 0)
        return AccessForm::AccessIdentifierStrip1;
    if (faultHistoryType == 1 && MC_PLANT_SHARED_ONLY_ACCESSES)
        return AccessForm::SharedOnly;
    if (faultHistoryType == 0 || faultHistoryType == 2)
        return AccessForm::Plain;
    return AccessForm::AccessIdentifierStrip1;
}
} // namespace

Expression* GenericExpressionInterfaceIRMkI::makeLoad(Expression* address, uint32_t sizeType,
                                                      uint32_t dt)
{
    return load(address, sizeType, dt);
}

Expression* GenericExpressionInterfaceIRMkI::makeLoadVariant(Expression* address,
                                                             uint32_t sizeType, uint32_t dt)
{
    return load(address, sizeType, dt);
}

AbstractOperation* GenericExpressionInterfaceIRMkI::makeStore(Expression* address,
                                                              Expression* value,
                                                              uint32_t sizeType, uint32_t dt)
{
    return store(address, value, sizeType, dt);
}

// The offset is signed: -8 becomes a sign-extended constant whose low word is 0xFFFFFFF8, and the
// sum takes the base's own type.
Expression* GenericExpressionInterfaceIRMkI::makeLoadBasePlusOffset(int offset, Expression* base,
                                                                    uint32_t sizeType,
                                                                    uint32_t dt)
{
    return makeLoad(makeAdd(base->destinationType, base, makeConstantFromInt(offset)), sizeType,
                    dt);
}

AbstractOperation* GenericExpressionInterfaceIRMkI::makeStoreBasePlusOffset(
    int offset, Expression* base, Expression* value, uint32_t sizeType, uint32_t dt)
{
    return makeStore(makeAdd(base->destinationType, base, makeConstantFromInt(offset)), value,
                     sizeType, dt);
}

void GenericExpressionInterfaceIRMkI::plantBarrier(ExpressionType type, Expression* address)
{
    if (!SYNC_ON_STACK_ACCESSES && isStackDerived(address))
        return;
    // Created directly and not through makeNode, since value numbering could merge two barriers
    // into one. Neither the Load nor the Store flag is set here; the searches below stop at an
    // item that has neither.
    AbstractOperation* barrier = context().createNode(type);
    context().appendLoadStore(barrier);
}

// Makes a fresh node each time, without value numbering: two loads of one address may read
// different values if a store lies between them. Reuse is left to aliasedLoadValue. The caller
// must still set the result count and the Load flag and add the node to the load/store list.
Expression* GenericExpressionInterfaceIRMkI::memoryAccessNode(ExpressionType type,
                                                              uint32_t sizeType, uint32_t dt,
                                                              std::initializer_list<Expression*> operands)
{
    Expression* node = static_cast<Expression*>(context().createNode(type));
    node->sizeType = sizeType;
    node->destinationType = dt;
    node->operandCount = uint32_t(operands.size());
    uint32_t i = 0;
    for (Expression* operand : operands)
        node->operands[i++] = operand;
    node->setRegisterClass(registerClassOf(dt));
    return node;
}

// ---- loads ----

// An earlier value that the load at address would read, or null.
Expression* GenericExpressionInterfaceIRMkI::aliasedLoadValue(Expression* address,
                                                              uint32_t sizeType, uint32_t dt)
{
    IRContext& ctx = context();
    const IRTranslationSettings& settings = ctx.settings;
    // Needs the main switch and at least one source of values: LAL permits reuse from earlier
    // loads, LAS from earlier stores.
    if (!settings.loadStoreAliasing ||
        !(settings.loadStoreAliasingLAL || settings.loadStoreAliasingLAS))
        return nullptr;
    // Past an operation that may write the location no earlier value is current any more,
    // whatever LOAD_STORE_ALIASING_MAX_SHIFTS says: a reused value must be what the load reads.
    for (uint32_t i = ctx.loadStores.count; i-- > 0;) {
        AbstractOperation* earlier = ctx.loadStores.items[i];
        // deleteDeadStores leaves a null slot where it removed a store.
        if (!earlier)
            continue;
        bool isLoad = earlier->hasFlag(NodeFlag::Load);
        bool isStore = earlier->hasFlag(NodeFlag::Store);
        // The relation is 0 when the load lies wholly inside the earlier access, 2 when the two
        // are disjoint and 1 when neither is known. An item that is neither load nor store keeps 1
        // and so ends the search below.
        int relation = 1;
        int32_t distance = 0;
        uint8_t contained = 0;
        if (isLoad || isStore)
            relation = compareAddresses(address, sizeType, 0, -1, earlier->getAliasExpression(),
                                        earlier->sizeType, earlier->getAliasOffset(), -1,
                                        &distance, &contained);
        Expression* source = nullptr;
        uint32_t sourceDt = earlier->destinationType;
        // Only the plain load types supply a value. Other loads, such as the shared forms or
        // FloatLoadCompanion, are passed over without ending the search, as a load changes nothing
        // in memory.
        if (isLoad) {
            if (relation == 0 && settings.loadStoreAliasingLAL &&
                (earlier->is(E::Load) || earlier->is(E::FloatLoad)))
                source = static_cast<Expression*>(earlier);
        } else if (isStore && relation == 0 && settings.loadStoreAliasingLAS &&
                   (earlier->is(E::Store) || earlier->is(E::FloatStore))) {
            // planStore puts the address in operand 0 and the stored value in operand 1.
            source = earlier->operands[1];
        }
        if (source) {
            bool integers = !isFloating(dt) && !isFloating(sourceDt);
            // The distance is the earlier address minus the load's. A one-byte load at x+5 after a
            // four-byte store at x+4 gives -1, so the wanted byte is the one at offset 1 of the
            // stored value.
            if (integers && dt <= kPlainBits)
                return makeSizedExtend(source, dt, sizeType, earlier->sizeType, 0, distance);
            // A floating value is reused only whole.
            if (isFloating(dt) && sourceDt == dt && distance == 0 && sizeType == earlier->sizeType)
                return source;
        }
        // Reached when the item gave no usable value. An integer store that covers a floating load
        // ends the search here too, because anything older is out of date.
        if (!isLoad && relation != 2)
            return nullptr; // a store or other memory operation that may write the location
    }
    return nullptr;
}

Expression* GenericExpressionInterfaceIRMkI::load(Expression* address, uint32_t sizeType,
                                                  uint32_t dt)
{
    // The address is brought to its access form before the search, and store does the same, so
    // both sides are compared in the same form. planLoad then gets this address and must not need
    // another crop.
    Expression* cropped = makeAccessAddress(address);
    if (Expression* reused = aliasedLoadValue(cropped, sizeType, dt))
        return reused;
    return planLoad(cropped, sizeType, dt);
}

namespace {

// The expression types of one direction of access: behind which barrier, and in each form
// (index 0 integer, 1 floating point).
struct AccessTypes {
    // Planted ahead of the access in mode 4, and in the mode 3 forms other than Plain.
    ExpressionType barrier;
    // The three pairs are indexed by a bool, so the integer type must come first.
    ExpressionType plain[2];
    ExpressionType shared[2];
    ExpressionType withIdentifier[2];
};

const AccessTypes kLoadTypes = {E::Isync,
                                {E::Load, E::FloatLoad},
                                {E::SharedLoad, E::SharedFloatLoad},
                                {E::LoadAid, E::FloatLoadAid}};
const AccessTypes kStoreTypes = {E::Lwsync,
                                 {E::Store, E::FloatStore},
                                 {E::SharedStore, E::SharedFloatStore},
                                 {E::StoreAid, E::FloatStoreAid}};

} // namespace

// Chooses the node type for one access and may change what the caller passes on: *address can be
// wrapped in a HostAddress, and *identifier is either null or a node that must become the access's
// last operand. Modes other than 3 and 4 give the plain type with no barrier.
ExpressionType GenericExpressionInterfaceIRMkI::planAccessForm(bool store, bool floating,
                                                               Expression** address,
                                                               Expression** identifier)
{
    const AccessTypes& types = store ? kStoreTypes : kLoadTypes;
    *identifier = nullptr;
    if (memoryConsistencyMode == 4) {
        plantBarrier(types.barrier, *address);
    } else if (memoryConsistencyMode == 3) {
        AccessForm form = formForMode3(context().settings.faultHistoryType, unsupportedQuery());
        if (form == AccessForm::Plain) {
            if (backEndEndianControl)
                *address = makeNode(E::HostAddress, kPlainBits, kPlainBits, kSize64, {*address},
                                    {}, false);
        } else {
            // The barrier enters the list now, before the caller creates and adds the access,
            // which puts it in front of the access it orders.
            plantBarrier(types.barrier, *address);
            if (form == AccessForm::SharedOnly)
                return types.shared[floating];
            *identifier = makeAccessIdentifier(
                *address, form == AccessForm::AccessIdentifierStrip1 ? 1 : 0, 0);
            return types.withIdentifier[floating];
        }
    }
    return types.plain[floating];
}

Expression* GenericExpressionInterfaceIRMkI::planLoad(Expression* address, uint32_t sizeType,
                                                      uint32_t dt)
{
    IRContext& ctx = context();
    bool floating = isFloating(dt);
    // For floating types the size follows from dt and sizeType is ignored. planStore uses the same
    // rule, so a double load and a double store of one address have equal sizes, as whole-value
    // reuse requires.
    uint32_t size = floating ? (dt == kDoubleFloat ? kSize64 : kSize32) : sizeType;
    Expression* identifier;
    // Must precede the node's creation, because it may replace address and plant the barrier.
    ExpressionType type = planAccessForm(false, floating, &address, &identifier);
    Expression* node = identifier ? memoryAccessNode(type, size, dt, {address, identifier})
                                   : memoryAccessNode(type, size, dt, {address});
    node->resultCount = 1;
    node->setFlag(NodeFlag::Load);
    // From here on later loads can find this node as a source, and deleteDeadStores stops at it if
    // it may overlap the new store.
    ctx.addLoadStoreItem(node);
    if (floating && subjectMemoryByteSwapped) {
        // The bits of the loaded value, which a store split stores in its place.
        Expression* companion = memoryAccessNode(E::FloatLoadCompanion, sizeType, dt, {address});
        companion->resultCount = 1;
        companion->setFlag(NodeFlag::Load);
        ctx.addLoadStoreItem(companion);
    }
    return node;
}

// ---- stores ----

// Deletes the newest earlier store that the new store overwrites completely, unless something
// between them may read or write the location.
void GenericExpressionInterfaceIRMkI::deleteDeadStores(Expression* address, uint32_t sizeType)
{
    IRContext& ctx = context();
    if (!ctx.settings.loadStoreAliasing || !ctx.settings.loadStoreAliasingSAS)
        return;
    // Runs from newest to oldest and stops at the first access that is not disjoint, so one call
    // deletes at most one store.
    for (uint32_t i = ctx.loadStores.count; i-- > 0;) {
        AbstractOperation* earlier = ctx.loadStores.items[i];
        if (!earlier)
            continue;
        if (!earlier->hasFlag(NodeFlag::Load) && !earlier->hasFlag(NodeFlag::Store))
            return; // another memory operation may read the location
        int32_t distance = 0;
        uint8_t contained = 0;
        // 0 means the earlier access lies inside the new store (not the other way round: a
        // byte store must not delete the dword store it only partly overwrites).
        int relation = compareAddresses(earlier->getAliasExpression(), earlier->sizeType,
                                        earlier->getAliasOffset(), -1, address, sizeType, 0, -1,
                                        &distance, &contained);
        // Disjoint accesses neither read nor overwrite the location, so the search may look past
        // them.
        if (relation == 2)
            continue;
        // With a new four-byte store at x+4, an earlier byte store at x+5 lies inside it and goes.
        // In the reverse order the relation is 1 and the four-byte store stays. An overlapping
        // load also ends the search, since it reads what older stores wrote.
        if (relation == 0 && earlier->hasFlag(NodeFlag::Store) &&
            (earlier->is(E::Store) || earlier->is(E::FloatStore))) {
            // The slot is cleared by position, so the store's recorded index must name that same
            // slot.
            if (earlier->index != i)
                reportIRFatal("LoadStoreArray: store %u recorded at %u\n", i, earlier->index);
            // The slot is emptied and not closed up, which keeps the indices of the later items
            // valid.
            ctx.loadStores.items[i] = nullptr;
            ctx.memoryOperations.unlink(earlier);
            // Gives back the single use that planStore set.
            earlier->removeUse();
        }
        return;
    }
}

AbstractOperation* GenericExpressionInterfaceIRMkI::store(Expression* address, Expression* value,
                                                          uint32_t sizeType, uint32_t dt)
{
    // Rewrites x - c as x + (-c) modulo 2^32, so c = 8 becomes 0xFFFFFFF8. makeAccessAddress has
    // special cases for sums but none for Subtract.
    if (isType(address, E::Subtract) && isConstant(op1(address)))
        address = makeAdd(2, op0(address), makeConstant(uint32_t(0) - op1(address)->constantValue()));
    Expression* cropped = makeAccessAddress(address);
    // Must come before planStore. Afterwards the new store would itself be the newest item and
    // match its own address, and a barrier planted for it would end the search.
    deleteDeadStores(cropped, isFloating(dt) ? (dt == kDoubleFloat ? kSize64 : kSize32) : sizeType);
    return planStore(cropped, value, sizeType, dt);
}

AbstractOperation* GenericExpressionInterfaceIRMkI::planStore(Expression* address,
                                                              Expression* value,
                                                              uint32_t sizeType, uint32_t dt)
{
    IRContext& ctx = context();
    bool floating = isFloating(dt);
    uint32_t size = floating ? (dt == kDoubleFloat ? kSize64 : kSize32) : sizeType;
    Expression* identifier;
    ExpressionType type = planAccessForm(true, floating, &address, &identifier);
    // Each store gets its own node, as two equal stores are still two writes to memory.
    AbstractOperation* node = ctx.createNode(type);
    node->sizeType = size;
    node->destinationType = dt;
    node->operands[0] = address;
    node->operands[1] = value;
    node->operandCount = 2;
    // The identifier is an optional third operand, so address and value keep positions 0 and 1 in
    // every form.
    if (identifier) {
        node->operands[2] = identifier;
        node->operandCount = 3;
    }
    node->setRegisterClass(registerClassOf(dt));
    node->setFlag(NodeFlag::Store);
    // A store yields no result for another node to use; this one use stands for its effect on
    // memory until deleteDeadStores removes it.
    node->useCount = 1;
    node->link = nullptr;
    node->link2 = nullptr;
    // The store takes its operands' uses itself, whereas makeNode and memoryAccessNode take none.
    // The loop needs the final operandCount, so it follows the identifier's insertion.
    for (uint32_t i = 0; i < node->operandCount; ++i)
        node->operands[i]->addUse();
    ctx.addLoadStoreItem(node);
    ctx.roots.append(node);
    return node;
}
