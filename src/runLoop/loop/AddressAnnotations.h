// The translation controller's annotations of subject addresses: a value per address that the
// front end looks up for every instruction it decodes and keeps as the current annotation.
#ifndef HELIART_RUNLOOP_LOOP_ADDRESSANNOTATIONS_H
#define HELIART_RUNLOOP_LOOP_ADDRESSANNOTATIONS_H

#include <stdint.h>

class AddressAnnotations {
public:
    static constexpr uint32_t kCapacity = 64;

    // Sets the value of an address (a second call replaces it); false when the list is full.
    bool annotate(uint64_t subjectAddress, uint32_t value);
    // The address's value, or 0 when it has none.
    uint32_t lookUp(uint64_t subjectAddress) const;
    void clear() { count_ = 0; }
    uint32_t count() const { return count_; }

private:
    struct Entry {
        uint64_t address;
        uint32_t value;
    };
    Entry entries_[kCapacity] = {};
    uint32_t count_ = 0;
};

#endif
