// Loads and stores of every size and value type run on a little-endian image in the byte-
// reversing mode: the image is read and written as an x86 would.
#include "subjectMachineStateManager/common/SwapMode.h"
#include "NodeRunSupport.h"

#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"

#include <algorithm>
#include <vector>

namespace {

using E = ExpressionType;

uint64_t littleEndian(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

void storeLittleEndian(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class MemoryRunTest : public NodeRunFixture {
protected:
    void SetUp() override
    {
        NodeRunFixture::SetUp();
        codeGenerationLittleEndian = 0;
        const uint8_t bytes[16] = {0x80, 0xFF, 0x34, 0x92, 0x78, 0x56, 0xCD, 0xAB,
                                   0, 0, 0, 0, 0, 0, 0xF8, 0x3F}; // 1.5 at offset 8
        std::memcpy(image_, bytes, sizeof bytes);
        std::memset(written_, 0xEE, sizeof written_);
    }

    Expression* address(uint64_t field, uint32_t offset)
    {
        Expression* base = wide(uint32_t(field));
        return offset ? node(E::AddImm, kSize32, kPlainBits, {base}, {offset}) : base;
    }

    alignas(8) uint8_t image_[16];
    alignas(8) uint8_t written_[24];
};

TEST_F(MemoryRunTest, LoadsExtendAsTheirValueTypeSays)
{
    freshBlock();
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(image_));
    struct Load {
        uint32_t size, valueType, offset;
        uint64_t expected;
    } loads[] = {
        {0, 0, 0, uint32_t(int32_t(int8_t(0x80)))},
        {0, 1, 1, 0xFF},
        {1, 0, 0, uint32_t(int32_t(int16_t(0xFF80)))},
        {1, 1, 2, 0x9234},
        {1, 2, 0, 0xFF80},
        {2, 0, 0, littleEndian(image_, 4)},
        {2, 1, 4, littleEndian(image_ + 4, 4)},
    };
    uint32_t field = kResult;
    for (const Load& l : loads)
        expressionBuilder.setRegDef(field++, node(E::Load, l.size, l.valueType, {address(kWide, l.offset)}));
    expressionBuilder.setRegDef(96, node(E::Load, kSize64, kPlainBits, {address(kWide, 0)}));
    expressionBuilder.setRegDef(kDouble, node(E::FloatLoad, kSize64, kDoubleFloat, {address(kWide, 8)}));
    expressionBuilder.setRegDef(kDouble + 4, node(E::FloatLoad, kSize32, kSingleFloat, {address(kWide, 4)}));
    generateAndRun(false);
    field = kResult;
    for (const Load& l : loads)
        EXPECT_EQ(uint32_t(l.expected), block_.slot(field++)) << "size " << l.size << " type " << l.valueType;
    EXPECT_EQ(littleEndian(image_, 8), block_.slot64(96));
    EXPECT_EQ(1.5, doubleAt(kDouble));
    float single;
    const uint32_t bits = uint32_t(littleEndian(image_ + 4, 4));
    std::memcpy(&single, &bits, 4);
    EXPECT_EQ(double(single), doubleAt(kDouble + 4));
}

TEST_F(MemoryRunTest, StoresWriteTheLittleEndianImage)
{
    freshBlock();
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(written_));
    block_.setSlot64(kWide + 2, 0x0102030405060708);
    block_.setSlot(0, 0x11223344);
    setDouble(kDouble, -2.75);
    statement(E::Store, kSize8, kPlainBits, {address(kWide, 0), reg(0)});
    statement(E::Store, kSize16, kPlainBits, {address(kWide, 1), reg(0)});
    statement(E::Store, kSize32, kPlainBits, {address(kWide, 3), reg(0)});
    statement(E::Store, kSize64, kPlainBits, {address(kWide, 8), wide(kWide + 2)});
    statement(E::FloatStore, kSize64, kDoubleFloat, {address(kWide, 16), real(kDouble)});
    generateAndRun(false);

    uint8_t expected[24];
    std::memset(expected, 0xEE, sizeof expected);
    storeLittleEndian(expected, 0x44, 1);
    storeLittleEndian(expected + 1, 0x3344, 2);
    storeLittleEndian(expected + 3, 0x11223344, 4);
    storeLittleEndian(expected + 8, 0x0102030405060708, 8);
    const double value = -2.75;
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    storeLittleEndian(expected + 16, bits, 8);
    EXPECT_EQ(0, std::memcmp(expected, written_, sizeof expected));
    for (size_t i = 0; i < sizeof expected; ++i)
        EXPECT_EQ(expected[i], written_[i]) << "byte " << i;
}

// stfs does not round: the floating nodes hand single stores values already rounded to single.
TEST_F(MemoryRunTest, ASingleStoreWritesTheFloatsBits)
{
    freshBlock();
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(written_));
    setDouble(kDouble, double(0.1f));
    statement(E::FloatStore, kSize32, kSingleFloat, {address(kWide, 4), real(kDouble)});
    generateAndRun(false);
    const float single = 0.1f;
    uint32_t bits;
    std::memcpy(&bits, &single, 4);
    EXPECT_EQ(bits, uint32_t(littleEndian(written_ + 4, 4)));
    EXPECT_EQ(0xEEEEEEEEu, uint32_t(littleEndian(written_, 4))) << "nothing before it";
    EXPECT_EQ(0xEEEEEEEEu, uint32_t(littleEndian(written_ + 8, 4))) << "nothing after it";
}

// A recording rectification table: the noted sites are the subject accesses.
class CountingTable : public ClassicRectificationTable {
public:
    void noteFaultingInstruction(TargetAddress site) override { sites.push_back(site); }
    std::vector<TargetAddress> sites;
};

TEST_F(MemoryRunTest, EveryInstructionThatTouchesSubjectMemoryIsNoted)
{
    CountingTable table;
    subjectRectificationTable = &table;
    freshBlock();
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(written_));
    setDouble(kDouble, 1.0);
    statement(E::FloatStore, kSize64, kDoubleFloat, {wide(kWide), real(kDouble)});
    generateAndRun(false);
    subjectRectificationTable = nullptr;
    ASSERT_EQ(2u, table.sites.size()) << "a reversed double store is two word stores";
    for (TargetAddress site : table.sites)
        EXPECT_EQ(0x7C00052Cu, loadBigEndianWord(site) & 0xFC0007FE) << "stwbrx at the noted site";
}

// Words of the code generated since `from` that match an X-form opcode and extended opcode,
// with the RA field of each.
std::vector<uint32_t> raFieldsOf(TargetAddress from, TargetAddress to, uint32_t extendedOpcode)
{
    std::vector<uint32_t> ra;
    for (TargetAddress at = from; at < to; at += 4) {
        const uint32_t w = loadBigEndianWord(at);
        if ((w & 0xFC0007FE) == (0x7C000000 | extendedOpcode << 1))
            ra.push_back(w >> 16 & 31);
    }
    return ra;
}
constexpr uint32_t kAddXo = 266, kLwbrxXo = 534, kStwbrxXo = 662;

// A sum that only addresses one access is that access's base and index: no add of its own.
TEST_F(MemoryRunTest, AnAddressSumUsedOnlyByItsAccessBecomesItsBaseAndIndex)
{
    freshBlock();
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(image_));
    block_.setSlot64(kWide + 2, 4);
    block_.setSlot64(kWide + 4, reinterpret_cast<uint64_t>(written_));
    block_.setSlot64(kWide + 6, 8);
    const TargetAddress start = backEnd_.getCurrentAddress();
    Expression* loadSum = node(E::Add, kSize32, kPlainBits, {wide(kWide), wide(kWide + 2)});
    expressionBuilder.setRegDef(kResult, node(E::Load, kSize32, kPlainBits, {loadSum}));
    Expression* value = reg(0);
    Expression* storeSum = node(E::Add, kSize32, kPlainBits, {wide(kWide + 4), wide(kWide + 6)});
    statement(E::Store, kSize32, kPlainBits, {storeSum, value});
    generateAndRun(false);
    const TargetAddress end = backEnd_.getCurrentAddress();
    EXPECT_EQ(uint32_t(littleEndian(image_ + 4, 4)), block_.slot(kResult));
    EXPECT_EQ(block_.slot(0), uint32_t(littleEndian(written_ + 8, 4)));
    EXPECT_EQ(0xEEEEEEEEu, uint32_t(littleEndian(written_ + 4, 4)));
    EXPECT_TRUE(raFieldsOf(start, end, kAddXo).empty());
    const std::vector<uint32_t> loads = raFieldsOf(start, end, kLwbrxXo);
    const std::vector<uint32_t> stores = raFieldsOf(start, end, kStwbrxXo);
    ASSERT_EQ(1u, loads.size());
    ASSERT_EQ(1u, stores.size());
    EXPECT_NE(0u, loads[0]) << "the load has a base";
    EXPECT_NE(0u, stores[0]) << "the store has a base";
}

// A sum that two accesses share is formed once, and both use it.
TEST_F(MemoryRunTest, AnAddressSumThatTwoAccessesShareIsFormedOnce)
{
    freshBlock();
    storeLittleEndian(written_ + 8, 0x01020304, 4);
    block_.setSlot64(kWide + 4, reinterpret_cast<uint64_t>(written_));
    block_.setSlot64(kWide + 6, 8);
    const TargetAddress start = backEnd_.getCurrentAddress();
    Expression* value = reg(1);
    Expression* sum = node(E::Add, kSize32, kPlainBits, {wide(kWide + 4), wide(kWide + 6)});
    expressionBuilder.setRegDef(kResult, node(E::Load, kSize32, kPlainBits, {sum}));
    statement(E::Store, kSize32, kPlainBits, {sum, value});
    generateAndRun(false);
    const TargetAddress end = backEnd_.getCurrentAddress();
    EXPECT_EQ(0x01020304u, block_.slot(kResult));
    EXPECT_EQ(block_.slot(1), uint32_t(littleEndian(written_ + 8, 4)));
    EXPECT_EQ(1u, raFieldsOf(start, end, kAddXo).size());
}

} // namespace

namespace {
// The immediates of the addi words of the code generated since `from` that add to a register
// other than the stack pointer (li is addi to r0's 0).
std::vector<int32_t> addiImmediatesOf(TargetAddress from, TargetAddress to)
{
    std::vector<int32_t> k;
    for (TargetAddress at = from; at < to; at += 4) {
        const uint32_t w = loadBigEndianWord(at);
        const uint32_t ra = w >> 16 & 31;
        if (w >> 26 == 14 && ra != 0 && ra != 1)
            k.push_back(int32_t(int16_t(w & 0xFFFF)));
    }
    return k;
}
constexpr uint32_t kLhbrxXo = 790;
} // namespace

// Accesses 8 past a value take the held register as the other term of their indexed form, in
// both drivers: no addi of 8 is left, however many accesses share the sum; 4 past a value keeps
// its addi. The values are those of the sums.
TEST_F(MemoryRunTest, AccessesEightPastAValueTakeTheHeldDisplacement)
{
    for (bool heavy : {false, true}) {
        freshBlock();
        storeLittleEndian(image_ + 8, 0x89ABCDEF, 4);
        std::memset(written_, 0xEE, sizeof written_);
        block_.setSlot64(kWide, reinterpret_cast<uint64_t>(image_));
        block_.setSlot64(kWide + 4, reinterpret_cast<uint64_t>(written_));
        const TargetAddress start = backEnd_.getCurrentAddress();
        Expression* eight = address(kWide, 8);
        Expression* word = node(E::Load, kSize32, kPlainBits, {eight});
        Expression* half = node(E::Load, kSize16, kSigned, {eight});
        Expression* four = node(E::Load, kSize32, kPlainBits, {address(kWide, 4)});
        expressionBuilder.setRegDef(kResult, word);
        expressionBuilder.setRegDef(kResult + 1, half);
        expressionBuilder.setRegDef(kResult + 2, four);
        AbstractOperation* store = statement(E::Store, kSize32, kPlainBits, {address(kWide + 4, 8), reg(0)});
        for (AbstractOperation* access : {static_cast<AbstractOperation*>(word), static_cast<AbstractOperation*>(half),
                                          static_cast<AbstractOperation*>(four), store})
            context_->appendLoadStore(access);
        generateAndRun(heavy);
        const TargetAddress end = backEnd_.getCurrentAddress();
        EXPECT_EQ(0x89ABCDEFu, block_.slot(kResult)) << heavy;
        EXPECT_EQ(0xFFFFCDEFu, block_.slot(kResult + 1)) << heavy;
        EXPECT_EQ(uint32_t(littleEndian(image_ + 4, 4)), block_.slot(kResult + 2)) << heavy;
        EXPECT_EQ(block_.slot(0), uint32_t(littleEndian(written_ + 8, 4))) << heavy;
        EXPECT_EQ(0xEEEEEEEEu, uint32_t(littleEndian(written_ + 4, 4))) << heavy;
        EXPECT_EQ(0xEEEEEEEEu, uint32_t(littleEndian(written_ + 12, 4))) << heavy;
        EXPECT_EQ(std::vector<int32_t>{4}, addiImmediatesOf(start, end)) << heavy;
        std::vector<uint32_t> words = raFieldsOf(start, end, kLwbrxXo);
        std::sort(words.begin(), words.end());
        EXPECT_EQ((std::vector<uint32_t>{0, 21}), words) << heavy;
        EXPECT_EQ(std::vector<uint32_t>{21}, raFieldsOf(start, end, kLhbrxXo)) << heavy;
        EXPECT_EQ(std::vector<uint32_t>{21}, raFieldsOf(start, end, kStwbrxXo)) << heavy;
    }
}

// In the ordered driver (hot code's) an integer access 8 past the address sum another access
// forms takes that sum and the held register as its terms: the sum's addi serves both.
// Neighbours at another distance, or beside an access that takes the held register itself,
// keep their addi, and so does every access in the in-order driver. The values are those of
// the sums.
TEST_F(MemoryRunTest, AnAccessEightPastAnotherAccessesSumTakesThatSum)
{
    struct Row {
        int32_t low, high;               // displacements from image_ + 4 of the two loads
        std::vector<int32_t> addis;      // addi immediates left in the ordered code, sorted
        std::vector<uint32_t> loadBases; // RA fields of its lwbrx words, sorted
        std::vector<int32_t> inOrderAddis;
        std::vector<uint32_t> inOrderBases;
    };
    const Row rows[] = {
        {-4, 4, {-4}, {0, 21}, {-4, 4}, {0, 0}},
        {-1, 7, {-1}, {0, 21}, {-1, 7}, {0, 0}},
        {4, 8, {4}, {0, 21}, {4}, {0, 21}}, // 8 takes the held register with the value itself
        {-3, 7, {-3, 7}, {0, 0}, {-3, 7}, {0, 0}},
    };
    for (const Row& row : rows) {
        for (bool heavy : {false, true}) {
            freshBlock();
            block_.setSlot64(kWide, reinterpret_cast<uint64_t>(image_ + 4));
            const TargetAddress start = backEnd_.getCurrentAddress();
            Expression* high =
                node(E::Load, kSize32, kPlainBits, {address(kWide, uint32_t(row.high))});
            Expression* low =
                node(E::Load, kSize32, kPlainBits, {address(kWide, uint32_t(row.low))});
            expressionBuilder.setRegDef(kResult, high);
            expressionBuilder.setRegDef(kResult + 1, low);
            context_->appendLoadStore(high);
            context_->appendLoadStore(low);
            generateAndRun(heavy);
            const TargetAddress end = backEnd_.getCurrentAddress();
            EXPECT_EQ(uint32_t(littleEndian(image_ + 4 + row.high, 4)), block_.slot(kResult))
                << row.low << " " << row.high << " " << heavy;
            EXPECT_EQ(uint32_t(littleEndian(image_ + 4 + row.low, 4)), block_.slot(kResult + 1))
                << row.low << " " << row.high << " " << heavy;
            std::vector<int32_t> addis = addiImmediatesOf(start, end);
            std::sort(addis.begin(), addis.end());
            EXPECT_EQ(heavy ? row.addis : row.inOrderAddis, addis)
                << row.low << " " << row.high << " " << heavy;
            std::vector<uint32_t> bases = raFieldsOf(start, end, kLwbrxXo);
            std::sort(bases.begin(), bases.end());
            EXPECT_EQ(heavy ? row.loadBases : row.inOrderBases, bases)
                << row.low << " " << row.high << " " << heavy;
        }
    }
}

// A run of pushes stores below one value: in the ordered driver every store 8 past another's
// sum takes that sum, and the words land where the sums say.
TEST_F(MemoryRunTest, ARunOfStoresBelowAValueSharesItsSums)
{
    freshBlock();
    std::memset(written_, 0xEE, sizeof written_);
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(written_ + 20));
    const TargetAddress start = backEnd_.getCurrentAddress();
    for (uint32_t i = 0; i < 5; ++i)
        context_->appendLoadStore(statement(
            E::Store, kSize32, kPlainBits, {address(kWide, uint32_t(-4 * int32_t(i + 1))), reg(i)}));
    generateAndRun(true);
    const TargetAddress end = backEnd_.getCurrentAddress();
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(block_.slot(i), uint32_t(littleEndian(written_ + 16 - 4 * i, 4))) << i;
    EXPECT_EQ(0xEEEEEEEEu, uint32_t(littleEndian(written_ + 20, 4)));
    // -4, -8 and -12 take the sums 8 below them; the three sums below -4 are formed.
    std::vector<int32_t> addis = addiImmediatesOf(start, end);
    std::sort(addis.begin(), addis.end());
    EXPECT_EQ((std::vector<int32_t>{-20, -16, -12}), addis);
    std::vector<uint32_t> bases = raFieldsOf(start, end, kStwbrxXo);
    std::sort(bases.begin(), bases.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 21, 21, 21}), bases);
}
