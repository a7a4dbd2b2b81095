// idstamp's work: the host identifier into a file, lowest byte first.
#ifndef HELIART_HOSTTOOLS_HOSTIDWRITER_H
#define HELIART_HOSTTOOLS_HOSTIDWRITER_H

// Writes the four bytes of gethostid() to `path` (created with mode 0666 less the umask,
// truncated). False, with errno set, when the file cannot be opened or written.
bool writeHostIdFile(const char* path);

#endif
