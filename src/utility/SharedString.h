// A reference-counted formatted text for diagnostics.
#ifndef HELIART_UTILITY_SHAREDSTRING_H
#define HELIART_UTILITY_SHAREDSTRING_H

#include <stdint.h>
#include <ostream>

class SharedString {
public:
    struct Holder {
        char* text;
        uint32_t count;
    };

    SharedString() : holder_(nullptr) {}
    SharedString(const SharedString& other);
    SharedString& operator=(const SharedString& other);
    ~SharedString() { release(holder_); }

    // Formats into a new holder with count 1; `out` lets go of its old one.
    static void format(SharedString* out, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // Count - 1; the last release frees the text and the holder.
    static void release(Holder* holder);

    const char* text() const { return holder_ ? holder_->text : ""; }
    uint32_t useCount() const { return holder_ ? holder_->count : 0; }

private:
    Holder* holder_;
};

std::ostream& operator<<(std::ostream& stream, const SharedString& text);

#endif
