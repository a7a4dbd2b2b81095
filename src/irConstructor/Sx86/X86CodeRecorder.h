// The saved copy of a block's subject code while it is decoded: one chunk per contiguous run
// (a jump that extends the block starts another).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86CODERECORDER_H
#define HELIART_IRCONSTRUCTOR_SX86_X86CODERECORDER_H

#include <cstdint>

class X86CodeRecorder {
public:
    struct Chunk {
        uint8_t* bytes;
        uint32_t start;
        uint32_t capacity;
        uint32_t used;
        Chunk* next;
    };

    static constexpr uint32_t kInitialCapacity = 256;

    X86CodeRecorder() = default;
    X86CodeRecorder(const X86CodeRecorder&) = delete;
    X86CodeRecorder& operator=(const X86CodeRecorder&) = delete;
    ~X86CodeRecorder();

    // Appends one instruction's bytes; a new chunk unless they follow the last chunk on.
    void append(uint32_t address, const uint8_t* bytes, uint32_t length);

    const Chunk* firstChunk() const { return first_; }
    unsigned chunkCount() const;
    bool empty() const { return first_ == nullptr; }

private:
    Chunk* newChunk(uint32_t start, uint32_t capacity);
    void grow(Chunk* chunk, uint32_t needed);

    Chunk* first_ = nullptr;
    Chunk* last_ = nullptr;
};

#endif
