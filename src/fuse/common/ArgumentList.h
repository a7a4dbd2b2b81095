// The subject's argument strings as a list: each string with a flag saying whether the list
// owns (and frees) it, and the total length that the initial stack needs.
#ifndef HELIART_FUSE_COMMON_ARGUMENTLIST_H
#define HELIART_FUSE_COMMON_ARGUMENTLIST_H

#include "utility/pools/MemoryPool.h"

#include <stdint.h>

class ArgumentList {
public:
    struct Node {
        char* text;
        uint8_t owned;
        Node* next;
    };

    ArgumentList();
    ~ArgumentList();
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;

    void append(char* text, bool owned);
    void insertAtHead(char* text, bool owned);
    // Takes the first string off; *owned tells whether the caller must now free it.
    char* removeHead(bool* owned);

    Node* head() const { return head_; }
    uint32_t count() const { return count_; }
    // Sum of strlen + 1 over the strings.
    uint32_t totalLength() const { return totalLength_; }
    // A new NULL-terminated array of the strings (the strings stay in the list).
    char** toArray() const;

private:
    Node* newNode(char* text, bool owned);

    MemoryPool nodePool_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    uint32_t count_ = 0;
    uint32_t totalLength_ = 0;
};

#endif
