// The reports of the pooled containers.
#ifndef HELIART_UTILITY_POOLS_POOLERRORS_H
#define HELIART_UTILITY_POOLS_POOLERRORS_H

// "MemoryPool::addArray:Failed to allocate memory", fatal.
[[noreturn]] void reportPoolExhausted();
// A warning (written only while warnings are shown); the container carries on.
void reportPoolWarning(const char* message);

#endif
