// Stand-in for taskkill: records its arguments in %STANDIN_DIR%\taskkill.log
// and ends with %STANDIN_TASKKILL_STATUS% (default 0).
#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  recordCall("taskkill", arguments(argc, argv));
  int status = envInt(L"STANDIN_TASKKILL_STATUS", 0);
  if (status == 0) {
    put(STD_OUTPUT_HANDLE,
        "SUCCESS: Sent termination signal to the process \"prismlauncher.exe\" with PID 4242.\r\n");
  } else {
    put(STD_ERROR_HANDLE, "ERROR: The process \"prismlauncher.exe\" not found.\r\n");
  }
  return status;
}
