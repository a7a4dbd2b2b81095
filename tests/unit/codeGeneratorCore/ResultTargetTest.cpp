// In-place result targets: which definitions let their value be computed straight into the
// subject register (read from the records as each definition is generated), what that saves in
// the words, and the registers whose old value is still read after their definition.
#include "CodeGenCoreTestSupport.h"

#include "codeGenerator/common/RegisterDefinitions.h"

#include <algorithm>
#include <new>

ASSEMBLER_ORACLE(addIntoEax, "add 24,25,26");

namespace {

// A definition that notes, as it is generated, what the targeting decided for it.
class ObservingDefinition : public codegen::RegDefinition {
public:
    ARegID generateHeavy() override
    {
        Seen& s = seen[registerId];
        s.generated = true;
        s.target = recordOf(operands[0])->resultTarget;
        s.inPlace = recordOf(this)->inPlace;
        s.lateRead = traversalOrdering->lateReadRegisters.contains(registerId);
        return codegen::RegDefinition::generateHeavy();
    }
    struct Seen {
        bool generated;
        uint32_t target;
        uint8_t inPlace;
        bool lateRead;
    };
    static Seen seen[kSubjectRegisterCount];
};
ObservingDefinition::Seen ObservingDefinition::seen[kSubjectRegisterCount];

class ResultTargetTest : public IRGenerationFixture {
public:
    using IRGenerationFixture::b;
    void SetUp() override
    {
        IRGenerationFixture::SetUp();
        for (ObservingDefinition::Seen& s : ObservingDefinition::seen)
            s = ObservingDefinition::Seen{false, 0, 0, false};
    }
    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }
    void define(uint32_t reg, Expression* value)
    {
        b().setRegDef(reg, value);
        AbstractOperation* d = context_->definitions[reg];
        ASSERT_EQ(ExpressionType::RegDefinition, d->expressionType);
        NodeRecord saved = *static_cast<NodeRecord*>(d);
        *static_cast<NodeRecord*>(new (static_cast<void*>(d)) ObservingDefinition) = saved;
    }
    // The block through the ordered driver; `inOrder` makes the schedule the build order.
    void generate(bool inOrder = false)
    {
        translationSettings.gbInOrderGenerate = inOrder;
        const bool modify = IR_MODIFIER_GB;
        IR_MODIFIER_GB = false;
        planted();
        ordering_->orderAndGenerate(nullptr, context_.get(), nullptr);
        IR_MODIFIER_GB = modify;
    }
    const ObservingDefinition::Seen& seen(uint32_t reg)
    {
        EXPECT_TRUE(ObservingDefinition::seen[reg].generated);
        return ObservingDefinition::seen[reg];
    }
};

struct TargetRow {
    const char* name;
    bool aggressive;
    void (*make)(ResultTargetTest&);
    uint32_t expectedTarget; // of EAX's value
    bool eaxLateRead;
    bool faultsRecorded = false; // the block records its fault points (precise levels)
};

class ResultTargetTableTest : public ResultTargetTest {
public:
    void eaxFromSum() { define(0, b().makeAdd(kPlainBits, read(1), read(2))); }
    void eaxIncremented() { define(0, b().makeAddImmediate(kPlainBits, read(0), 1)); }
    // value, then a load, then the definition: the order is the build order.
    void loadBetween()
    {
        Expression* sum = b().makeAdd(kPlainBits, read(1), read(2));
        Expression* loaded = b().makeLoad(read(6), kSize32, kUnsigned);
        define(0, sum);
        define(3, loaded);
    }
    // EAX's old value is read after the definition of EAX: the read, generated first, copies it.
    void oldValueReadLater()
    {
        Expression* eax = read(0);
        define(0, b().makeAddImmediate(kPlainBits, read(2), 1));
        define(3, b().makeXor(kPlainBits, eax, read(6)));
    }
    // The same, but the read is generated after the value: the register must still hold the
    // old value when the read copies it.
    void oldValueReadAfterTheValue()
    {
        Expression* value = b().makeAddImmediate(kPlainBits, read(2), 1);
        Expression* eax = read(0);
        define(0, value);
        define(3, b().makeXor(kPlainBits, eax, read(6)));
    }
};

TEST_F(ResultTargetTableTest, DefinitionsComputeInPlaceOnlyWhenNothingStillNeedsTheOldValue)
{
    const TargetRow rows[] = {
        {"r := e with nothing between", true, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).eaxFromSum(); }, 0, false},
        {"EAX := EAX + 1", true, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).eaxIncremented(); }, 0, false},
        {"a load between, no fault recorded", true, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).loadBetween(); }, 0, false},
        {"a load between, faults recorded", true, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).loadBetween(); }, kNoPreferredRegister, false, true},
        {"the old value copied before the value", true, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).oldValueReadLater(); }, 0, true},
        {"the old value copied after the value", true, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).oldValueReadAfterTheValue(); }, kNoPreferredRegister, true},
        {"reuse off: r := e", false, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).eaxFromSum(); }, kNoPreferredRegister, false},
        {"reuse off: EAX := EAX + 1", false, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).eaxIncremented(); }, kNoPreferredRegister, false},
        {"reuse off: the old value read later", false, [](ResultTargetTest& t) { static_cast<ResultTargetTableTest&>(t).oldValueReadLater(); }, kNoPreferredRegister, true},
    };
    for (const TargetRow& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        for (ObservingDefinition::Seen& s : ObservingDefinition::seen)
            s = ObservingDefinition::Seen{false, 0, 0, false};
        translationSettings.aggressiveRegReuse = row.aggressive;
        translationSettings.recordRectification = row.faultsRecorded;
        row.make(*this);
        generate(true);
        EXPECT_EQ(row.expectedTarget, seen(0).target);
        EXPECT_EQ(row.eaxLateRead, seen(0).lateRead);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
    }
}

// The other way round, the sum goes to a temporary and the definition copies it.
ASSEMBLER_ORACLE(addThenCopy, "add 3,25,26\n mr 24,3");

TEST_F(ResultTargetTest, ComputedInPlaceTheDefinitionNeedsNoCopy)
{
    struct Row {
        void (*make)(ResultTargetTest&);
        const std::vector<uint32_t> words;
    };
    const Row rows[] = {
        {[](ResultTargetTest& t) { t.define(0, t.b().makeAdd(kPlainBits, t.read(1), t.read(2))); }, ORACLE_WORDS(addIntoEax)},
    };
    for (const Row& row : rows) {
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        row.make(*this);
        generate();
        EXPECT_EQ(row.words, planted());
        EXPECT_EQ(0u, seen(0).target);
    }
    context_.reset(new IRContext);
    expressionBuilder.irContext = context_.get();
    m().reset();
    m().bindSubjectHomes();
    translationSettings.aggressiveRegReuse = 0;
    define(0, b().makeAdd(kPlainBits, read(1), read(2)));
    generate();
    EXPECT_EQ(ORACLE_WORDS(addThenCopy), planted());
}

// EAX's old value still read after EAX's definition: where the read copies it before the value
// is computed, the value goes straight into EAX (one copy in all); where it copies it later, the
// value waits in a temporary and the definition copies it.
ASSEMBLER_ORACLE(oldValueCopiedFirst, "mr 3,24\n addi 24,26,1\n xor 27,3,30");
ASSEMBLER_ORACLE(oldValueCopiedLater, "addi 3,26,1\n mr 5,24\n mr 24,3\n xor 27,5,30");

TEST_F(ResultTargetTest, AValueLandsInItsRegisterOnceTheOldValueIsCopiedOut)
{
    struct Row {
        const char* name;
        void (*make)(ResultTargetTest&);
        std::vector<uint32_t> words;
    };
    const Row rows[] = {
        {"read before the value",
         [](ResultTargetTest& t) {
             Expression* eax = t.read(0);
             t.define(0, t.b().makeAddImmediate(kPlainBits, t.read(2), 1));
             t.define(3, t.b().makeXor(kPlainBits, eax, t.read(6)));
         },
         ORACLE_WORDS(oldValueCopiedFirst)},
        {"read after the value",
         [](ResultTargetTest& t) {
             Expression* value = t.b().makeAddImmediate(kPlainBits, t.read(2), 1);
             Expression* eax = t.read(0);
             t.define(0, value);
             t.define(3, t.b().makeXor(kPlainBits, eax, t.read(6)));
         },
         ORACLE_WORDS(oldValueCopiedLater)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        row.make(*this);
        generate(true);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        EXPECT_EQ(row.words, planted());
    }
}

// An x87 constant (FLDZ, FLD1) pushed into a register the group holds in a floating register
// of its own: the constant is loaded straight into that register, with no copy after it. The
// same push into a field the group does not hold waits in a temporary as before.
TEST_F(ResultTargetTest, AnX87ConstantLandsInTheFloatingRegisterItsGroupHolds)
{
    constexpr uint32_t kField = 128;
    constexpr TRegID kHeldTarget = 32 + 24;
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "the field held in f24" : "the field in its home");
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        groupBlockCodeState = GroupBlockCodeState();
        startGroupBlock();
        if (held) {
            groupBlockCodeState.held[0] = kField;
            groupBlockCodeState.heldTarget[0] = kHeldTarget;
            groupBlockCodeState.heldCount = 1;
            m().bindFieldAt(kField, kHeldTarget, true);
        }
        Expression* constant = static_cast<Expression*>(context_->createNode(ExpressionType::X87Op150));
        constant->resultCount = 1;
        constant->destinationType = kDoubleFloat;
        constant->sizeType = kSize64;
        constant->immediates[0] = 0;
        constant->immediateCount = 3;
        constant->setFlag(NodeFlag::HasImmediate);
        constant->setRegisterClass(1);
        define(kField, constant);
        generate(true);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        EXPECT_EQ(held ? kField : kNoPreferredRegister, seen(kField).target);
        // fmr 24,fS whatever fS: the copy the constant's own load makes needless.
        const uint32_t copyIntoHeld = PpcInstructions::fmr(Fpr(24), Fpr(0));
        const std::vector<uint32_t> words = planted();
        EXPECT_FALSE(std::any_of(words.begin(), words.end(), [&](uint32_t w) {
            return (w & ~(31u << 11)) == copyIntoHeld;
        }));
        // The constant's load (its displacement aside) writes f24 itself where the field is held.
        const uint32_t loadIntoHeld = PpcInstructions::lfd(Fpr(24), 0, Gpr(0)) & 0xFFE00000u;
        EXPECT_EQ(held, std::any_of(words.begin(), words.end(), [&](uint32_t w) {
            return (w & 0xFFE00000u) == loadIntoHeld;
        }));
    }
    groupBlockCodeState = GroupBlockCodeState();
}

// Two loads from the stack into ECX and EBP (`mov 8(%esp),%ecx; mov 16(%esp),%ebp`): where no
// fault point is recorded, the second load's fault has no state to keep and both load straight
// into their registers; where faults are recorded, the first waits in a temporary until the
// second cannot fault any more, and is copied.
TEST_F(ResultTargetTest, LoadsLandInTheirRegistersWhereNoFaultIsRecorded)
{
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "faults recorded" : "no fault recorded");
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        for (ObservingDefinition::Seen& s : ObservingDefinition::seen)
            s = ObservingDefinition::Seen{false, 0, 0, false};
        translationSettings.recordRectification = recorded;
        Expression* esp = read(4);
        Expression* first = b().makeLoad(b().makeAddImmediate(kPlainBits, esp, 8), kSize32, kUnsigned);
        Expression* second = b().makeLoad(b().makeAddImmediate(kPlainBits, esp, 16), kSize32, kUnsigned);
        define(1, first);
        define(5, second);
        generate(true);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        EXPECT_EQ(recorded ? kNoPreferredRegister : 1u, seen(1).target);
        EXPECT_EQ(5u, seen(5).target);
        // or 25,rS,rS whatever rS: a copy into ECX's home.
        const uint32_t copyIntoEcx = PpcInstructions::mr(Gpr(25), Gpr(0));
        const uint32_t sourceFields = (31u << 21) | (31u << 11);
        const std::vector<uint32_t> words = planted();
        EXPECT_EQ(recorded, std::any_of(words.begin(), words.end(), [&](uint32_t w) {
            return (w & ~sourceFields) == copyIntoEcx;
        }));
    }
    translationSettings.recordRectification = 0;
}

// A definition sunk into an arm of the block's final branch, whose register's every read the
// main schedule has generated: nothing needs the old value any more, so the arm crops straight
// into the register (`rlwinm 27,rS,0,0,31`), not into a temporary copied into it.
TEST_F(ResultTargetTest, AnArmDefinitionWhoseReadsAreAllGeneratedLandsInItsRegister)
{
    Expression* sum = b().makeAddImmediate(kPlainBits, read(3), 4);
    b().makeStore(read(6), sum, kSize32, kUnsigned);
    Expression* cropped = b().makeCroppedAddress(sum, 0);
    ASSERT_EQ(ExpressionType::CroppedAddress, cropped->expressionType);
    define(3, cropped);
    ordering_->secondArmRoots.append(reinterpret_cast<uintptr_t>(context_->definitions[3]));
    generate();
    ASSERT_EQ(0u, genControllerRecord->failureCode);
    EXPECT_EQ(3u, seen(3).target);
    const std::vector<uint32_t> words = planted();
    const uint32_t cropIntoEbx = PpcInstructions::rlwinm(Gpr(27), Gpr(0), 0, 0, 31);
    EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](uint32_t w) {
        return (w & ~(31u << 21)) == cropIntoEbx;
    }));
    const uint32_t copyIntoEbx = PpcInstructions::mr(Gpr(27), Gpr(0));
    const uint32_t sourceFields = (31u << 21) | (31u << 11);
    EXPECT_FALSE(std::any_of(words.begin(), words.end(), [&](uint32_t w) {
        return (w & ~sourceFields) == copyIntoEbx;
    }));
}

// `push 16(%esp)` as the block has it: a load whose one use is a store of its value. The word
// goes through unreversed, so both accesses take their displacement and no addi is left; a
// loaded value used by anything else is still reversed.
ASSEMBLER_ORACLE(copyByDisplacement, "lwz 3,16(28)\n stw 3,-8(28)");
ASSEMBLER_ORACLE(loadAlsoUsed, "addi 3,28,16\n lwbrx 3,0,3\n addi 5,28,-8\n stwbrx 3,0,5\n add 24,3,25");

TEST_F(ResultTargetTest, AMemoryToMemoryCopyTakesTheDisplacementsUnreversed)
{
    struct Row {
        const char* name;
        bool alsoUsed;
        std::vector<uint32_t> words;
    };
    const Row rows[] = {
        {"a copy", false, ORACLE_WORDS(copyByDisplacement)},
        {"the loaded value also used", true, ORACLE_WORDS(loadAlsoUsed)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        Expression* esp = read(4);
        Expression* loaded = b().makeLoad(b().makeAddImmediate(kPlainBits, esp, 16), kSize32, kUnsigned);
        b().makeStore(b().makeAddImmediate(kPlainBits, esp, uint32_t(-8)), loaded, kSize32, kUnsigned);
        if (row.alsoUsed)
            define(0, b().makeAdd(kPlainBits, loaded, read(1)));
        generate(true);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        EXPECT_EQ(row.words, planted());
    }
}

// A byte of a field that is no general register cannot take a wider value in place.
TEST_F(ResultTargetTest, ANarrowDefinitionOfAFieldNeverComputesInPlace)
{
    define(50, b().makeAdd(kPlainBits, read(1), read(2)));
    context_->definitions[50]->sizeType = kSize8;
    generate();
    EXPECT_EQ(0u, seen(50).inPlace);
    EXPECT_EQ(kNoPreferredRegister, seen(50).target);
}

// A register that the block redefines is read from its home while every reader comes before
// the definition; only an old value still read after the definition is copied out first.
TEST_F(ResultTargetTest, AnOldValueIsCopiedOnlyWhenReadAfterItsDefinition)
{
    struct Row {
        const char* name;
        void (*make)(ResultTargetTest&);
        bool copied;
    };
    const Row rows[] = {
        {"every reader before the definition",
         [](ResultTargetTest& t) {
             Expression* eax = t.read(0);
             t.define(1, t.b().makeAdd(kPlainBits, eax, t.read(2)));
             t.define(0, t.b().makeAddImmediate(kPlainBits, eax, 4));
         },
         false},
        {"the old value read after the definition",
         [](ResultTargetTest& t) {
             Expression* eax = t.read(0);
             t.define(0, t.b().makeAddImmediate(kPlainBits, t.read(2), 1));
             t.define(3, t.b().makeXor(kPlainBits, eax, t.read(6)));
         },
         true},
    };
    // or rA,r24,r24 whatever rA: EAX's home copied.
    const uint32_t copyOfEax = PpcInstructions::mr(Gpr(0), Gpr(24));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        row.make(*this);
        generate(true);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        const std::vector<uint32_t> words = planted();
        const bool copied = std::any_of(words.begin(), words.end(),
                                        [&](uint32_t w) { return (w & ~(31u << 16)) == copyOfEax; });
        EXPECT_EQ(row.copied, copied);
    }
}

// A crop that only a definition behind a memory operation uses moves behind that operation and
// crops straight into the register (the operation still finds the register's old value): no
// crop into a scratch register and copy.
TEST_F(ResultTargetTest, ACropWaitingBehindAMemoryOperationCropsIntoTheRegister)
{
    for (bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "in build order" : "scheduled");
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        for (ObservingDefinition::Seen& s : ObservingDefinition::seen)
            s = ObservingDefinition::Seen{false, 0, 0, false};
        Expression* cropped = b().makeCroppedAddress(b().makeAdd(kPlainBits, read(1), read(2)), 0);
        ASSERT_EQ(ExpressionType::CroppedAddress, cropped->expressionType);
        Expression* loaded = b().makeLoad(read(6), kSize32, kUnsigned);
        define(0, cropped);
        define(3, loaded);
        generate(inOrder);
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        EXPECT_EQ(1u, seen(0).inPlace);
        EXPECT_EQ(0u, seen(0).target);
        // or 24,rS,rS whatever rS: a copy into EAX's home.
        const uint32_t copyIntoEax = PpcInstructions::mr(Gpr(24), Gpr(0));
        const uint32_t sourceFields = (31u << 21) | (31u << 11);
        const std::vector<uint32_t> words = planted();
        EXPECT_FALSE(std::any_of(words.begin(), words.end(), [&](uint32_t w) {
            return (w & ~sourceFields) == copyIntoEax;
        }));
        const uint32_t cropIntoEax = PpcInstructions::rlwinm(Gpr(24), Gpr(0), 0, 0, 31);
        EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](uint32_t w) {
            return (w & ~(31u << 21)) == cropIntoEax;
        }));
    }
}

} // namespace

namespace {
// Group code that reads a general register and then moves it (the stack pointer of a push
// sequence before a call, of a return's pops): every reader is generated before the new value,
// which is computed straight into the register, with no copy of the old value kept aside.
TEST_F(ResultTargetTest, ReadersOfARedefinedRegisterComeBeforeItsNewValue)
{
    struct Row {
        const char* name;
        void (*make)(ResultTargetTest&);
        int32_t espStep;
    };
    const Row rows[] = {
        {"pushes and a call through a stack slot",
         [](ResultTargetTest& t) {
             Expression* esp = t.read(4);
             t.b().makeStore(t.b().makeAddImmediate(kPlainBits, esp, uint32_t(-12)), t.read(7), kSize32, kUnsigned);
             t.b().makeStore(t.b().makeAddImmediate(kPlainBits, esp, uint32_t(-16)), t.read(5), kSize32, kUnsigned);
             Expression* callee = t.b().makeLoad(t.b().makeAddImmediate(kPlainBits, esp, 20), kSize32, kUnsigned);
             Expression* top = t.b().makeAddImmediate(kPlainBits, esp, uint32_t(-20));
             t.b().makeStore(top, t.b().makeConstant(0x08050EE0), kSize32, kUnsigned);
             t.define(0, callee);
             t.define(4, top);
         },
         -20},
        {"a return that reads its argument",
         [](ResultTargetTest& t) {
             Expression* esp = t.read(4);
             Expression* back = t.b().makeLoad(esp, kSize32, kUnsigned);
             Expression* argument = t.b().makeLoad(t.b().makeAddImmediate(kPlainBits, esp, 4), kSize32, kUnsigned);
             t.define(1, t.b().makeLoad(argument, kSize32, kUnsigned));
             t.define(4, t.b().makeAddImmediate(kPlainBits, esp, 4));
             t.define(2, back);
         },
         4},
    };
    const uint32_t anyCopy = PpcInstructions::mr(Gpr(0), Gpr(0));
    const uint32_t copyFields = (31u << 21) | (31u << 16) | (31u << 11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        row.make(*this);
        startGroupBlock();
        generate();
        groupBlockCodeState.inProgress = 0;
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        const std::vector<uint32_t> words = planted();
        EXPECT_FALSE(std::any_of(words.begin(), words.end(),
                                 [&](uint32_t w) { return (w & ~copyFields) == anyCopy; }));
        const uint32_t stepInPlace = PpcInstructions::addi(Gpr(28), Gpr(28), row.espStep);
        EXPECT_EQ(1, std::count(words.begin(), words.end(), stepInPlace));
    }
}
// Pushes below a stack pointer the block moves: each store 8 past another push's sum takes that
// sum and the held 8, while the sum that is the new %esp stays a sum of its own (a store taking
// it would need the new value before the old one's last reader, and a copy of the old value).
// Either way %esp steps in place, with no copy.
TEST_F(ResultTargetTest, PushesShareSumsButNotTheNewStackPointer)
{
    struct Row {
        const char* name;
        int32_t espStep;       // the new %esp: the lowest push's sum, or a crop below the pushes
        uint32_t heldStores;   // stwbrx words taking r21 as a term
    };
    const Row rows[] = {
        {"%esp moves to the lowest push", -20, 2},
        {"%esp moves below the pushes", -0x80, 3},
    };
    const uint32_t anyCopy = PpcInstructions::mr(Gpr(0), Gpr(0));
    const uint32_t copyFields = (31u << 21) | (31u << 16) | (31u << 11);
    const uint32_t anyHeldStore = PpcInstructions::stwbrx(Gpr(0), Gpr(21), Gpr(0));
    const uint32_t storeFields = (31u << 21) | (31u << 11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        Expression* esp = read(4);
        Expression* callee = b().makeLoad(b().makeAddImmediate(kPlainBits, esp, 20), kSize32, kUnsigned);
        // The pushed registers: none the block redefines.
        const uint32_t pushed[] = {7, 5, 6, 3, 2};
        Expression* lowest = nullptr;
        for (uint32_t i = 0; i < 5; ++i) {
            lowest = b().makeAddImmediate(kPlainBits, esp, uint32_t(-4 * int32_t(i + 1)));
            b().makeStore(lowest, read(pushed[i]), kSize32, kUnsigned);
        }
        define(4, row.espStep == -20 ? lowest
                                    : b().makeCroppedAddress(
                                          b().makeAddImmediate(kPlainBits, esp, uint32_t(row.espStep)), 0));
        define(0, callee);
        startGroupBlock();
        generate();
        groupBlockCodeState.inProgress = 0;
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        const std::vector<uint32_t> words = planted();
        EXPECT_FALSE(std::any_of(words.begin(), words.end(),
                                 [&](uint32_t w) { return (w & ~copyFields) == anyCopy; }));
        EXPECT_EQ(row.heldStores, uint32_t(std::count_if(words.begin(), words.end(), [&](uint32_t w) {
                      return (w & ~storeFields) == anyHeldStore;
                  })));
        if (row.espStep == -20) {
            EXPECT_EQ(1, std::count(words.begin(), words.end(),
                                    PpcInstructions::addi(Gpr(28), Gpr(28), row.espStep)));
        }
    }
}

// A moved %esp whose flags (the old %esp) only the arm that leaves the group keeps: the arm
// takes the old value back from the sum, so the main path computes the new value straight into
// r28 and keeps no copy of the old one. `sub $4,%esp` steps back from r28 (`addi rA,28,4`);
// `add $0x80,%esp` before pops, whose new value is cropped (`addi rT,28,0x80; rlwinm
// 28,rT,0,0,31`), steps back from the sum before its crop (`addi rA,rT,-0x80`), which is exact
// whatever the old upper word.
TEST_F(ResultTargetTest, AnArmReaderTakesTheOldValueBackFromTheNew)
{
    struct Row {
        const char* name;
        int32_t step;
        bool cropped;
    };
    const Row rows[] = {
        {"sub $4,%esp", -4, false},
        {"add $0x80,%esp, cropped", 0x80, true},
    };
    const uint32_t rdField = 31u << 21;
    const uint32_t raField = 31u << 16;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        m().reset();
        m().bindSubjectHomes();
        ordering_->secondArmRoots.empty();
        Expression* esp = read(4);
        b().setRegDef(39, esp);
        ordering_->secondArmRoots.append(reinterpret_cast<uintptr_t>(context_->definitions[39]));
        define(0, b().makeAddImmediate(kPlainBits, esp, 8));
        Expression* moved = b().makeAddImmediate(kPlainBits, esp, uint32_t(row.step));
        if (row.cropped)
            moved = b().makeCroppedAddress(moved, 0);
        define(4, moved);
        const size_t earlier = planted().size();
        startGroupBlock();
        generate();
        groupBlockCodeState.inProgress = 0;
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        const std::vector<uint32_t> all = planted();
        const std::vector<uint32_t> words(all.begin() + long(earlier), all.end());
        const uint32_t copyOfEsp = PpcInstructions::mr(Gpr(0), Gpr(28));
        EXPECT_FALSE(std::any_of(words.begin(), words.end(),
                                 [&](uint32_t w) { return (w & ~raField) == copyOfEsp; }));
        uint32_t sum = 28;
        if (row.cropped) {
            const uint32_t forward = PpcInstructions::addi(Gpr(0), Gpr(28), row.step);
            const auto at = std::find_if(words.begin(), words.end(),
                                         [&](uint32_t w) { return (w & ~rdField) == forward; });
            ASSERT_NE(words.end(), at);
            sum = (*at >> 21) & 31;
            ASSERT_NE(28u, sum);
            EXPECT_EQ(1, std::count(words.begin(), words.end(),
                                    PpcInstructions::rlwinm(Gpr(28), Gpr(sum), 0, 0, 31)));
        } else {
            EXPECT_EQ(1, std::count(words.begin(), words.end(),
                                    PpcInstructions::addi(Gpr(28), Gpr(28), row.step)));
        }
        const uint32_t stepBack = PpcInstructions::addi(Gpr(0), Gpr(sum), -row.step);
        EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                [&](uint32_t w) { return (w & ~rdField) == stepBack; }));
    }
}
} // namespace
