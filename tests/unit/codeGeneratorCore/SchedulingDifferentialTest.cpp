// The scheduling passes against their absence: seeded random blocks (reads and definitions of
// registers and of a flags field, loads and stores at overlapping addresses of a small buffer,
// arithmetic, and a final branch whose arms need different registers) are generated twice,
// once with ordering edges, sinking and in-place targets, once in build order with none of
// them, and run from the same registers and buffer. What the taken arm needs must agree.
#include "GeneratedBlockSupport.h"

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
    uint32_t registers[kSubjectRegisterCount];
    uint8_t buffer[kBufferBytes];
};

class SchedulingDifferentialTest : public GeneratedBlockFixture {
protected:
    void SetUp() override
    {
        GeneratedBlockFixture::SetUp();
        savedArmExitGenerator_ = armExitGenerator;
        void* want = reinterpret_cast<void*>(uintptr_t(kBufferAddress));
        data_ = static_cast<uint8_t*>(mmap(want, 65536, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
        ASSERT_EQ(want, data_);
    }
    void TearDown() override
    {
        armExitGenerator = savedArmExitGenerator_;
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

    static bool generateTakenArmOnly(TraversalOrdering* t, AbstractOperation*, IRContext* context)
    {
        t->generateNodeList(takeFirst_ ? &t->firstArmSunk : &t->secondArmSunk, context);
        return true;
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
        takeFirst_ = seed % 2 == 0;
        armExitGenerator = &generateTakenArmOnly;
        *listing = text.str();
        std::memset(&block_, 0xA5, sizeof block_);
        const uint32_t initial[8] = {0x11111111, 0x00000022, 0x80000033, 0x00001044,
                                     0x00BFF000, 0x00BFF100, kBufferAddress, 0xFEDCBA98};
        for (uint32_t i = 0; i < 8; ++i)
            block_.setSlot(i, initial[i]);
        block_.setSlot(kFlagsField, 0x00000895);
        for (uint32_t i = 0; i < kBufferBytes; ++i)
            data_[i] = uint8_t(i * 37 + 11);
        generateAndRun(true);
        Outcome o;
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r)
            o.registers[r] = block_.slot(r);
        std::memcpy(o.buffer, data_, kBufferBytes);
        return o;
    }

    void compareSeeds(bool precise)
    {
        for (uint32_t seed = 1; seed <= 400; ++seed) {
            std::string listing, unused;
            const Outcome with = runOnce(seed, true, precise, &listing);
            ASSERT_EQ(0u, genControllerRecord->failureCode) << "seed " << seed << "\n" << listing;
            const Outcome without = runOnce(seed, false, precise, &unused);
            for (uint32_t r : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, kFlagsField}) {
                const bool live = takeFirst_ ? liveFirst_[r] : liveSecond_[r];
                if (!live)
                    continue;
                EXPECT_EQ(without.registers[r], with.registers[r])
                    << "register " << r << ", seed " << seed << ", " << (takeFirst_ ? "first" : "second")
                    << " arm taken\n" << listing;
            }
            EXPECT_EQ(0, std::memcmp(without.buffer, with.buffer, kBufferBytes)) << "seed " << seed << "\n" << listing;
            genControllerRecord->failureCode = 0;
        }
    }

    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }

    uint8_t* data_ = nullptr;
    ArmExitGenerator savedArmExitGenerator_ = nullptr;
    bool liveFirst_[kSubjectRegisterCount];
    bool liveSecond_[kSubjectRegisterCount];
    static bool takeFirst_;
};
bool SchedulingDifferentialTest::takeFirst_ = false;

TEST_F(SchedulingDifferentialTest, ThePassesChangeNothingTheTakenArmNeeds)
{
    compareSeeds(false);
}

TEST_F(SchedulingDifferentialTest, SoAtThePreciseLevel)
{
    compareSeeds(true);
}

} // namespace
