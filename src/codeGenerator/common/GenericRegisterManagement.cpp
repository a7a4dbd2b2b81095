// The register manager's process-wide instance pointer.
#include "codeGenerator/common/GenericRegisterManagement.h"

GenericRegisterManagement* genericRegisterManagement = nullptr;
