// The code cache's locks held across fork: every partition's block map, record pool and memory
// source, then the chunk list and the generated-code region list. The code manager hands these
// to the fork locking (codeCacheForkLocks) as it is made.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_CODECACHEFORKLOCKS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_CODECACHEFORKLOCKS_H

class ThreadContext;

// Takes them in order on behalf of t; the caller holds the code manager's lock.
void holdCodeCacheForFork(ThreadContext* t);
// Releases them in reverse order, in the parent and in the child.
void releaseCodeCacheAfterFork(ThreadContext* t);

#endif
