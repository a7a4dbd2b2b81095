// Text formatted into a caller's fixed buffer: never written past its end, always terminated,
// and needing no allocation (report lines are built in signal handlers too).
#ifndef HELIART_UTILITY_BOUNDEDTEXT_H
#define HELIART_UTILITY_BOUNDEDTEXT_H

#include <stdarg.h>
#include <stddef.h>

class BoundedText {
public:
    // Starts an empty text in `buffer` of `size` bytes (terminated when size is not 0).
    BoundedText(char* buffer, size_t size);

    // Appends formatted text, cut where the buffer ends.
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vappend(const char* format, va_list args);
    // Appends formatted text only when all of it fits; otherwise the text stays as it was.
    void appendWhole(const char* format, ...) __attribute__((format(printf, 2, 3)));

    size_t length() const { return length_; }

private:
    char* buffer_;
    size_t size_;
    size_t length_;
};

#endif
