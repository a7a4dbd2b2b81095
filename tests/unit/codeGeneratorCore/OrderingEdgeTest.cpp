// The ordered driver's graph before anything is generated: which side-effect edges exist
// (read from the records' parent lists), and what partial-dead-code sinking moves into an arm.
#include "CodeGenCoreTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Looks for a direct edge only. An edge is stored on the node that must come first: its record's
// parent list holds the nodes waiting for it, so the lookup starts from `earlier`.
bool waitsFor(AbstractOperation* later, AbstractOperation* earlier)
{
    NodeList* parents = recordOf(earlier)->parents;
    // A record without a parent list has no waiting nodes, so the answer is false rather than a
    // null dereference.
    return parents && parents->contains(reinterpret_cast<uintptr_t>(later));
}

// True when `later` cannot be scheduled before `earlier`: a path of edges joins them.
bool orderedBefore(AbstractOperation* earlier, AbstractOperation* later)
{
    // Walks the parent lists with an explicit stack. `seen` keeps a node with several paths to it
    // from being expanded again and makes the walk end even if the graph has a cycle. `earlier` is
    // not put in `seen`, so a node is ordered before itself only when a cycle leads back to it.
    std::vector<AbstractOperation*> work = {earlier};
    std::vector<AbstractOperation*> seen;
    while (!work.empty()) {
        AbstractOperation* n = work.back();
        work.pop_back();
        NodeList* parents = recordOf(n)->parents;
        for (NodeList::Cell* c = parents ? parents->head() : nullptr; c; c = c->next) {
            AbstractOperation* p = reinterpret_cast<AbstractOperation*>(c->value);
            if (p == later)
                return true;
            if (std::find(seen.begin(), seen.end(), p) == seen.end()) {
                seen.push_back(p);
                work.push_back(p);
            }
        }
    }
    return false;
}

// Fixture that lets a test build nodes by register number, turn them into a graph once with
// build(), and then read the records. A test that replaces context_ must finish the block itself
// and clear built_ first, because TearDown finishes whatever context is current.
class OrderingEdgeTest : public IRGenerationFixture {
protected:
    void TearDown() override
    {
        // A test that ended before build() has no graph to finish.
        if (built_)
            ordering_->finishBlock(context_.get());
        IRGenerationFixture::TearDown();
    }
    void build()
    {
        // IR_MODIFIER_GB is held false for the graph construction and then put back, so the edges
        // do not depend on its setting and later code sees the old value.
        const bool modify = IR_MODIFIER_GB;
        IR_MODIFIER_GB = false;
        ordering_->buildDependenceGraph(context_.get());
        IR_MODIFIER_GB = modify;
        built_ = true;
    }

public:
    // These helpers are public because the lambdas in the case table are not members and reach the
    // fixture through a reference.
    GenericExpressionInterfaceIRMkI& builder() { return b(); }
    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }
    Expression* load(uint32_t addressRegister) { return b().makeLoad(read(addressRegister), kSize32, kUnsigned); }
    AbstractOperation* store(uint32_t addressRegister, Expression* value)
    {
        return b().makeStore(read(addressRegister), value, kSize32, kUnsigned);
    }
    // Returns the node the context records for the register after the assignment, not the value
    // passed in. The two are separate nodes in the graph, and the tests check them separately.
    AbstractOperation* definition(uint32_t reg, Expression* value)
    {
        b().setRegDef(reg, value);
        return context_->definitions[reg];
    }
    // A node counts as sunk when its sunk uses equal its whole use count: with two uses and one of
    // them sunk it stays on the main path. The test for zero keeps a node without uses, where 0 ==
    // 0, from passing.
    bool sunk(AbstractOperation* n) { return recordOf(n)->sunkUses != 0 && recordOf(n)->sunkUses == n->useCount; }
    bool inList(NodeList& list, AbstractOperation* n) { return list.contains(reinterpret_cast<uintptr_t>(n)); }
    bool built_ = false;

protected:
    using IRGenerationFixture::b;
};

// ---- ordering edges, one graph per row ----

struct EdgeCase {
    // `make` pushes nodes in a fixed order and `check` refers to them by index, so the two lambdas
    // of a row must be changed together.
    const char* name;
    std::function<void(OrderingEdgeTest&, std::vector<AbstractOperation*>&)> make;
    std::function<void(std::vector<AbstractOperation*>&)> check;
};

class OrderingEdgeTableTest : public OrderingEdgeTest {
public:
    void run(const EdgeCase& c)
    {
        std::vector<AbstractOperation*> n;
        c.make(*this, n);
        // The graph has to be built between the two callbacks: `make` supplies its nodes and
        // `check` reads the edges it leaves in the records.
        build();
        c.check(n);
    }
};

TEST_F(OrderingEdgeTableTest, SideEffectsKeepTheirOrder)
{
    const EdgeCase cases[] = {
        {"two loads between two stores, in either order but never across one",
         [](OrderingEdgeTest& t, std::vector<AbstractOperation*>& n) {
             n.push_back(t.store(3, t.read(1)));
             n.push_back(t.load(6));
             n.push_back(t.load(7));
             n.push_back(t.store(5, t.read(2)));
             // Adding the two loads gives both a use without making either depend on the other.
             t.definition(0, t.builder().makeAdd(kPlainBits, static_cast<Expression*>(n[1]), static_cast<Expression*>(n[2])));
         },
         [](std::vector<AbstractOperation*>& n) {
             EXPECT_TRUE(orderedBefore(n[0], n[1]));
             EXPECT_TRUE(orderedBefore(n[0], n[2]));
             EXPECT_TRUE(orderedBefore(n[1], n[3]));
             EXPECT_TRUE(orderedBefore(n[2], n[3]));
             // Both directions must be false: the loads are tied to the stores around them but not
             // to each other.
             EXPECT_FALSE(orderedBefore(n[1], n[2]));
             EXPECT_FALSE(orderedBefore(n[2], n[1]));
         }},
        {"a load that is the store's own operand gets one edge, the operand's",
         [](OrderingEdgeTest& t, std::vector<AbstractOperation*>& n) {
             n.push_back(t.load(6));
             n.push_back(t.store(7, static_cast<Expression*>(n[0])));
         },
         [](std::vector<AbstractOperation*>& n) {
             EXPECT_TRUE(waitsFor(n[1], n[0]));
             // Counts the store's different operands; operands x, y, x would give 2. If the
             // ordering rule added its own edge for the load on top of the operand edge, `pending`
             // would be higher than this count.
             uint16_t distinct = 0;
             for (uint32_t i = 0; i < n[1]->operandCount; ++i) {
                 bool again = false;
                 for (uint32_t k = 0; k < i; ++k)
                     again = again || n[1]->operands[k] == n[1]->operands[i];
                 distinct = uint16_t(distinct + (again ? 0 : 1));
             }
             EXPECT_EQ(distinct, recordOf(n[1])->pending) << "no edge counted twice";
         }},
        {"a store after a store: one edge; a load after them waits for the second only",
         [](OrderingEdgeTest& t, std::vector<AbstractOperation*>& n) {
             n.push_back(t.store(3, t.read(1)));
             n.push_back(t.store(5, t.read(2)));
             n.push_back(t.load(6));
             t.definition(0, static_cast<Expression*>(n[2]));
         },
         [](std::vector<AbstractOperation*>& n) {
             EXPECT_TRUE(waitsFor(n[1], n[0]));
             EXPECT_TRUE(waitsFor(n[2], n[1]));
             // The first store still precedes the load through the second one, so a direct edge
             // would be redundant. This is why waitsFor is used here and not orderedBefore.
             EXPECT_FALSE(waitsFor(n[2], n[0]));
         }},
        {"a read comes before the redefinition of its register; a register only written gets none",
         [](OrderingEdgeTest& t, std::vector<AbstractOperation*>& n) {
             Expression* ebx = t.read(3);
             n.push_back(ebx);
             n.push_back(t.definition(0, t.builder().makeAddImmediate(kPlainBits, t.read(1), 4)));
             n.push_back(t.definition(3, t.builder().makeAddImmediate(kPlainBits, t.read(2), 1)));
             // Gives the old value of register 3 a user besides the redefinition, which itself is
             // computed from register 2.
             n.push_back(t.definition(0 + 6, ebx));
             n.push_back(t.definition(7, t.builder().makeConstant(9)));
         },
         [](std::vector<AbstractOperation*>& n) {
             EXPECT_TRUE(waitsFor(n[2], n[0])) << "EBX's read before EBX's definition";
             EXPECT_TRUE(orderedBefore(n[0], n[2]));
             EXPECT_EQ(0u, recordOf(n[4])->pending) << "EDI := 9 waits for nothing";
             // The one wait is for the sum being assigned; a read of register 0 would have added
             // another.
             EXPECT_EQ(1u, recordOf(n[1])->pending) << "EAX is not read in the block";
         }},
        {"a copy of a register comes before the register's redefinition; a swap gets one order",
         [](OrderingEdgeTest& t, std::vector<AbstractOperation*>& n) {
             Expression* edx = t.read(2);
             n.push_back(t.definition(1, edx));
             n.push_back(t.definition(2, t.builder().makeConstant(0)));
             // Both registers are read before either is assigned, so each definition takes the
             // other's old value. Putting each read ahead of its register's redefinition must not
             // end in the two definitions waiting for each other.
             Expression* eax = t.read(0);
             Expression* edi = t.read(7);
             n.push_back(t.definition(0, edi));
             n.push_back(t.definition(7, eax));
         },
         [](std::vector<AbstractOperation*>& n) {
             EXPECT_TRUE(orderedBefore(n[0], n[1])) << "ECX := EDX before EDX := 0";
             EXPECT_FALSE(orderedBefore(n[1], n[0]));
             // Either order, or none, is accepted. Only both at once fails, since neither
             // definition could then become ready.
             EXPECT_FALSE(orderedBefore(n[2], n[3]) && orderedBefore(n[3], n[2]))
                 << "EAX := EDI and EDI := EAX form no cycle";
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets an empty context, so nodes of the previous row cannot add edges. The
        // builder keeps a plain pointer to the context and must be redirected, as the reset
        // destroys the old one.
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        run(c);
        // Finished here, while this row's context still exists; clearing built_ then stops
        // TearDown from finishing the last row a second time.
        ordering_->finishBlock(context_.get());
        built_ = false;
    }
}

// With the build-order chain every node waits for the one listed before it, so exactly one
// node is ready at a time, whatever the picker prefers.
TEST_F(OrderingEdgeTest, InOrderGenerationChainsTheBlockInBuildOrder)
{
    translationSettings.gbInOrderGenerate = 1;
    store(3, read(1));
    Expression* l = load(6);
    definition(0, b().makeAdd(kPlainBits, l, read(2)));
    definition(5, b().makeConstant(3));
    build();
    std::vector<AbstractOperation*> live;
    // Nodes without uses or without a record are left out. The comparison of neighbours below
    // relies on the pool visiting nodes in build order.
    context_->nodePool.forEachNode([&](AbstractOperation* n) {
        if (n->useCount > 0 && recordOf(n))
            live.push_back(n);
    });
    // Guards against a nearly empty list, for which the loop below would pass while checking
    // little or nothing.
    ASSERT_GT(live.size(), 6u);
    for (size_t i = 1; i < live.size(); ++i)
        EXPECT_TRUE(waitsFor(live[i], live[i - 1])) << "node " << i;
    uint32_t ready = 0;
    for (AbstractOperation* n : live)
        ready += recordOf(n)->pending == 0;
    EXPECT_EQ(1u, ready);
}

// At level 63 a register definition stays between the tagged nodes of its own x86 instruction.
TEST_F(OrderingEdgeTest, PreciseOrderKeepsDefinitionsBetweenTheirInstructionsTaggedNodes)
{
    translationSettings.preciseGenerationOrder = 1;
    // The tag carries the instruction address in its upper 32 bits, with the lower half zero; the
    // second instruction lies three bytes after the first.
    const uint64_t first = uint64_t(0x8048000) << 32, second = uint64_t(0x8048003) << 32;
    Expression* l = load(6);
    l->rectificationWords[1] = first;
    // The definitions get no tag here, so their place has to come from where they were built
    // relative to the tagged load and store.
    AbstractOperation* eax = definition(0, b().makeAddImmediate(kPlainBits, l, 1));
    AbstractOperation* s = store(7, read(1));
    s->rectificationWords[1] = second;
    AbstractOperation* ecx = definition(2, b().makeConstant(5));
    build();
    EXPECT_TRUE(orderedBefore(l, eax));
    // The store uses registers 7 and 1 and nothing derived from `eax`, so no operand edge could
    // produce this order.
    EXPECT_TRUE(orderedBefore(eax, s)) << "EAX is defined before the next instruction's store";
    EXPECT_TRUE(orderedBefore(s, ecx)) << "and ECX, defined after it, after it";
}

// ---- partial-dead-code sinking ----

class SinkingTest : public OrderingEdgeTest {
protected:
    // Must be called before build(), which is where the arm lists are taken into account.
    void root(NodeList& arm, AbstractOperation* definition) { arm.append(reinterpret_cast<uintptr_t>(definition)); }
};

TEST_F(SinkingTest, ADefinitionUsedOnlyOnOneArmTakesItsWholeTreeThere)
{
    Expression* ecx = read(1);
    Expression* sum = b().makeAdd(kPlainBits, ecx, read(2));
    AbstractOperation* eax = definition(0, sum);
    // A control: this definition is in neither arm's list and must stay where it is.
    AbstractOperation* esi = definition(6, b().makeAddImmediate(kPlainBits, read(3), 1));
    root(ordering_->secondArmRoots, eax);
    build();
    EXPECT_TRUE(sunk(eax));
    EXPECT_TRUE(sunk(sum));
    EXPECT_TRUE(sunk(ecx));
    EXPECT_TRUE(inList(ordering_->secondArmSunk, eax));
    EXPECT_TRUE(inList(ordering_->secondArmSunk, ecx));
    EXPECT_FALSE(sunk(esi));
    EXPECT_TRUE(ordering_->firstArmSunk.isEmpty());
}

TEST_F(SinkingTest, ANodeUsedFromBothArmsStaysOnTheMainPathWithItsOperands)
{
    Expression* ecx = read(1);
    Expression* shared = b().makeAddImmediate(kPlainBits, ecx, 1);
    AbstractOperation* eax = definition(0, shared);
    // `shared` now has one use in each arm's tree, so neither arm accounts for both of them.
    AbstractOperation* esi = definition(6, b().makeXor(kPlainBits, shared, read(2)));
    root(ordering_->secondArmRoots, eax);
    root(ordering_->firstArmRoots, esi);
    build();
    EXPECT_TRUE(sunk(eax));
    EXPECT_TRUE(sunk(esi));
    EXPECT_FALSE(sunk(shared));
    // `ecx` has `shared` as its user, and `shared` is computed on the main path, so its operand
    // must be available there too.
    EXPECT_FALSE(sunk(ecx));
    EXPECT_FALSE(inList(ordering_->secondArmSunk, shared));
    EXPECT_FALSE(inList(ordering_->firstArmSunk, shared));
}

// Listed in both arms: the definition returns to the main path, and so does everything it had
// taken into the second arm, or it would wait for operands generated only there.
TEST_F(SinkingTest, ARootOfBothArmsReturnsToTheMainPathWithItsTree)
{
    Expression* ecx = read(1);
    Expression* sum = b().makeAdd(kPlainBits, ecx, read(2));
    AbstractOperation* eax = definition(0, sum);
    root(ordering_->secondArmRoots, eax);
    root(ordering_->firstArmRoots, eax);
    build();
    for (AbstractOperation* n : {static_cast<AbstractOperation*>(ecx), static_cast<AbstractOperation*>(sum), eax}) {
        // Stricter than !sunk(), which a partly reduced count would also satisfy: the count has to
        // return to zero.
        EXPECT_EQ(0u, recordOf(n)->sunkUses);
        EXPECT_FALSE(inList(ordering_->secondArmSunk, n));
        EXPECT_FALSE(inList(ordering_->firstArmSunk, n));
    }
}

TEST_F(SinkingTest, AReadOfARegisterRedefinedOnTheMainPathIsNotSunk)
{
    Expression* ebx = read(3);
    AbstractOperation* eax = definition(0, b().makeAddImmediate(kPlainBits, ebx, 2));
    // Judged by its uses alone, the read of register 3 could follow `eax` into the arm. This
    // redefinition is what holds it back, because in the arm the read would find 1 instead of the
    // old value.
    definition(3, b().makeConstant(1));
    root(ordering_->secondArmRoots, eax);
    build();
    EXPECT_TRUE(sunk(eax));
    EXPECT_FALSE(sunk(ebx)) << "EBX's old value is read before EBX is redefined";
    EXPECT_FALSE(inList(ordering_->secondArmSunk, ebx));
}

TEST_F(SinkingTest, ALoadBeforeAStoreIsNotSunk)
{
    Expression* l = load(6);
    AbstractOperation* eax = definition(0, l);
    // The load's address comes from register 6 and the store's from register 7, so nothing shows
    // that the places differ. Sinking the load would move it past the store and could change the
    // value it reads.
    store(7, read(1));
    root(ordering_->secondArmRoots, eax);
    build();
    EXPECT_TRUE(sunk(eax));
    EXPECT_FALSE(sunk(l));
    EXPECT_FALSE(inList(ordering_->secondArmSunk, l));
}

TEST_F(SinkingTest, WithBothSwitchesOffTheArmListsAreIgnored)
{
    translationSettings.partialDeadCodeNcb = 0;
    translationSettings.partialDeadCodeCj = 0;
    AbstractOperation* eax = definition(0, b().makeAdd(kPlainBits, read(1), read(2)));
    // The root is listed as in the other tests, so the empty result below comes from the switches
    // and not from a lack of candidates.
    root(ordering_->secondArmRoots, eax);
    build();
    EXPECT_EQ(0u, recordOf(eax)->sunkUses);
    EXPECT_TRUE(ordering_->secondArmSunk.isEmpty());
}

// With PARTIAL_DEAD_CODE_NCB 3 a sunk definition whose value stays on the main path is unsunk.
TEST_F(SinkingTest, NcbThreeUnsinksADefinitionWhoseValueStays)
{
    for (uint32_t ncb : {1u, 3u}) {
        SCOPED_TRACE(ncb);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        translationSettings.partialDeadCodeNcb = ncb;
        Expression* shared = b().makeAddImmediate(kPlainBits, read(1), 1);
        AbstractOperation* eax = definition(0, shared);
        // This second user is not a root of any arm, so `shared` stays on the main path whatever
        // happens to `eax`.
        definition(6, b().makeXor(kPlainBits, shared, read(2)));
        root(ordering_->secondArmRoots, eax);
        build();
        // With 1 the definition is expected to be sunk although its value stays behind; with 3 it
        // must be back on the main path and gone from the arm's list.
        EXPECT_EQ(ncb != 3, sunk(eax));
        EXPECT_EQ(ncb != 3, inList(ordering_->secondArmSunk, eax));
        ordering_->finishBlock(context_.get());
        built_ = false;
    }
}

} // namespace
