// The three PowerPC barriers that locks and code patching rely on.
#ifndef HELIART_UTILITY_MEMORYBARRIERS_H
#define HELIART_UTILITY_MEMORYBARRIERS_H

// Orders earlier loads and stores before later ones, except a store before a later load.
static inline void lwsync() { __asm__ __volatile__("lwsync" ::: "memory"); }
// Later instructions start only after earlier ones complete; prefetched ones are discarded.
static inline void isync() { __asm__ __volatile__("isync" ::: "memory"); }
// The full barrier.
static inline void hwsync() { __asm__ __volatile__("sync" ::: "memory"); }

#endif
