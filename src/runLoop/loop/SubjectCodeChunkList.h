// The stretches of subject bytes the front end read for the blocks of one translation, in
// reading order: what a backup record copies, and what a retried group-block attempt compares
// with the bytes its gathering read.
#ifndef HELIART_RUNLOOP_LOOP_SUBJECTCODECHUNKLIST_H
#define HELIART_RUNLOOP_LOOP_SUBJECTCODECHUNKLIST_H

#include <stdint.h>

// One stretch of subject bytes the front end read, as it read them.
struct SubjectCodeChunk {
    uint64_t data; // the bytes as read
    uint32_t address;
    uint32_t length;
};

class SubjectCodeChunkList {
public:
    static constexpr uint32_t kChunksPerNode = 50;

    SubjectCodeChunkList() = default;
    ~SubjectCodeChunkList() { clear(); }
    SubjectCodeChunkList(const SubjectCodeChunkList&) = delete;
    SubjectCodeChunkList& operator=(const SubjectCodeChunkList&) = delete;

    // Adds a stretch after the others; running out of memory ends the process.
    void append(const uint8_t* data, uint32_t address, uint32_t length);
    uint32_t count() const { return count_; }
    // The stretches in reading order: f(const SubjectCodeChunk&) for each.
    template <typename F>
    void forEach(F f) const
    {
        for (const Node* n = first_; n != nullptr; n = n->next)
            for (uint32_t i = 0; i < n->used; ++i)
                f(n->chunks[i]);
    }
    // Equal counts and, stretch by stretch in order, equal address, length and bytes.
    bool sameAs(const SubjectCodeChunkList& other) const;
    void clear();

private:
    struct Node {
        Node* next;
        uint32_t used;
        SubjectCodeChunk chunks[kChunksPerNode];
    };
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    uint32_t count_ = 0;
};

#endif
