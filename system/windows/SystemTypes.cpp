#include "SystemTypes.h"

#include "WindowsApi.h"

namespace sys {

Error LastError() { return GetLastError(); }

void ClearLastError() { SetLastError(ERROR_SUCCESS); }

}  // namespace sys
