// Lite_Array: a small growable array of plain values.
#ifndef HELIART_UTILITY_POOLS_LITEARRAY_H
#define HELIART_UTILITY_POOLS_LITEARRAY_H

#include "utility/pools/PoolErrors.h"

#include <cstdint>
#include <cstdlib>
#include <type_traits>

// {element pointer, capacity, count}. Adding to a full array doubles the capacity; a failed
// allocation is only a warning, and the array keeps what it holds.
template <typename T>
class Lite_Array {
    static_assert(std::is_trivially_copyable<T>::value, "Lite_Array holds plain values");

public:
    explicit Lite_Array(uint32_t initialCapacity = 8)
    {
        items_ = static_cast<T*>(std::malloc(sizeof(T) * (initialCapacity ? initialCapacity : 1)));
        if (items_)
            capacity_ = initialCapacity ? initialCapacity : 1;
        else
            reportPoolWarning("Lite_Array::Lite_Array:Lite_Array constructor failed");
    }
    ~Lite_Array() { std::free(items_); }
    Lite_Array(const Lite_Array&) = delete;
    Lite_Array& operator=(const Lite_Array&) = delete;

    // False when the array could not grow (the item is not added).
    bool addItem(const T& item)
    {
        if (count_ == capacity_) {
            uint32_t grown = capacity_ ? capacity_ * 2 : 1;
            T* moved = static_cast<T*>(std::realloc(items_, sizeof(T) * grown));
            if (!moved) {
                reportPoolWarning("Lite_Array::addItem:Lite_Array realloc failed");
                return false;
            }
            items_ = moved;
            capacity_ = grown;
        }
        items_[count_++] = item;
        return true;
    }

    T& operator[](uint32_t index) { return items_[index]; }
    const T& operator[](uint32_t index) const { return items_[index]; }
    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    void clear() { count_ = 0; }

private:
    T* items_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

#endif
