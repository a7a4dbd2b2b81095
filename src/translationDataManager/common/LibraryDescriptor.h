// The shared block cache's record of a mapped file, as the code manager keeps it.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_LIBRARYDESCRIPTOR_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_LIBRARYDESCRIPTOR_H

#include "daemonProtocol/LibraryDescriptor.h"

#endif
