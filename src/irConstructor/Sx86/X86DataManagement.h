// Subject memory access at translation time: loads and stores with segment bases, and the
// lazy-flags and mask words they read and change.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DATAMANAGEMENT_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DATAMANAGEMENT_H

#include <cstdint>

class Expression;
class X86TranslationServices;

// Bits of the lazy-flags word used here.
constexpr uint64_t kWordStack16 = 1ull << 0;
constexpr uint64_t kWordSize16 = 1ull << 1;
constexpr uint64_t kWordOverridePending = 1ull << 2;
constexpr uint64_t kWordStackFault = 1ull << 3;
constexpr uint64_t kWordSingleInstruction = 1ull << 5;
constexpr uint64_t kWordX87Extended = 1ull << 7;
constexpr unsigned kWordTopShift = 43;
constexpr unsigned kWordSegmentBaseShift = 46; // ES, CS, SS, DS: bits 46-49
constexpr uint64_t kWordCsBase = 1ull << 47;

class X86DataManagement {
public:
    explicit X86DataManagement(X86TranslationServices* services) : services_(services) {}
    virtual ~X86DataManagement() = default;

    // size in bits (8, 16, 32, 64); extension 1 sign-extends 8- and 16-bit loads.
    Expression* load(Expression* address, uint32_t segment, unsigned size, unsigned extension);
    void store(Expression* address, uint32_t segment, Expression* value, unsigned size);
    // Floating loads and stores of the single (23) and double (52) size types; x87 values held
    // as doubles.
    Expression* loadFP(Expression* address, uint32_t segment, unsigned sizeType);
    void storeFP(Expression* address, uint32_t segment, Expression* value, unsigned sizeType);
    // FS and GS always have a base; ES, CS, SS and DS only when the word says so.
    Expression* addSegmentBase(Expression* address, uint32_t segment);

    // The instruction-start state, handed to the rectification table at the first access.
    void startInstruction(uint32_t eip, uint64_t word)
    {
        startEip_ = eip;
        startWord_ = word;
        stateRecorded_ = false;
    }

    uint64_t word = 0;     // current lazy-flags word
    uint64_t maskWord = 0; // entry-word bits the block depends on are clear

protected:
    void noteMemoryAccess();

    X86TranslationServices* services_;
    uint64_t startWord_ = 0;
    uint32_t startEip_ = 0;
    bool stateRecorded_ = false;
};

#endif
