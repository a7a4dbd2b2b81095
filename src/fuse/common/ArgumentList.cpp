// The subject's argument strings as a list with per-string ownership.
#include "fuse/common/ArgumentList.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdlib.h>
#include <string.h>

// Strings sit in a singly linked list whose nodes come from a pool, and every insertion or removal
// updates the count and byte total along with the links. Only the text pointer is stored, so a
// string must stay valid and keep its length while listed: removal measures it again to lower the
// total. The destructor frees just the owned texts, since the nodes belong to the pool.
ArgumentList::ArgumentList() : nodePool_(sizeof(Node), 7) {}

ArgumentList::~ArgumentList()
{
    for (Node* node = head_; node; node = node->next) {
        if (node->owned) {
            free(node->text);
        }
    }
}

ArgumentList::Node* ArgumentList::newNode(char* text, bool owned)
{
    Node* node = (Node*)nodePool_.allocate();
    node->text = text;
    node->owned = owned;
    node->next = nullptr;
    count_++;
    // The terminating NUL counts too: "ls" and "-l" add 3 + 3 = 6.
    totalLength_ += (uint32_t)strlen(text) + 1;
    return node;
}

void ArgumentList::append(char* text, bool owned)
{
    Node* node = newNode(text, owned);
    if (tail_) {
        tail_->next = node;
    } else {
        head_ = node;
    }
    tail_ = node;
}

void ArgumentList::insertAtHead(char* text, bool owned)
{
    Node* node = newNode(text, owned);
    node->next = head_;
    head_ = node;
    // Without this, an append after the first insertion would overwrite head_ and lose the node.
    if (!tail_) {
        tail_ = node;
    }
}

char* ArgumentList::removeHead(bool* owned)
{
    Node* node = head_;
    if (!node) {
        *owned = false;
        return nullptr;
    }
    head_ = node->next;
    // A stale tail_ would make the next append write through the released node.
    if (!head_) {
        tail_ = nullptr;
    }
    count_--;
    totalLength_ -= (uint32_t)strlen(node->text) + 1;
    char* text = node->text;
    *owned = node->owned;
    nodePool_.release(node);
    return text;
}

char** ArgumentList::toArray() const
{
    char** array = (char**)malloc(((size_t)count_ + 1) * sizeof(char*));
    if (!array) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    uint32_t i = 0;
    for (Node* node = head_; node; node = node->next) {
        array[i++] = node->text;
    }
    array[i] = nullptr;
    return array;
}
