// The chunk list: nodes of fixed size, appended at the tail, freed together.
#include "runLoop/loop/SubjectCodeChunkList.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdlib.h>
#include <string.h>

void SubjectCodeChunkList::append(const uint8_t* data, uint32_t address, uint32_t length)
{
    // A new node is needed for the first stretch and whenever the tail is full, so the 51st
    // stretch starts the second node.
    if (last_ == nullptr || last_->used == kChunksPerNode) {
        Node* node = static_cast<Node*>(malloc(sizeof(Node)));
        if (node == nullptr)
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "MemoryPool::addArray:Failed to allocate memory");
        node->next = nullptr;
        node->used = 0;
        if (last_ != nullptr)
            last_->next = node;
        else
            first_ = node;
        last_ = node;
    }
    // Only the pointer is kept. The bytes must stay readable and unchanged until the last
    // comparison or backup made from this list.
    last_->chunks[last_->used++] =
        SubjectCodeChunk{uint64_t(reinterpret_cast<uintptr_t>(data)), address, length};
    ++count_;
}

bool SubjectCodeChunkList::sameAs(const SubjectCodeChunkList& other) const
{
    if (count_ != other.count_)
        return false;
    // Walks the other list in step, with b and j as its cursor. Two empty lists skip the loop, so
    // a null b is not followed.
    const Node* b = other.first_;
    uint32_t j = 0;
    for (const Node* a = first_; a != nullptr; a = a->next) {
        for (uint32_t i = 0; i < a->used; ++i, ++j) {
            // Moves on only when another stretch is due; the equal counts checked above guarantee
            // that the next node exists.
            if (j == b->used) {
                b = b->next;
                j = 0;
            }
            const SubjectCodeChunk& x = a->chunks[i];
            const SubjectCodeChunk& y = b->chunks[j];
            if (x.address != y.address || x.length != y.length ||
                memcmp(reinterpret_cast<const void*>(uintptr_t(x.data)),
                       reinterpret_cast<const void*>(uintptr_t(y.data)), x.length) != 0)
                return false;
        }
    }
    return true;
}

void SubjectCodeChunkList::clear()
{
    while (first_ != nullptr) {
        Node* next = first_->next;
        free(first_);
        first_ = next;
    }
    // Append looks at last_ first, so a stale pointer here would make it write into freed memory.
    last_ = nullptr;
    count_ = 0;
}
