// The translator's short-lived host descriptors (those of the path walks): kept above the
// program's range of numbers.
#ifndef HELIART_UTILITY_PRIVATEDESCRIPTORS_H
#define HELIART_UTILITY_PRIVATEDESCRIPTORS_H

#include <stdint.h>

// The host gives every new descriptor the lowest free number, which lies in the program's
// range: there the program could see it, or replace it by dup2 while the walk still uses it
// (the walk would then go on from a directory the program chose). A private descriptor is
// moved above the range as soon as it is made, and the program's dup2 and dup3 wait while a
// private descriptor may still lie below; so none is ever in the program's reach.
namespace privateDescriptors {

// The program's open-file limit: private descriptors take numbers from here up. 0 (the
// default) leaves them where the host puts them.
void setFloor(uint32_t floor);
uint32_t floor();

// openat and open whose descriptor is placed above the floor: the descriptor, or -1 with
// errno (EMFILE when the room above the floor stays full).
int openAt(int dirfd, const char* name, int flags);
int open(const char* path, int flags);

// Receiving descriptors (SCM_RIGHTS of the daemon channel), which the kernel puts at the lowest
// free numbers, among the program's: between enterReceiving (true when entered) and
// leaveReceiving the program's dup2 and dup3 wait, as for a walk, and moveAboveFloor moves each
// received descriptor up. It never waits: a dup2 that holds the numbers may wait for a lock
// that the receiver holds, so the receiver tries again later instead.
bool enterReceiving();
void leaveReceiving();

// `fd` (just made or received) moved to the lowest free number at or above the floor,
// close-on-exec; -1 with errno when the room stays full (fd is closed then).
int moveAboveFloor(int fd);

// Held by a call of the program that puts a descriptor at a number it chooses (dup2, dup3):
// no private descriptor is below the floor meanwhile.
class ChosenNumberGuard {
public:
    ChosenNumberGuard();
    ~ChosenNumberGuard();
    ChosenNumberGuard(const ChosenNumberGuard&) = delete;
    ChosenNumberGuard& operator=(const ChosenNumberGuard&) = delete;
};

} // namespace privateDescriptors

#endif
