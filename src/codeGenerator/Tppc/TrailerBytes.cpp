// Byte-granular data appended behind a block's code.
#include "codeGenerator/Tppc/TrailerBytes.h"

void appendTrailerBytes(TargetCodeBuffer* out, const uint8_t* bytes, size_t length)
{
    if (!out->ok())
        return;
    const size_t words = (length + 3) / 4;
    if (out->cursor() < out->start() || out->cursor() >= out->end() ||
        words > (out->end() - out->cursor()) / 4) {
        out->setCursor(out->end()); // the end is no valid cursor: this clears the ok flag
        return;
    }
    for (size_t k = 0; k < words; ++k) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b) {
            size_t at = 4 * k + b;
            word = word << 8 | (at < length ? bytes[at] : 0);
        }
        out->emit(word);
    }
}
