// Reference-counted formatted texts.
#include "utility/SharedString.h"

#include <stdarg.h>
#include <stdio.h>

// Shares one heap-allocated text among copies through a plain count in its holder. Copying raises
// the count, and assignment, formatting and destruction lower it through release, which frees text
// and holder at zero. A null holder stands for no text and is accepted throughout.
SharedString::SharedString(const SharedString& other) : holder_(other.holder_)
{
    if (holder_ != nullptr)
        holder_->count++;
}

SharedString& SharedString::operator=(const SharedString& other)
{
    if (this == &other || holder_ == other.holder_)
        return *this;
    release(holder_);
    holder_ = other.holder_;
    if (holder_ != nullptr)
        holder_->count++;
    return *this;
}

void SharedString::format(SharedString* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0)
        length = 0;
    char* text = new char[(size_t)length + 1];
    va_start(args, format);
    vsnprintf(text, (size_t)length + 1, format, args);
    va_end(args);
    // Let go only after the new text is written, so an argument may point into the old text of
    // `out`.
    release(out->holder_);
    out->holder_ = new Holder{text, 1};
}

void SharedString::release(Holder* holder)
{
    if (holder == nullptr || --holder->count != 0)
        return;
    delete[] holder->text;
    delete holder;
}

std::ostream& operator<<(std::ostream& stream, const SharedString& text)
{
    return stream << text.text();
}
