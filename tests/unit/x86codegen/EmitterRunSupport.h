// Running the x86-specific emitters on their own: a block that loads EAX..EDI into r24..r31,
// the emitter with registers chosen by the test, and the registers stored back; subject memory
// is a little-endian image in low memory (subject addresses are host addresses below 4 GB).
#ifndef HELIART_TESTS_UNIT_X86CODEGEN_EMITTERRUNSUPPORT_H
#define HELIART_TESTS_UNIT_X86CODEGEN_EMITTERRUNSUPPORT_H

#include "../codeGeneratorCore/GeneratedBlockSupport.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <functional>
#include <sys/mman.h>

// The subject image: 64 KB at a fixed low address, so that 32-bit registers reach it.
class SubjectImage {
public:
    static constexpr uint64_t kBase = 0x07000000, kBytes = 0x10000;
    bool map()
    {
        void* want = reinterpret_cast<void*>(kBase);
        void* got = mmap(want, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                         -1, 0);
        return got == want;
    }
    void unmap() { munmap(reinterpret_cast<void*>(kBase), kBytes); }
    static uint8_t* bytes(uint32_t offset = 0) { return reinterpret_cast<uint8_t*>(kBase + offset); }
    static uint32_t address(uint32_t offset) { return uint32_t(kBase + offset); }
};

inline uint32_t readLittleEndian(const uint8_t* p, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = bytes; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

inline void writeLittleEndian(uint8_t* p, uint32_t v, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class EmitterRunFixture : public GeneratedBlockFixture {
protected:
    enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
    static constexpr TRegID home(uint32_t x86Register) { return 24 + x86Register; }

    void SetUp() override
    {
        GeneratedBlockFixture::SetUp();
        ASSERT_TRUE(image_.map());
        codeGenerationLittleEndian = 0;
        savedSettings_ = ::translationSettings;
        ::translationSettings = TranslationSettings();
    }
    void TearDown() override
    {
        ::translationSettings = savedSettings_;
        image_.unmap();
        GeneratedBlockFixture::TearDown();
    }

    // Plants `body` between the prologue and the epilogue and runs it; code memory is reused.
    void runEmitted(const std::function<void()>& body)
    {
        const TargetAddress base = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(base, base + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        body();
        plantEpilogue(false);
        run(entry);
    }

    void setRegisters(std::initializer_list<std::pair<uint32_t, uint32_t>> values)
    {
        for (const auto& v : values)
            block_.setSlot(v.first, v.second);
    }
    uint32_t reg(uint32_t x86Register) const { return block_.slot(x86Register); }

    SubjectImage image_;
    TranslationSettings savedSettings_;
};

#endif
