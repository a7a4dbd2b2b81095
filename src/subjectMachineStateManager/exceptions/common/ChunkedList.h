// An append-only list in chunks of 1024 records, so that recording during translation never
// moves what was recorded. Emptying keeps the first chunk.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_CHUNKEDLIST_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_CHUNKEDLIST_H

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdint.h>
#include <stdlib.h>

// Stores records in a chain of malloc'ed chunks, filled in order through a current chunk and an
// index into it. Chunks are raw memory: no constructor or destructor of T runs, so T must be plain
// data that can be assigned into uninitialised storage. The address of a record holds until clear,
// which the destructor also uses before it frees the first chunk.
template <class T>
class ChunkedList {
public:
    static constexpr uint32_t kChunkRecords = 1024;

    ChunkedList() : first_(newChunk()), current_(first_) {}
    ~ChunkedList()
    {
        clear();
        free(first_);
    }
    ChunkedList(const ChunkedList&) = delete;
    ChunkedList& operator=(const ChunkedList&) = delete;

    void append(const T& record)
    {
        // A full chunk is left only when another record comes: the 1025th append moves on and
        // writes at index 0.
        if (indexInChunk_ == kChunkRecords) {
            if (current_->next == nullptr)
                current_->next = newChunk();
            current_ = current_->next;
            indexInChunk_ = 0;
        }
        current_->records[indexInChunk_++] = record;
        ++size_;
    }

    void clear()
    {
        Chunk* chunk = first_->next;
        while (chunk != nullptr) {
            // The link is read before free, since it lies inside the chunk being freed.
            Chunk* next = chunk->next;
            free(chunk);
            chunk = next;
        }
        first_->next = nullptr;
        current_ = first_;
        indexInChunk_ = 0;
        size_ = 0;
    }

    uint64_t size() const { return size_; }

    template <class Visit>
    void forEach(Visit visit) const
    {
        // The total bounds the walk, as the tail of the last chunk is uninitialised: with 1030
        // records it visits 1024 in the first chunk and 6 in the second. Records appended by visit
        // itself are not reached, because the size is taken once.
        uint64_t left = size_;
        for (const Chunk* chunk = first_; chunk != nullptr && left != 0; chunk = chunk->next)
            for (uint32_t k = 0; k < kChunkRecords && left != 0; ++k, --left)
                visit(chunk->records[k]);
    }

private:
    struct Chunk {
        T records[kChunkRecords];
        Chunk* next;
    };

    static Chunk* newChunk()
    {
        Chunk* chunk = static_cast<Chunk*>(malloc(sizeof(Chunk)));
        if (chunk == nullptr)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "ChunkedList:Failed to allocate memory");
        chunk->next = nullptr;
        return chunk;
    }

    // Must stay declared before current_, whose initialiser reads it.
    Chunk* first_;
    Chunk* current_;
    uint32_t indexInChunk_ = 0;
    uint64_t size_ = 0;
};

#endif
