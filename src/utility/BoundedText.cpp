// Bounded text: vsnprintf into what is left of the buffer, the length clamped to what it holds.
#include "utility/BoundedText.h"

#include <stdio.h>

BoundedText::BoundedText(char* buffer, size_t size) : buffer_(buffer), size_(size), length_(0)
{
    if (size_ > 0)
        buffer_[0] = '\0';
}

void BoundedText::append(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vappend(format, args);
    va_end(args);
}

void BoundedText::vappend(const char* format, va_list args)
{
    if (size_ == 0 || length_ >= size_ - 1)
        return;
    int written = vsnprintf(buffer_ + length_, size_ - length_, format, args);
    if (written < 0) {
        buffer_[length_] = '\0';
        return;
    }
    // vsnprintf answers the length it wanted; what it kept ends one byte before the end.
    size_t room = size_ - length_ - 1;
    length_ += (size_t)written < room ? (size_t)written : room;
}

void BoundedText::appendWhole(const char* format, ...)
{
    if (size_ == 0 || length_ >= size_ - 1)
        return;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer_ + length_, size_ - length_, format, args);
    va_end(args);
    if (written < 0 || (size_t)written >= size_ - length_)
        buffer_[length_] = '\0';
    else
        length_ += (size_t)written;
}
