// How the subject sees a host path inside its world: without the root it lives under.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTROOTVIEW_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTROOTVIEW_H

#include <stddef.h>

// The current (chroot) root is removed when it begins the path at a component boundary,
// otherwise the world root; a path equal to the removed root reads "/". A path under neither
// comes back unchanged. *length gets the view's length. The caller holds a RootReadGuard.
const char* subjectViewOfHostPath(const char* hostPath, size_t* length);

#endif
