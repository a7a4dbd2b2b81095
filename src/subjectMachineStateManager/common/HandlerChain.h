// The four slots of handlers that settle one host signal, consulted in a fixed order.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HANDLERCHAIN_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HANDLERCHAIN_H

#include "subjectMachineStateManager/common/HandleResponse.h"

#include <stdint.h>

enum HandlerSlot : int {
    SLOT_PREFILTERS = 0,       // consulted first
    SLOT_TARGET_HANDLERS = 1,  // the translator's own reasons for the signal
    SLOT_SUBJECT_HANDLERS = 2, // one node: the subject's disposition kind
    SLOT_ERROR_HANDLERS = 3,   // last resort
    HANDLER_SLOT_COUNT = 4,
};

// Subject disposition kinds held in the subject slot.
enum SubjectDisposition : uint64_t {
    SUBJECT_DISPOSITION_DEFAULT = 0,
    SUBJECT_DISPOSITION_IGNORE = 1,
    SUBJECT_DISPOSITION_DELIVER = 2,
};

// The name the signal code's traces give a slot.
const char* handlerSlotName(int slot);

// Whether a signal was raised by the instruction that was executing (a fault), as opposed to
// being sent: such a signal cannot be ignored, as on Linux.
bool isSynchronousFault(const siginfo_t* info);

class HandlerChain {
public:
    struct Node {
        uint64_t value;
        Node* next;
    };

    HandlerChain();
    ~HandlerChain();
    HandlerChain(const HandlerChain&) = delete;
    // Copies every list node by node, values included.
    HandlerChain& operator=(const HandlerChain& other);

    // Slot 2: the kind is replaced. Other slots: stored in an empty head, else appended.
    void addToSlot(int slot, uint64_t value, ThreadContext* t);
    // Slot 2: back to the default action. Other slots: the first node holding `value` gets 0.
    void removeFromSlot(int slot, uint64_t value, ThreadContext* t);
    // The first answer other than HANDLE_PASS_ON in the slot, or HANDLE_PASS_ON.
    HandleResponse resolvingSignalChain(int slot, siginfo_t* info, ExceptionState* state,
                                        ThreadContext* t);

    const Node* slotHead(int slot) const { return &heads_[slot]; }
    uint64_t subjectDisposition() const { return heads_[SLOT_SUBJECT_HANDLERS].value; }

private:
    static Node* newNode(uint64_t value);
    static void freeList(Node* head);
    // Reports an illegal slot (fatal); false for one.
    static bool checkSlot(int slot, const char* message);

    // The heads live in the chain itself: a start builds a chain for every signal, and a
    // head allocated for each would cost four mallocs per signal.
    Node heads_[HANDLER_SLOT_COUNT];
};

#endif
