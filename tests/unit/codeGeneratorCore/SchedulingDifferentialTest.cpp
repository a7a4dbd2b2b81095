// The scheduling passes against their absence: seeded random blocks (reads and definitions of
// registers and of a flags field, loads and stores at overlapping addresses of a small buffer,
// arithmetic, and a final two-way branch whose successors need different registers) are
// generated as group members twice, with the group exit that the translator plants, once with
// ordering edges, sinking and in-place targets, once in build order with none of them, and run
// from the same registers and buffer. The exit taken, and what its successor needs, must agree.
#include "GeneratedBlockSupport.h"

#include "codeGenerator/common/GroupArmExits.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "translationDataManager/common/BasicBlock.h"

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t kBufferAddress = 0x07000000; // below 4 GB: subject addresses are the host's
constexpr uint32_t kBufferBytes = 64;
constexpr uint32_t kFlagsField = 50;
constexpr uint32_t kBaseRegister = 6; // ESI holds the buffer's address and is never redefined
const uint32_t kDefinable[] = {0, 1, 2, 3, 5, 7, kFlagsField};

struct Outcome {
    uint64_t exit; // the block the member left for
    uint32_t registers[kSubjectRegisterCount];
    uint8_t buffer[kBufferBytes];
};

class SchedulingDifferentialTest : public GeneratedBlockFixture {
protected:
    void SetUp() override
    {
        GeneratedBlockFixture::SetUp();
        void* want = reinterpret_cast<void*>(uintptr_t(kBufferAddress));
        data_ = static_cast<uint8_t*>(mmap(want, 65536, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
        ASSERT_EQ(want, data_);
    }
    void TearDown() override
    {
        currentGroupMember = nullptr;
        munmap(data_, 65536);
        GeneratedBlockFixture::TearDown();
    }

    // Builds the seed's block; `text` receives a listing of it.
    void buildBlock(uint32_t seed, std::ostringstream& text)
    {
        std::mt19937 random(seed);
        auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
        Expression* base = read(kBaseRegister);
        std::vector<Expression*> values = {read(pick(8)), read(pick(8)), b().readRegister32(kFlagsField, kPlainBits)};
        const uint32_t steps = 6 + pick(14);
        for (uint32_t i = 0; i < steps; ++i) {
            Expression* a = values[pick(uint32_t(values.size()))];
            Expression* c = values[pick(uint32_t(values.size()))];
            const uint32_t offset = 2 * pick(8);
            switch (pick(7)) {
            case 0:
                values.push_back(b().makeAdd(kPlainBits, a, c));
                text << "v" << values.size() - 1 << " = add\n";
                break;
            case 1:
                values.push_back(b().makeXor(kPlainBits, a, c));
                text << "v" << values.size() - 1 << " = xor\n";
                break;
            case 2:
                values.push_back(b().makeAddImmediate(kPlainBits, a, 1 + pick(100)));
                text << "v" << values.size() - 1 << " = add immediate\n";
                break;
            case 3:
                values.push_back(b().makeLoad(b().makeAddImmediate(kPlainBits, base, offset), kSize32, kUnsigned));
                text << "v" << values.size() - 1 << " = load [" << offset << "]\n";
                break;
            case 4:
                b().makeStore(b().makeAddImmediate(kPlainBits, base, offset), a, kSize32, kUnsigned);
                text << "store [" << offset << "]\n";
                break;
            case 5:
                values.push_back(read(pick(8)));
                text << "v" << values.size() - 1 << " = read\n";
                break;
            default: {
                const uint32_t r = kDefinable[pick(sizeof kDefinable / sizeof kDefinable[0])];
                b().setRegDef(r, a);
                text << "r" << r << " := value\n";
                break;
            }
            }
        }
        for (uint32_t r : kDefinable)
            if (!context_->definitions[r] && pick(2))
                b().setRegDef(r, values[pick(uint32_t(values.size()))]);
        // The member's two-way exit, built as members are: a branch on a 0/1 value.
        Expression* less = b().makeLessThan(kPlainBits, values[pick(uint32_t(values.size()))],
                                            values[pick(uint32_t(values.size()))]);
        AbstractBranch* branch = b().makeConditionalBranch(less, 0x08049000, nullptr, 0x0804A000, nullptr);
        for (uint32_t i = 0; i < branch->operandCount; ++i)
            branch->operands[i]->addUse();
        branch->useCount = 1;
        branch->successor = successor(0);
        branch->falseSuccessor = successor(1);
        context_->currentExit = branch;
        text << "exit: first successor when less\n";
    }

    BasicBlock* successor(uint32_t i) { return reinterpret_cast<BasicBlock*>(successors_[i]); }

    // The member's code between a prologue and an epilogue that both successors' code pointers
    // lead to; it records the block it was left for.
    void generateMemberAndRun()
    {
        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        GroupMemberRecord member;
        std::memset(&member, 0, sizeof member);
        member.flags = GroupMemberRecord::kMember;
        currentGroupMember = &member;
        generateThroughDriver(true);
        currentGroupMember = nullptr;
        const TargetAddress leave = plantEpilogue(true);
        successor(0)->targetCodePtr = leave;
        successor(1)->targetCodePtr = leave;
        run(entry);
    }

    // Which arms each defined register is live at; the arms' root lists in register order.
    void chooseLiveness(uint32_t seed, bool listArms)
    {
        std::mt19937 random(seed * 7919u + 1);
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r) {
            liveFirst_[r] = liveSecond_[r] = true;
            AbstractOperation* d = context_->definitions[r];
            if (!d)
                continue;
            const uint32_t kind = random() % 3;
            liveFirst_[r] = kind != 1;
            liveSecond_[r] = kind != 0;
            if (!listArms)
                continue;
            if (liveFirst_[r])
                traversalOrdering->firstArmRoots.append(reinterpret_cast<uintptr_t>(d));
            if (liveSecond_[r])
                traversalOrdering->secondArmRoots.append(reinterpret_cast<uintptr_t>(d));
        }
    }

    Outcome runOnce(uint32_t seed, bool passes, bool precise, std::string* listing)
    {
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        ordering_->resetRecordPool();
        useStartUpTranslationSettings();
        // Every run writes its code from the start of the buffer again.
        const TargetAddress code = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(code, code + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
        if (precise) {
            translationSettings.preciseGenerationOrder = 1;
            translationSettings.preciseTraversal = 0;
            translationSettings.elideRegisterWrites = 0;
            translationSettings.partialDeadCodeNcb = translationSettings.partialDeadCodeCj = 0;
        }
        if (!passes) {
            translationSettings.gbInOrderGenerate = 1;
            translationSettings.partialDeadCodeNcb = translationSettings.partialDeadCodeCj = 0;
            translationSettings.aggressiveRegReuse = 0;
        }
        std::ostringstream text;
        buildBlock(seed, text);
        if (precise) {
            // Each memory operation stands for an instruction of its own.
            uint32_t address = 0x08048000;
            for (uint32_t i = 0; i < context_->loadStores.count; ++i)
                if (AbstractOperation* n = context_->loadStores.items[i])
                    n->rectificationWords[1] = uint64_t(address += 3) << 32;
        }
        chooseLiveness(seed, passes);
        *listing = text.str();
        std::memset(&block_, 0xA5, sizeof block_);
        const uint32_t initial[8] = {0x11111111, 0x00000022, 0x80000033, 0x00001044,
                                     0x00BFF000, 0x00BFF100, kBufferAddress, 0xFEDCBA98};
        for (uint32_t i = 0; i < 8; ++i)
            block_.setSlot(i, initial[i]);
        block_.setSlot(kFlagsField, 0x00000895);
        for (uint32_t i = 0; i < kBufferBytes; ++i)
            data_[i] = uint8_t(i * 37 + 11);
        block_.setSlot64(kExitSlot, 0);
        generateMemberAndRun();
        Outcome o;
        o.exit = block_.slot64(kExitSlot);
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r)
            o.registers[r] = block_.slot(r);
        std::memcpy(o.buffer, data_, kBufferBytes);
        return o;
    }

    void compareSeeds(bool precise)
    {
        const uint64_t sunkBefore = groupBlockExits::nodesSunkIntoArms();
        uint32_t firstTaken = 0, secondTaken = 0;
        for (uint32_t seed = 1; seed <= 400; ++seed) {
            std::string listing, unused;
            const Outcome with = runOnce(seed, true, precise, &listing);
            ASSERT_EQ(0u, genControllerRecord->failureCode) << "seed " << seed << "\n" << listing;
            const Outcome without = runOnce(seed, false, precise, &unused);
            const bool takeFirst = with.exit == reinterpret_cast<uint64_t>(successor(0));
            ASSERT_TRUE(takeFirst || with.exit == reinterpret_cast<uint64_t>(successor(1)))
                << "seed " << seed << "\n" << listing;
            EXPECT_EQ(without.exit, with.exit) << "seed " << seed << "\n" << listing;
            ++(takeFirst ? firstTaken : secondTaken);
            for (uint32_t r : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, kFlagsField}) {
                const bool live = takeFirst ? liveFirst_[r] : liveSecond_[r];
                if (!live)
                    continue;
                EXPECT_EQ(without.registers[r], with.registers[r])
                    << "register " << r << ", seed " << seed << ", " << (takeFirst ? "first" : "second")
                    << " arm taken\n" << listing;
            }
            EXPECT_EQ(0, std::memcmp(without.buffer, with.buffer, kBufferBytes)) << "seed " << seed << "\n" << listing;
            genControllerRecord->failureCode = 0;
        }
        // Both exits were taken, and the group exit generated definitions at one arm only.
        EXPECT_GT(firstTaken, 0u);
        EXPECT_GT(secondTaken, 0u);
        if (!precise) {
            EXPECT_GT(groupBlockExits::nodesSunkIntoArms(), sunkBefore);
        }
    }

    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }

    uint8_t* data_ = nullptr;
    uint64_t successors_[2][16] = {};
    bool liveFirst_[kSubjectRegisterCount];
    bool liveSecond_[kSubjectRegisterCount];
};

TEST_F(SchedulingDifferentialTest, ThePassesChangeNothingTheTakenArmNeeds)
{
    compareSeeds(false);
}

TEST_F(SchedulingDifferentialTest, SoAtThePreciseLevel)
{
    compareSeeds(true);
}

} // namespace
