// The fault data behind a block: its bytes, its decoding and the questions answered from it.
#include "FaultDataTestSupport.h"
#include "FaultTestSupport.h"

#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataFormat.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "targetInterpreter/FaultAnalysisHooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Writes the low `bytes` bytes of the value, most significant first: 0x1234 with 2 bytes appends
// 0x12, then 0x34. The loop tests k before lowering it, so the unsigned counter still handles byte
// 0 and then stops.
void putBig(Bytes& out, uint64_t value, unsigned bytes)
{
    for (unsigned k = bytes; k-- > 0;)
        out.push_back(uint8_t(value >> (8 * k)));
}

constexpr uint32_t kBlockAddress = 0x8048000;
// The block's entry record carries this state. The states of later records are given in the tests
// as differences from it.
constexpr uint64_t kBlockState = 0x80;

class FaultDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installFaultAnalysisHooks();
        setRectificationLevel(63);
        block_.initialise(kBlockAddress, kBlockState);
        mapper_.reset(new TargetCodeFaultMapper());
        cache_.reset(new FaultMapCache());
        context_ = {};
    }
    // The level and the refusal hook are global, so they are put back here to keep one test's
    // settings out of the next.
    void TearDown() override
    {
        setRectificationLevel(0);
        refuseOversizedFaultData = nullptr;
    }

    SubjectExecutionState blockState() const { return SubjectExecutionState(&block_); }

    // Starts a block whose first record is its entry at the code start. That is why the tests find
    // one more record than the sites they add, and why entries[0] is the entry.
    void begin(CodeArea& area)
    {
        mapper_->beginTargetCode(area.codeStart(), &block_, 0);
        mapper_->noteBlockEntry(area.codeStart(), blockState());
    }
    // The state has to be set before the instruction is noted, because the second call passes just
    // the code address and the record takes its state from the first.
    void site(uint64_t address, uint64_t stateWord, uint32_t subjectAddress)
    {
        mapper_->setRecordState(SubjectExecutionState(stateWord, subjectAddress), nullptr);
        mapper_->noteFaultingInstruction(address);
    }
    // The bytes up to and including the terminator for the given record bytes.
    Bytes expectedData(uint64_t codeStart, uint32_t marker, const Bytes& records)
    {
        Bytes out;
        putBig(out, marker, 4);
        putBig(out, reinterpret_cast<uint64_t>(&block_), 8);
        putBig(out, codeStart, 8);
        out.insert(out.end(), records.begin(), records.end());
        putBig(out, 0xFFFFFFFF, 4);
        return out;
    }
    Bytes written(const CodeArea& area) const
    {
        return Bytes(area.trailer(), area.trailer() + area.trailerLength());
    }
    // The lookup takes the code address from the saved NIP and goes through the shared cache, so
    // several queries in one test also exercise the reuse of decoded data.
    SubjectExecutionState stateAt(uint64_t nip)
    {
        context_.uc_mcontext.gp_regs[32] = nip;
        return mapper_->getSubjectExecutionState(&thread_, &context_, cache_.get());
    }
    bool precisePointAt(uint64_t nip)
    {
        context_.uc_mcontext.gp_regs[32] = nip;
        return mapper_->isPrecisePoint(&context_, cache_.get());
    }

    alignas(8) BasicBlock block_;
    std::unique_ptr<TargetCodeFaultMapper> mapper_;
    std::unique_ptr<FaultMapCache> cache_;
    ThreadContext thread_{true};
    ExceptionState context_;
};

TEST_F(FaultDataTest, ABlockWithOnlyItsEntry)
{
    // The level decides the format: 63 selects the marker with lazy groups and adds a group byte
    // after the terminator, while level 1 has neither.
    for (unsigned level : {1u, 63u}) {
        setRectificationLevel(level);
        CodeArea area;
        begin(area);
        mapper_->writeFaultData(&area.buffer());
        ASSERT_TRUE(area.buffer().ok());
        Bytes expected =
            expectedData(area.codeStart(), level == 63 ? 0xFEFFFFFE : 0xFDFFFFFD, Bytes{0x00});
        if (level == 63)
            expected.push_back(6); // the entry's empty group
        Bytes actual = written(area);
        // Cuts off what follows the compared part, such as padding, so the test fixes just the
        // bytes it lists.
        actual.resize(expected.size());
        EXPECT_EQ(actual, expected) << level;

        // An address inside the code is enough to find the data; it need not be the start of the
        // block.
        FaultDataDecoding::decodeBlock(area.codeStart() + 4, cache_.get());
        ASSERT_EQ(cache_->count, 1u);
        EXPECT_EQ(cache_->entries[0].subjectAddress, kBlockAddress);
        EXPECT_EQ(cache_->entries[0].targetAddress, area.codeStart());
        EXPECT_EQ(cache_->entries[0].stateWord, kBlockState);
        EXPECT_EQ(cache_->hasLazyDefinitions, level == 63);
    }
}

TEST_F(FaultDataTest, RecordHeadersAndChangedBits)
{
    // Deltas count from the entry record, and the rows grow through the record sizes: 1, 2, 3, 5
    // and 13 bytes. The negative row needs the longest, a header byte with a full 8-byte code
    // delta and a 4-byte subject delta. 0xFFFFFFFD wraps in 32 bits, so the address becomes
    // kBlockAddress - 3.
    struct Case {
        const char* what;
        uint64_t codeDelta;
        uint32_t subjectDelta;
        uint64_t stateWord;
        Bytes record;
    } cases[] = {
        {"8 code, 2 subject bytes", 8, 2, kBlockState, {0xA0}},
        {"code delta 16 needs 5 bits", 16, 0, kBlockState, {0x41, 0x00}},
        {"12 code bits, 10 subject bits", 4092, 1023, kBlockState, {0xF2, 0xFF, 0xFF}},
        {"19 code bits, 17 subject bits", 0x7FFFC, 0x1FFFF, kBlockState,
         {0xCB, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"subject delta -3", 4, 0xFFFFFFFD, kBlockState,
         {0x0F, 0, 0, 0, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFD}},
        // Bits 0 and 7 flip: the fields 2, 0 and 7 follow a header with the changed flag.
        {"state bits 0 and 7", 4, 0, kBlockState ^ 0x81, {0x14, 0x02, 0x70, 0x00}},
        {"every state bit flips", 4, 0, ~kBlockState, {0x14, 0x00}},
    };
    for (const Case& c : cases) {
        CodeArea area;
        begin(area);
        const uint64_t address = area.codeStart() + c.codeDelta;
        site(address, c.stateWord, kBlockAddress + c.subjectDelta);
        mapper_->writeFaultData(&area.buffer());
        // The entry comes first as a single zero byte, since it differs in nothing from the
        // block's own start and state.
        Bytes records{0x00};
        records.insert(records.end(), c.record.begin(), c.record.end());
        Bytes expected = expectedData(area.codeStart(), 0xFEFFFFFE, records);
        Bytes actual = written(area);
        actual.resize(expected.size());
        EXPECT_EQ(actual, expected) << c.what;

        // Decoding the same bytes closes the circle: the absolute addresses and the state have to
        // come back from the stored differences.
        FaultDataDecoding::decodeBlock(area.codeStart(), cache_.get());
        ASSERT_EQ(cache_->count, 2u) << c.what;
        EXPECT_EQ(cache_->entries[1].targetAddress, address) << c.what;
        EXPECT_EQ(cache_->entries[1].subjectAddress, kBlockAddress + c.subjectDelta) << c.what;
        EXPECT_EQ(cache_->entries[1].stateWord, c.stateWord) << c.what;
    }
}

TEST_F(FaultDataTest, OnlyExactRecordAddressesArePrecisePoints)
{
    CodeArea area(8);
    begin(area);
    site(area.codeStart(), 0x81, kBlockAddress + 1); // shares the code start with the entry
    site(area.codeStart() + 12, 0x80, kBlockAddress + 5);
    mapper_->writeFaultData(&area.buffer());

    EXPECT_TRUE(precisePointAt(area.codeStart()));
    // Two records share this address, the entry with state 0x80 and the site with 0x81. The lookup
    // has to return the later one.
    SubjectExecutionState first = stateAt(area.codeStart());
    EXPECT_EQ(first.stateWord, 0x81u);
    EXPECT_EQ(first.subjectAddress(), kBlockAddress + 1);
    EXPECT_TRUE(precisePointAt(area.codeStart() + 12));
    EXPECT_EQ(stateAt(area.codeStart() + 12).subjectAddress(), kBlockAddress + 5);
    // 4 and 8 lie between the records at 0 and 12, and 13 lies just past the last. None may be
    // rounded to a neighbouring record, so the answer is the default state, which is zero here.
    for (uint64_t offset : {4u, 8u, 13u}) {
        EXPECT_FALSE(precisePointAt(area.codeStart() + offset)) << offset;
        SubjectExecutionState between = stateAt(area.codeStart() + offset);
        EXPECT_EQ(between.stateWord, 0u);
        EXPECT_EQ(between.addressWord, 0u);
    }
}

TEST_F(FaultDataTest, DecodingTheSameBlockAgainLeavesTheCache)
{
    CodeArea area(8);
    begin(area);
    site(area.codeStart() + 4, kBlockState, kBlockAddress + 2);
    mapper_->writeFaultData(&area.buffer());
    FaultDataDecoding::decodeBlock(area.codeStart(), cache_.get());
    ASSERT_EQ(cache_->count, 2u);
    cache_->entries[1].subjectAddress = 0x1234; // only a fresh decode would restore it
    // The address differs from the one decoded before but lies in the same block, so the cache has
    // to be recognised by block and not by address.
    FaultDataDecoding::decodeBlock(area.codeStart() + 8, cache_.get());
    EXPECT_EQ(cache_->entries[1].subjectAddress, 0x1234u);
}

TEST_F(FaultDataTest, DataThatDoesNotFitClearsTheOkFlagAndStaysInside)
{
    CodeArea area;
    begin(area);
    for (unsigned k = 1; k <= 8; ++k)
        site(area.codeStart() + 64 * k, kBlockState, kBlockAddress + 100 * k);
    // 16 bytes are fewer than the 20 that precede the first record, so the room runs out before a
    // single record is stored.
    area.limitRoom(16);
    mapper_->writeFaultData(&area.buffer());
    EXPECT_FALSE(area.buffer().ok());
    // Bytes past the limit have to remain zero, which shows that the writer stops at the end of
    // the room and does not just report the overflow afterwards.
    const uint8_t* beyond = area.trailer() + 16;
    for (unsigned k = 0; k < 64; ++k)
        EXPECT_EQ(beyond[k], 0) << k;
    // The lists were emptied all the same.
    EXPECT_EQ(mapper_->recordCount(), 0u);
}

TEST_F(FaultDataTest, MoreSitesThanAMapHoldsAreRefusedAtGeneration)
{
    // These are static because the hook is a lambda without captures, which can name static
    // variables but not ordinary locals. The counter is set to zero again in case the test runs
    // more than once in a process.
    static uint8_t refusedFlag;
    static int refusals;
    refusals = 0;
    refuseOversizedFaultData = [](uint8_t flag) {
        refusedFlag = flag;
        ++refusals;
    };
    for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
        CodeArea area;
        mapper_->beginTargetCode(area.codeStart(), &block_, flag);
        mapper_->noteBlockEntry(area.codeStart(), blockState());
        // The loop adds kCapacity sites, and with the entry that makes kCapacity + 1 records, one
        // too many. The hook returns here, so the writer itself has to leave the trailer empty.
        for (unsigned k = 1; k < FaultMapCache::kCapacity + 1; ++k)
            site(area.codeStart() + 4 * k, kBlockState, kBlockAddress + k);
        mapper_->writeFaultData(&area.buffer());
        EXPECT_EQ(refusedFlag, flag);
        EXPECT_EQ(area.trailerLength(), 0u);
    }
    EXPECT_EQ(refusals, 2);
    // Exactly a full map is written.
    CodeArea area;
    begin(area);
    // One site fewer than above: kCapacity - 1 sites and the entry fill the map exactly, and the
    // refusal count has to stay at 2.
    for (unsigned k = 1; k < FaultMapCache::kCapacity; ++k)
        site(area.codeStart() + 4 * k, kBlockState, kBlockAddress + k);
    mapper_->writeFaultData(&area.buffer());
    FaultDataDecoding::decodeBlock(area.codeStart(), cache_.get());
    EXPECT_EQ(cache_->count, FaultMapCache::kCapacity);
    EXPECT_EQ(refusals, 2);
}

TEST_F(FaultDataTest, DecodingDataWithTooManyRecordsEndsTheProcess)
{
    CodeArea area;
    // The data is assembled by hand because the writer refuses this many records. The parentheses
    // matter: they ask for 4097 copies of 0x10, where braces would mean a list of two values.
    Bytes data = expectedData(area.codeStart(), 0xFDFFFFFD, Bytes(4097, 0x10));
    // Packs the bytes into big-endian words and fills the last one with zeros. The data is 20 +
    // 4097 + 4 = 4121 bytes long, so 1031 words are emitted and the last holds one data byte,
    // 0xFF, and three zeros.
    for (size_t k = 0; k < data.size(); k += 4) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b)
            word = word << 8 | (k + b < data.size() ? data[k + b] : 0);
        area.buffer().emit(word);
    }
    EXPECT_EXIT(
        {
            reportErrorsOnStandardError();
            FaultDataDecoding::decodeBlock(area.codeStart(), cache_.get());
        },
        ::testing::ExitedWithCode(1), "FaultMapCache OverFlow: 4097!");
}

TEST_F(FaultDataTest, ABlockWithoutFaultDataIsNeverReadAsTheNextBlocks)
{
    // A block translated at level 0, directly followed by one translated at level 63.
    CodeArea area;
    const uint64_t firstCode = area.codeStart();
    const uint64_t secondCode = area.buffer().cursor();
    // The second block's first instruction stands where the first block's marker would be. The
    // decoder has to take that as "no fault data" and not search on to the second block's marker.
    area.buffer().emit(0x60000000);
    area.buffer().emit(0x60000000);
    area.buffer().emit(0xFCFFFFFC);
    mapper_->beginTargetCode(secondCode, &block_, 0);
    mapper_->noteBlockEntry(secondCode, blockState());
    site(secondCode + 4, kBlockState, kBlockAddress + 3);
    mapper_->writeFaultData(&area.buffer());

    EXPECT_FALSE(precisePointAt(firstCode));
    EXPECT_EQ(cache_->count, 0u);
    // With this setting the default state is nonzero, which separates it from a state that is
    // merely all zeros. It is set back before the checks so that other tests do not see it.
    X87_PRECISION_TYPE = 1;
    SubjectExecutionState state = stateAt(firstCode + 4);
    X87_PRECISION_TYPE = 0;
    EXPECT_EQ(state.stateWord, SubjectExecutionState::kX87Precision80Bit); // the default state
    EXPECT_EQ(state.subjectAddress(), 0u);
    EXPECT_TRUE(precisePointAt(secondCode + 4));
    EXPECT_EQ(stateAt(secondCode + 4).subjectAddress(), kBlockAddress + 3);
}

// Code whose end word is missing: the search for it stops at an unreadable page or after the
// longest code a block can have, and the block reads as one without fault data.
TEST_F(FaultDataTest, AMissingEndWordIsSoughtNoFurtherThanABlockCanReach)
{
    const uint64_t page = uint64_t(getpagesize());
    // The two extra pages keep the words just past the limit inside the mapping, so the test of
    // the limit ends by the length rule and not at unreadable memory.
    const uint64_t bytes = faultData::kMaxBlockCodeBytes + 2 * page;
    uint8_t* memory = static_cast<uint8_t*>(
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    const uint64_t start = reinterpret_cast<uint64_t>(memory);
    auto putWord = [](uint64_t at, uint32_t word) {
        for (unsigned k = 0; k < 4; ++k)
            reinterpret_cast<uint8_t*>(at)[k] = uint8_t(word >> (24 - 8 * k));
    };
    // Clears the memory first, so the end word of the previous call cannot be found in place of
    // the new one. A marker follows directly, as it would after real code.
    auto endWordAt = [&](uint64_t at) {
        memset(memory, 0, bytes - page);
        putWord(at, faultData::kEndOfCode);
        putWord(at + 4, faultData::kNoLazyGroupsMarker);
    };

    // The end word at the last place a block's code can reach is found; one word further is not.
    endWordAt(start + faultData::kMaxBlockCodeBytes - 4);
    EXPECT_EQ(FaultDataDecoding::findMarker(start),
              reinterpret_cast<const uint8_t*>(start + faultData::kMaxBlockCodeBytes));
    endWordAt(start + faultData::kMaxBlockCodeBytes);
    EXPECT_EQ(FaultDataDecoding::findMarker(start), nullptr);

    // No end word before an unreadable page: no marker, and an empty cache.
    memset(memory, 0, bytes - page);
    // The protection comes after the memset, which writes to this page and would crash otherwise.
    // The search starts at byte 8, crosses zeros to the page boundary and has to give up there
    // without faulting.
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    EXPECT_EQ(FaultDataDecoding::findMarker(start + 8), nullptr);
    // A leftover count makes the check meaningful: the zero afterwards can come just from
    // decodeBlock emptying the cache.
    cache_->count = 3;
    FaultDataDecoding::decodeBlock(start + 8, cache_.get());
    EXPECT_EQ(cache_->count, 0u);
    munmap(memory, bytes);
}

} // namespace
