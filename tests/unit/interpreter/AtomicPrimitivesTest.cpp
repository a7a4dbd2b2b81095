// The atomic primitives on subject memory: every lane of every width against a byte-wise
// little-endian model, the neighbours of the operand, the locked fallback of straddling
// operands, mode-3 ranges, and the reservation instructions as interpreter fault sites.
#include "InterpreterTestSupport.h"

#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <string.h>
#include <sys/mman.h>

namespace {

// Runs each atomic primitive on a small patterned area of subject memory and compares the outcome
// with a plain model that works byte by byte. A typical case fills the area, sets the operand
// width, calls the primitive, then checks the operand, the bytes around it and the returned old
// value. The recorded access address tells which path was taken: aligned word, enclosing
// doubleword, or plain access under the lock. The interpreter lock must be free again afterwards.
// Two further tests look at the fault-site table and at the process exit on unknown widths and
// operations.
constexpr uint32_t kArea = kDataBase + 0x100;
// Operands start at offsets 8 to 15 and the farthest ends at byte 20, so there are filled bytes to
// check on both sides.
constexpr unsigned kAreaBytes = 24;

// The subject's view: little-endian values of `bytes` bytes.
uint32_t readLittle(const uint8_t* p, unsigned bytes)
{
    // Built from single bytes, the value does not depend on the host's byte order: D8 DF reads as
    // 0xDFD8. At most four bytes fit.
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

uint32_t model(X86AtomicOperation op, uint32_t v, uint32_t x)
{
    // Works in full 32 bits, so callers mask the result to the operand's width. NOT and NEG ignore
    // x, and XOR is the default branch.
    switch (op) {
    case X86_ATOMIC_NOT: return ~v;
    case X86_ATOMIC_NEG: return 0u - v;
    case X86_ATOMIC_ADD: return v + x;
    case X86_ATOMIC_SUB: return v - x;
    case X86_ATOMIC_AND: return v & x;
    case X86_ATOMIC_OR: return v | x;
    default: return v ^ x;
    }
}

uint32_t maskOf(unsigned width)
{
    // Width 32 has its own branch because shifting a 32-bit one by 32 is undefined.
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// Keeps a copy of the filled area beside the live one, so that a test can compute its expectation
// from the old bytes after the primitive has changed them.
class AtomicPrimitives : public InterpreterTest {
protected:
    void fillArea()
    {
        // The step of 7 gives all 24 bytes different values, so a wrong lane cannot pass by
        // chance. Byte 8 is 0xD8, and byte 14 has wrapped to 0x02.
        for (unsigned i = 0; i < kAreaBytes; ++i)
            data(kArea)[i] = uint8_t(0xA0 + 7 * i);
        memcpy(before, data(kArea), kAreaBytes);
    }
    void setWidth(unsigned width)
    {
        // The primitives take their width from operand 0, not from a parameter, so this must come
        // before each call. The register matters too: compare-exchange reads and writes its
        // accumulator there.
        in->operands[0] = {registerForWidth(width), OPERAND_REGISTER, uint8_t(width)};
    }
    static uint32_t registerForWidth(unsigned width)
    {
        return width == 8 ? REG_AL : width == 16 ? REG_AX : REG_EAX;
    }
    // Every byte outside [offset, offset + bytes) is as filled.
    void expectNeighboursIntact(unsigned offset, unsigned bytes)
    {
        // An empty range, offset 0 with 0 bytes, compares the whole area.
        for (unsigned i = 0; i < kAreaBytes; ++i)
            if (i < offset || i >= offset + bytes) {
                EXPECT_EQ(data(kArea)[i], before[i]) << "byte " << i;
            }
    }
    uint8_t before[kAreaBytes] = {};
};

TEST_F(AtomicPrimitives, ReadModifyWriteAtEveryLaneOfEveryWidth)
{
    const X86AtomicOperation ops[] = {X86_ATOMIC_NOT, X86_ATOMIC_NEG, X86_ATOMIC_ADD,
                                      X86_ATOMIC_SUB, X86_ATOMIC_AND, X86_ATOMIC_OR,
                                      X86_ATOMIC_XOR};
    const unsigned widths[] = {8, 16, 32};
    // All 32 bits are in use even for narrow operands, so upper source bits that leak would show
    // up in the neighbours.
    const uint32_t x = 0x9E3779B9;
    for (unsigned width : widths)
        for (unsigned offset = 8; offset < 16; ++offset)
            for (X86AtomicOperation op : ops) {
                SCOPED_TRACE(::testing::Message() << "width " << width << " offset " << offset
                                                  << " op " << op);
                fillArea();
                setWidth(width);
                const unsigned bytes = width / 8;
                const uint32_t mask = maskOf(width);
                const uint32_t v = readLittle(before + offset, bytes);
                // An ADD of 16 bits at offset 11 reads 0xF4ED; adding 0x79B9 gives 0x16EA6, of
                // which 0x6EA6 is stored. The carry must not reach byte 13.
                const uint32_t expected = model(op, v, x) & mask;
                // A marker value, so that an untouched cell can be told from one that was written.
                uint32_t old = 0xDEAD;
                uint32_t result = in->performAtomicOperation(op, kArea + offset, &old, x);
                EXPECT_EQ(readLittle(data(kArea + offset), bytes), expected);
                expectNeighboursIntact(offset, bytes);
                // NOT changes no flags on x86, so neither a result nor an old value is handed back
                // for it.
                if (op == X86_ATOMIC_NOT) {
                    EXPECT_EQ(result, 0u);
                    EXPECT_EQ(old, 0xDEADu) << "NOT leaves the cell alone";
                } else {
                    EXPECT_EQ(result, expected);
                    EXPECT_EQ(old, v);
                }
                // A 16-bit operand leaves its word only at the last byte, a 32-bit one at every
                // unaligned offset, and a byte never. The offset alone decides this only because
                // kArea is a multiple of eight.
                const bool offWord = (width == 16 && (offset & 3) == 3) ||
                                     (width == 32 && (offset & 3) != 0);
                // At offset 12 a 32-bit operand ends exactly at bit 64 and still fits; at 13 it
                // reaches bit 72 and needs the fallback.
                const bool offDoubleword = 8 * (offset & 7) + width > 64;
                // The reservation records its word, or off the word the doubleword that holds
                // the operand (indivisible for another process too); past that the fallback
                // its plain access.
                EXPECT_EQ(in->lastAccessAddress, offDoubleword ? kArea + offset
                                                 : offWord     ? (kArea + offset) & ~7u
                                                               : (kArea + offset) & ~3u);
                EXPECT_EQ(interpreterLock, 0u);
            }
}

TEST_F(AtomicPrimitives, ArithmeticTableForPlainValues)
{
    // The first argument is the old memory value, the second the source, which NOT and NEG ignore.
    EXPECT_EQ(in->performArithOperation(5, 9, X86_ATOMIC_NOT), ~5u);
    EXPECT_EQ(in->performArithOperation(5, 9, X86_ATOMIC_NEG), 0u - 5);
    // Addition and subtraction wrap modulo 2^32, and nothing is cut to an operand width here.
    EXPECT_EQ(in->performArithOperation(0xFFFFFFFF, 2, X86_ATOMIC_ADD), 1u);
    EXPECT_EQ(in->performArithOperation(1, 2, X86_ATOMIC_SUB), 0xFFFFFFFFu);
    EXPECT_EQ(in->performArithOperation(0xF0F0, 0xFF00, X86_ATOMIC_AND), 0xF000u);
    EXPECT_EQ(in->performArithOperation(0xF0F0, 0xFF00, X86_ATOMIC_OR), 0xFFF0u);
    EXPECT_EQ(in->performArithOperation(0xF0F0, 0xFF00, X86_ATOMIC_XOR), 0x0FF0u);
}

TEST_F(AtomicPrimitives, BitTestsChangeOneBitOfTheirUnit)
{
    struct Case {
        unsigned width;
        unsigned offset;
        X86BitTestOperation op;
        unsigned bit;
    };
    // The 16-bit units at offsets 10 and 14 are the second halves of their words, so the mask must
    // be moved to the right half before it is applied.
    const Case cases[] = {
        {32, 8, X86_BIT_TEST_SET, 0},        {32, 8, X86_BIT_TEST_SET, 31},
        {32, 12, X86_BIT_TEST_RESET, 5},     {32, 12, X86_BIT_TEST_COMPLEMENT, 17},
        {16, 8, X86_BIT_TEST_SET, 1},        {16, 10, X86_BIT_TEST_SET, 1},
        {16, 10, X86_BIT_TEST_RESET, 15},    {16, 14, X86_BIT_TEST_COMPLEMENT, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " offset " << c.offset
                                          << " bit " << c.bit);
        fillArea();
        setWidth(c.width);
        const unsigned bytes = c.width / 8;
        const uint32_t v = readLittle(before + c.offset, bytes);
        // The primitive takes a mask, not a bit number. For the 16-bit reset of bit 15 at offset
        // 10, 0xEDE6 becomes 0x6DE6.
        const uint32_t m = 1u << c.bit;
        // The whole old unit comes back, not just the tested bit; picking out the bit is left to
        // the caller.
        uint32_t result = in->performAtomicBitTest(c.op, kArea + c.offset, m);
        EXPECT_EQ(result, v) << "the old value of the unit";
        uint32_t expected = c.op == X86_BIT_TEST_SET     ? v | m
                            : c.op == X86_BIT_TEST_RESET ? v & ~m
                                                         : v ^ m;
        EXPECT_EQ(readLittle(data(kArea + c.offset), bytes), expected);
        expectNeighboursIntact(c.offset, bytes);
        // No case crosses a word, so the recorded address is always that of the aligned word.
        EXPECT_EQ(in->lastAccessAddress, (kArea + c.offset) & ~3u);
    }
    fillArea();
    setWidth(32);
    // The plain test is no read-modify-write: it returns 0 instead of the old value and stores
    // nothing.
    EXPECT_EQ(in->performAtomicBitTest(X86_BIT_TEST, kArea + 8, 1), 0u);
    expectNeighboursIntact(0, 0);
    // Zero even though bit 0 of 0xFF is set, so this result must not be used as the tested bit.
    EXPECT_EQ(X86Interpreter::applyBitTestOperation(X86_BIT_TEST, 0xFF, 1), 0u);
}

TEST_F(AtomicPrimitives, ExchangeReplacesOnlyItsLanes)
{
    struct Case {
        unsigned width;
        unsigned offset;
    };
    // The last three no one word holds: they run under the lock.
    const Case cases[] = {{8, 8},  {8, 9},   {8, 10}, {8, 11}, {16, 8}, {16, 9},
                          {16, 10}, {32, 8}, {32, 12}, {16, 11}, {32, 9}, {32, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " offset " << c.offset);
        fillArea();
        setWidth(c.width);
        const unsigned bytes = c.width / 8;
        const uint32_t value = 0x13579BDF;
        // The old value comes back without bits above the width: a byte exchange at offset 8
        // returns 0xD8 and stores only 0xDF.
        EXPECT_EQ(in->atomicExchange(kArea + c.offset, value), readLittle(before + c.offset, bytes));
        EXPECT_EQ(readLittle(data(kArea + c.offset), bytes), value & maskOf(c.width));
        expectNeighboursIntact(c.offset, bytes);
        EXPECT_EQ(interpreterLock, 0u);
    }
}

// Equal and unequal at every offset the primitive serves: the aligned word, the doubleword
// lanes, and the doubleword-straddling 32-bit forms that it takes under the lock.
TEST_F(AtomicPrimitives, CompareExchangeAtEveryOffset)
{
    const unsigned widths[] = {8, 16, 32};
    for (unsigned width : widths)
        for (unsigned offset = 8; offset < 16; ++offset)
            for (bool equal : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "width " << width << " offset " << offset
                                                  << (equal ? " equal" : " unequal"));
                fillArea();
                setWidth(width);
                const unsigned bytes = width / 8;
                const uint32_t mask = maskOf(width);
                const uint32_t current = readLittle(before + offset, bytes);
                // Flipping bit 4 makes the accumulator differ at every width, since the bit lies
                // within the lowest byte.
                const uint32_t accumulator = equal ? current : (current ^ 0x10) & mask;
                set(REG_EAX, (0x55AA0000 & ~mask) | accumulator);
                const uint32_t source = 0xC3C3C3C3 & mask;
                // The accumulator is not passed; the primitive finds it in the register of operand
                // 0, set just above.
                EXPECT_EQ(in->atomicCompareExchange(kArea + offset, source), current);
                // On a mismatch, memory must still hold the old value.
                EXPECT_EQ(readLittle(data(kArea + offset), bytes), equal ? source : current);
                expectNeighboursIntact(offset, bytes);
                EXPECT_EQ(get(REG_ZF), equal ? 1u : 0u);
                EXPECT_EQ(get(REG_EAX) & mask, current) << "operand 0 gets the old value";
                // A narrow form may replace only AL or AX; the rest of EAX keeps the pattern put
                // there before.
                if (width < 32) {
                    EXPECT_EQ(get(REG_EAX) & ~mask, 0x55AA0000u & ~mask);
                }
                EXPECT_EQ(interpreterLock, 0u);
            }
}

TEST_F(AtomicPrimitives, CompareExchange64AlignedAndUnderTheLock)
{
    // Offset 8 is aligned to eight bytes, 12 only to four and 13 to neither.
    for (unsigned offset : {8u, 12u, 13u})
        for (bool equal : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset);
            fillArea();
            // The low half is at the lower address, as on x86.
            const uint64_t current = uint64_t(readLittle(before + offset + 4, 4)) << 32 |
                                     readLittle(before + offset, 4);
            // Adding 1 changes only the low half here, so a comparison that looked at the high
            // half alone would fail the test.
            const uint64_t expected = equal ? current : current + 1;
            const uint64_t replacement = 0x0123456789ABCDEFull;
            uint64_t old = 0;
            // Unaligned, the atomic form takes the lock itself (13); 12 tries the plain one.
            uint32_t same = offset != 12 ? in->atomicCompareExchange64(kArea + offset, expected,
                                                                       replacement, &old)
                                         : in->lockedCompareExchange64(kArea + offset, expected,
                                                                       replacement, &old);
            EXPECT_EQ(same, equal ? 1u : 0u);
            // The old value is delivered whether or not the exchange took place.
            EXPECT_EQ(old, current);
            const uint64_t now = uint64_t(readLittle(data(kArea + offset + 4), 4)) << 32 |
                                 readLittle(data(kArea + offset), 4);
            EXPECT_EQ(now, equal ? replacement : current);
            expectNeighboursIntact(offset, 8);
            // Unlike the narrower forms, this one records the operand's own address without
            // rounding, even under the lock.
            EXPECT_EQ(in->lastAccessAddress, kArea + offset);
        }
}

// Mode 3 keeps a page in its range: the reservation is made at subject address + range << 32.
TEST_F(AtomicPrimitives, ModeThreeReservesInThePagesRange)
{
    typedef MultiRangePosixMemoryMapper Mapper;
    const uint32_t page = 0x03100000;
    const uint32_t range = 6;
    // Range 6 puts the page at host address 0x603100000.
    void* want = reinterpret_cast<void*>(Mapper::hostAddressIn(range, page));
    // MAP_FIXED_NOREPLACE never displaces an existing mapping. A kernel that does not know the
    // flag may choose another address, which the comparison below catches.
    uint8_t* host = static_cast<uint8_t*>(mmap(want, 4096, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                               -1, 0));
    ASSERT_EQ(want, static_cast<void*>(host));
    // The page must be entered under its range before the access, because the primitive is given
    // only the 32-bit subject address.
    Mapper::clearAndUpdatePageMapRegion(nullptr, page, 4096, PROT_READ | PROT_WRITE, range);
    memoryConsistencyMode = 3;
    setWidth(16);
    // FF 00 is 0x00FF in the subject's order. Adding 1 gives 0x0100, stored as 00 01, so the carry
    // has to cross into the byte at the higher address.
    host[0x22] = 0xFF;
    host[0x23] = 0x00;
    uint32_t old = 0;
    EXPECT_EQ(in->performAtomicOperation(X86_ATOMIC_ADD, page + 0x22, &old, 1), 0x100u);
    EXPECT_EQ(old, 0xFFu);
    EXPECT_EQ(host[0x22], 0x00);
    EXPECT_EQ(host[0x23], 0x01);
    EXPECT_EQ(in->lastAccessAddress, page + 0x20) << "the subject address of the word";
    // Mode and page ranges are reset before the memory is unmapped, so that no entry names a host
    // page that is gone.
    memoryConsistencyMode = 0;
    Mapper::clearPageRanges(page, 4096);
    munmap(host, 4096);
}

// Each load-reserve and store-conditional of the primitives is an interpreter data site, so
// that a fault there is the interpreted instruction's access.
TEST_F(AtomicPrimitives, ReservationInstructionsAreInterpreterFaultSites)
{
    unsigned found[4] = {};
    const KnownFaultSite* sites = KnownFaultSiteTable::entries();
    for (size_t i = 0; i < KnownFaultSiteTable::kEntries; ++i) {
        // Entries with address 0 are skipped, since the next step reads the instruction at that
        // address.
        if (sites[i].address == 0 || sites[i].kind != KnownFaultSiteTable::kInterpreterAccess)
            continue;
        // The site's address points at machine code, so the loaded word is the instruction itself.
        uint32_t word = *reinterpret_cast<const uint32_t*>(uintptr_t(sites[i].address));
        // The top six bits are the primary opcode and bits 1 to 10 the extended one. The word
        // 0x7C00012D gives 31 and 150, a stwcx.
        uint32_t primary = word >> 26, extended = (word >> 1) & 0x3FF;
        if (primary != 31)
            continue;
        // lwarx 20, ldarx 84, stwcx. 150, stdcx. 214
        found[0] += extended == 20;
        found[1] += extended == 84;
        // The store-conditional forms carry the record bit, so the lowest bit must be set as well.
        found[2] += extended == 150 && (word & 1);
        found[3] += extended == 214 && (word & 1);
    }
    for (unsigned n : found)
        EXPECT_GE(n, 1u);
}

} // namespace

namespace {

class AtomicPrimitivesDeathTest : public InterpreterTest {};

// Widths and operations the primitives do not know are internal faults: the process ends
// with the report instead of touching memory.
TEST_F(AtomicPrimitivesDeathTest, UnknownWidthsAndOperationsEndTheProcess)
{
    uint32_t old = 0;
    // Set in this process and inherited by the child that each EXPECT_EXIT starts, so the width
    // stays 64 for both calls.
    in->operands[0].size = 64;
    EXPECT_EXIT(in->performAtomicOperation(X86_ATOMIC_ADD, kDataBase, &old, 1),
                ::testing::ExitedWithCode(1), "Unimplemented case for X86SizeType: 64");
    EXPECT_EXIT(in->performAtomicBitTest(X86_BIT_TEST_SET, kDataBase, 1),
                ::testing::ExitedWithCode(1), "Unimplemented case for X86SizeType: 64");
    // A valid width again, so that the unknown operation is what gets refused.
    in->operands[0].size = 32;
    // The parentheses are escaped because the expected text is a regular expression.
    EXPECT_EXIT(in->performAtomicOperation(X86AtomicOperation(7), kDataBase, &old, 1),
                ::testing::ExitedWithCode(1), "Unimplemented operation\\(7\\) at origPC");
    EXPECT_EXIT(in->performAtomicBitTest(X86BitTestOperation(4), kDataBase, 1),
                ::testing::ExitedWithCode(1), "Unimplemented case for X86BitTestOperation: 4");
}

} // namespace
