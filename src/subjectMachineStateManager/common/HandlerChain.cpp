// The four slots of handlers that settle one host signal.
#include "subjectMachineStateManager/common/HandlerChain.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectDispositionHooks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <stdlib.h>

namespace {

const char* const kSlotNames[HANDLER_SLOT_COUNT] = {
    "prefilters", "Target Handlers", "Subject Handlers", "Error Handlers"};

const char kIllegalSlotAdd[] = "HandlerChain::addToSlot:Illegal slot type requested";
const char kIllegalSlotResolve[] = "HandlerChain::resolvingSignalChain:Illegal slot type requested";

}  // namespace

const char* handlerSlotName(int slot) {
    return slot >= 0 && slot < HANDLER_SLOT_COUNT ? kSlotNames[slot] : "unknown";
}

bool isSynchronousFault(const siginfo_t* info) {
    // The top 8 bits of si_signo carry the x86 trap number of a fault that the translator
    // raises for an instruction; the signal itself is in the low 24.
    uint32_t word = uint32_t(info->si_signo);
    int signo = int(word & 0xFFFFFF);
    if (signo != SIGSEGV && signo != SIGBUS && signo != SIGILL && signo != SIGFPE &&
        signo != SIGTRAP) {
        return false;
    }
    // Positive codes come from fault handling (the kernel's, or the translator's for an x86
    // fault); kill, tkill and sigqueue give codes of 0 or below.
    return (word >> 24) != 0 || info->si_code > 0;
}

HandlerChain::HandlerChain() : heads_() {}

HandlerChain::~HandlerChain() {
    for (int slot = 0; slot < HANDLER_SLOT_COUNT; ++slot) {
        freeList(heads_[slot].next);
    }
}

HandlerChain& HandlerChain::operator=(const HandlerChain& other) {
    if (this == &other) {
        return *this;
    }
    for (int slot = 0; slot < HANDLER_SLOT_COUNT; ++slot) {
        freeList(heads_[slot].next);
        heads_[slot].next = nullptr;
        heads_[slot].value = other.heads_[slot].value;
        Node** tail = &heads_[slot].next;
        for (const Node* node = other.heads_[slot].next; node != nullptr; node = node->next) {
            *tail = newNode(node->value);
            tail = &(*tail)->next;
        }
    }
    return *this;
}

HandlerChain::Node* HandlerChain::newNode(uint64_t value) {
    Node* node = static_cast<Node*>(malloc(sizeof(Node)));
    if (node == nullptr) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    node->value = value;
    node->next = nullptr;
    return node;
}

void HandlerChain::freeList(Node* head) {
    while (head != nullptr) {
        Node* next = head->next;
        free(head);
        head = next;
    }
}

bool HandlerChain::checkSlot(int slot, const char* message) {
    if (slot >= 0 && slot < HANDLER_SLOT_COUNT) {
        return true;
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s", message);
    return false;
}

void HandlerChain::addToSlot(int slot, uint64_t value, ThreadContext*) {
    if (!checkSlot(slot, kIllegalSlotAdd)) {
        return;
    }
    Node* head = &heads_[slot];
    if (slot == SLOT_SUBJECT_HANDLERS) {
        head->value = value;
        return;
    }
    if (head->value == 0 && head->next == nullptr) {
        head->value = value;
        return;
    }
    Node* last = head;
    while (last->next != nullptr) {
        last = last->next;
    }
    // A reader in another thread's signal handler sees the node whole or not at all.
    Node* node = newNode(value);
    __atomic_store_n(&last->next, node, __ATOMIC_RELEASE);
}

void HandlerChain::removeFromSlot(int slot, uint64_t value, ThreadContext*) {
    if (!checkSlot(slot, kIllegalSlotAdd)) {
        return;
    }
    if (slot == SLOT_SUBJECT_HANDLERS) {
        heads_[slot].value = SUBJECT_DISPOSITION_DEFAULT;
        return;
    }
    for (Node* node = &heads_[slot]; node != nullptr; node = node->next) {
        if (node->value == value) {
            node->value = 0;
            return;
        }
    }
}

HandleResponse HandlerChain::resolvingSignalChain(int slot, siginfo_t* info, ExceptionState* state,
                                                  ThreadContext* t) {
    if (!checkSlot(slot, kIllegalSlotResolve)) {
        return HANDLE_ERROR;
    }
    if (slot == SLOT_SUBJECT_HANDLERS) {
        switch (heads_[slot].value) {
        case SUBJECT_DISPOSITION_DEFAULT:
            return subjectDispositionHooks.defaultAction(info, state, t);
        case SUBJECT_DISPOSITION_IGNORE:
            // An ignored fault would strike again at once: Linux takes the default action.
            if (isSynchronousFault(info)) {
                return subjectDispositionHooks.defaultAction(info, state, t);
            }
            return subjectDispositionHooks.ignoreAction(info, state, t);
        case SUBJECT_DISPOSITION_DELIVER:
            // Linux forces a fault or trap the thread blocks: the handler is not run, the
            // default action is taken.
            if (isSynchronousFault(info) && t != nullptr &&
                sigismember(&t->subjectSignalMask, info->si_signo & 0xFFFFFF) == 1) {
                return subjectDispositionHooks.defaultAction(info, state, t);
            }
            return ExceptionMechanism::deliverToSubject(info, state, t);
        default:
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "HandlerChain::resolvingSignalChain:Illegal subject type requested");
            return HANDLE_ERROR;
        }
    }
    for (Node* node = &heads_[slot]; node != nullptr;
         node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)) {
        if (node->value == 0) {
            continue;
        }
        SignalHandlerFunction handler = reinterpret_cast<SignalHandlerFunction>(node->value);
        HandleResponse answer = handler(info, state, t);
        if (answer != HANDLE_PASS_ON) {
            return answer;
        }
    }
    return HANDLE_PASS_ON;
}
