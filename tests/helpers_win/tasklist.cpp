// Stand-in for tasklist (Wine's own lists nothing): records its arguments in
// %STANDIN_DIR%\tasklist.log and answers as tests/support/standins/tasklist.exe
// does. The first %STANDIN_RUNNING% calls (default 0) list the launcher with
// %STANDIN_TASKLIST_LINE%, later ones give the no-match message; the error
// output is %STANDIN_TASKLIST_ERR%, the exit status %STANDIN_TASKLIST_STATUS%.
#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  recordCall("tasklist", arguments(argc, argv));
  size_t calls = lineCount(env(L"STANDIN_DIR").value_or(".") + "\\tasklist.log");
  if (calls <= static_cast<size_t>(envInt(L"STANDIN_RUNNING", 0))) {
    std::string line = env(L"STANDIN_TASKLIST_LINE")
                           .value_or("prismlauncher.exe            4242 Console    1    81,234 K");
    put(STD_OUTPUT_HANDLE, "\r\n" + line + "\r\n");
  } else {
    put(STD_OUTPUT_HANDLE, "INFO: No tasks are running which match the specified criteria.\r\n");
  }
  put(STD_ERROR_HANDLE, env(L"STANDIN_TASKLIST_ERR").value_or(""));
  return envInt(L"STANDIN_TASKLIST_STATUS", 0);
}
