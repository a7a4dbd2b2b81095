// Test helpers: subject code held in a byte array, readable only inside it.
#ifndef HELIART_TESTS_X86DECODER_X86DECODERTESTSUPPORT_H
#define HELIART_TESTS_X86DECODER_X86DECODERTESTSUPPORT_H

#include "irConstructor/Sx86/SubjectCodeReader.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Serves the decoder tests with code from a byte array placed at a chosen address, counting each
// request, failed ones included. A request outside the array returns false and leaves the caller's
// byte untouched.
class ArrayCodeReader : public SubjectCodeReader {
public:
    ArrayCodeReader(uint32_t base, std::vector<uint8_t> bytes) : base_(base), bytes_(std::move(bytes)) {}
    ArrayCodeReader(uint32_t base, std::initializer_list<uint8_t> bytes) : base_(base), bytes_(bytes) {}

    bool readCodeByte(uint32_t address, uint8_t* byte) override
    {
        ++reads;
        uint32_t offset = address - base_;
        // Below the base the subtraction wraps: base 0x1000, address 0xFFF gives 0xFFFFFFFF.
        if (address < base_ || offset >= bytes_.size())
            return false;
        *byte = bytes_[offset];
        return true;
    }

    int reads = 0;

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

#endif
