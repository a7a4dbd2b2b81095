// A program's request that the translator does not serve: one warning per distinct request in
// the log, and the answer a Linux kernel without the feature gives. The process goes on.
#ifndef HELIART_FUSE_COMMON_UNSERVEDREQUEST_H
#define HELIART_FUSE_COMMON_UNSERVEDREQUEST_H

// Writes "Not served: <text>, answered <errno name>" once per distinct text and answers `error`.
int refuseUnserved(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
