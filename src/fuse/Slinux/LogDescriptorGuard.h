// Keeps the translator's log descriptor out of the way of the subject's descriptor calls.
#ifndef HELIART_FUSE_SLINUX_LOGDESCRIPTORGUARD_H
#define HELIART_FUSE_SLINUX_LOGDESCRIPTORGUARD_H

// Called with every descriptor that the subject is about to close, duplicate or duplicate
// onto: when it is the log's, the log moves to another number first.
void protectLogFileDescriptor(int fd);

#endif
