// The REP LODS, STOS and MOVS loops run on a little-endian image and are compared with the
// element-by-element x86 loop: every size, counts around the unrolled loop's eight, both
// directions, overlapping moves, and the exact-state setting.
#include "EmitterRunSupport.h"

#include <cstring>
#include <vector>

namespace {

enum Family { kLods, kStos, kMovs };
const char* const kFamilyNames[] = {"lods", "stos", "movs"};

// The x86 loop itself, on a copy of the image.
struct X86StringModel {
    uint32_t ecx, esi, edi, eax;
    void run(Family f, uint32_t z, bool down, std::vector<uint8_t>& image, uint32_t imageBase)
    {
        const uint32_t mask = z == 4 ? 0xFFFFFFFFu : (1u << (8 * z)) - 1;
        while (ecx != 0) {
            if (f == kLods)
                eax = (eax & ~mask) | readLittleEndian(&image[esi - imageBase], z);
            else if (f == kStos)
                writeLittleEndian(&image[edi - imageBase], eax & mask, z);
            else
                writeLittleEndian(&image[edi - imageBase], readLittleEndian(&image[esi - imageBase], z), z);
            const uint32_t step = down ? uint32_t(-int32_t(z)) : z;
            if (f != kStos)
                esi += step;
            if (f != kLods)
                edi += step;
            --ecx;
        }
    }
};

class StringLoopRunTest : public EmitterRunFixture {
protected:
    static constexpr uint32_t kSource = 0x4000, kDestination = 0x8000;

    void fillImage()
    {
        for (uint32_t i = 0; i < 0x10000; ++i)
            SubjectImage::bytes()[i] = uint8_t(i * 7 + (i >> 8) * 13 + 1);
    }

    // Inputs in the homes of ECX, ESI, EDI, EAX; outputs in homes the family leaves unread,
    // the count's result in the count's own register (the fast loops' remainder case).
    void emit(Family f, uint32_t z, bool down)
    {
        typedef void (BackEnd::*Lods)(TRegID, TRegID, TRegID, TRegID, TRegID, TRegID, bool);
        typedef void (BackEnd::*Stos)(TRegID, TRegID, TRegID, TRegID, TRegID, bool);
        const Lods lods[] = {&BackEnd::lods8, &BackEnd::lods16, nullptr, &BackEnd::lods32};
        const Stos stos[] = {&BackEnd::stos8, &BackEnd::stos16, nullptr, &BackEnd::stos32};
        const Lods movs[] = {&BackEnd::movs8, &BackEnd::movs16, nullptr, &BackEnd::movs32};
        const uint32_t i = z - 1;
        if (f == kLods)
            (backEnd_.*lods[i])(home(ECX), home(EDI), home(EDX), home(ECX), home(ESI), home(EAX), down);
        else if (f == kStos)
            (backEnd_.*stos[i])(home(ECX), home(ESI), home(ECX), home(EDI), home(EAX), down);
        else
            (backEnd_.*movs[i])(home(ECX), home(EDX), home(EBX), home(ECX), home(ESI), home(EDI), down);
    }

    void check(Family f, uint32_t z, uint32_t count, bool down, uint32_t source, uint32_t destination)
    {
        fillImage();
        std::vector<uint8_t> expected(SubjectImage::bytes(), SubjectImage::bytes() + 0x10000);
        X86StringModel model{count, SubjectImage::address(source), SubjectImage::address(destination), 0xA1B2C3D4};
        const uint32_t inputs[4] = {model.ecx, model.esi, model.edi, model.eax};
        model.run(f, z, down, expected, SubjectImage::address(0));
        setRegisters({{ECX, inputs[0]}, {ESI, inputs[1]}, {EDI, inputs[2]}, {EAX, inputs[3]},
                      {EDX, 0x5555}, {EBX, 0x6666}});
        runEmitted([&] { emit(f, z, down); });
        const std::string what = std::string(kFamilyNames[f]) + " size " + std::to_string(z) + " count " +
                                 std::to_string(count) + (down ? " down" : " up");
        EXPECT_EQ(0u, reg(ECX)) << what;
        if (f == kLods) {
            EXPECT_EQ(model.esi, reg(EDI)) << what;
            EXPECT_EQ(model.eax, reg(EDX)) << what;
        } else if (f == kStos) {
            EXPECT_EQ(model.edi, reg(ESI)) << what;
        } else {
            EXPECT_EQ(model.esi, reg(EDX)) << what;
            EXPECT_EQ(model.edi, reg(EBX)) << what;
        }
        EXPECT_EQ(0, std::memcmp(expected.data(), SubjectImage::bytes(), expected.size())) << what;
    }
};

const uint32_t kCounts[] = {0, 1, 5, 7, 8, 13, 21};

TEST_F(StringLoopRunTest, EveryFamilySizeCountAndDirectionMatchesTheX86Loop)
{
    for (Family f : {kLods, kStos, kMovs})
        for (uint32_t z : {1u, 2u, 4u})
            for (uint32_t count : kCounts)
                for (bool down : {false, true})
                    check(f, z, count, down, kSource, kDestination);
}

TEST_F(StringLoopRunTest, ExactStringStateTakesTheGeneralLoopWithTheSameResults)
{
    ::translationSettings.preciseStringOps = 1;
    for (Family f : {kLods, kStos, kMovs})
        for (uint32_t count : {0u, 5u, 13u})
            for (bool down : {false, true})
                check(f, 4, count, down, kSource, kDestination);
}

// Destination one element above the source: the x86 loop copies the first element onwards.
TEST_F(StringLoopRunTest, OverlappingMovesReplicateTheFirstElement)
{
    for (uint32_t z : {1u, 2u, 4u})
        for (uint32_t count : {7u, 13u, 21u}) {
            check(kMovs, z, count, false, kSource, kSource + z);
            check(kMovs, z, count, true, kSource + z, kSource);
        }
}

// Upward 32-bit stores and moves take doublewords where both pointers line up on 8 after at
// most one element: every pairing of the pointers modulo 8 (the unaligned ones too), counts
// around the 16-element pass, and moves whose regions overlap by a doubleword or less.
TEST_F(StringLoopRunTest, UpwardDoublewordPassesMatchTheX86LoopAtEveryAlignment)
{
    const uint32_t counts[] = {1, 2, 15, 16, 17, 18, 32, 33, 47};
    const uint32_t offsets[] = {0, 1, 2, 4, 6};
    for (uint32_t count : counts)
        for (uint32_t s : offsets)
            for (uint32_t d : offsets) {
                check(kStos, 4, count, false, kSource, kDestination + d);
                check(kMovs, 4, count, false, kSource + s, kDestination + d);
            }
    const int32_t gaps[] = {-16, -8, -4, 4, 8, 12, 16, 24};
    for (uint32_t count : {17u, 40u})
        for (uint32_t s : {0u, 4u})
            for (int32_t gap : gaps)
                check(kMovs, 4, count, false, kSource + s, uint32_t(int32_t(kSource + s) + gap));
}

// The unrolled remainder loop leaves the count in its register; the result must still be 0
// when the result register is the count's own.
TEST_F(StringLoopRunTest, FastDoublewordLoopsEndWithEcxZeroInTheCountsOwnRegister)
{
    for (Family f : {kStos, kMovs}) {
        fillImage();
        setRegisters({{ECX, 5}, {ESI, SubjectImage::address(kSource)}, {EDI, SubjectImage::address(kDestination)},
                      {EAX, 0x01020304}});
        runEmitted([&] { emit(f, 4, false); });
        EXPECT_EQ(0u, reg(ECX)) << kFamilyNames[f];
    }
}

// With exact state on, each pass first copies CTR into ECX's home: the count seen by a fault.
TEST_F(StringLoopRunTest, ExactStateCopiesTheRemainingCountIntoEcxsHome)
{
    ::translationSettings.preciseStringOps = 1;
    fillImage();
    // The loop's count lands in r25 each pass; the last pass sees 1 before the final li.
    setRegisters({{ECX, 9}, {ESI, SubjectImage::address(kSource)}, {EDI, SubjectImage::address(kDestination)}});
    runEmitted([&] {
        backEnd_.movs8(home(EBP), home(EDX), home(EBX), home(ECX), home(ESI), home(EDI), false);
    });
    EXPECT_EQ(1u, reg(ECX));
    EXPECT_EQ(SubjectImage::address(kSource + 8), reg(ESI)) << "ESI's home holds the pointer before the step";
    EXPECT_EQ(SubjectImage::address(kDestination + 8), reg(EDI));
    EXPECT_EQ(0u, reg(EBP));
}

} // namespace
