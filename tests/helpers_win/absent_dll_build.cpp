// Stand-in for a program that Windows cannot start: it imports a DLL that no
// folder of the loader's search holds, so the loader ends it with
// STATUS_DLL_NOT_FOUND (0xc0000135) before wmain runs. Were it ever to run,
// it would record that in %STANDIN_DIR%.
#include "standin.h"

extern "C" __declspec(dllimport) int zelkora_absent_export();

int wmain(int argc, wchar_t** argv) {
  recordCall("absent_dll_build", arguments(argc, argv));
  // Never true; the call keeps the import.
  if (argc < 0) return zelkora_absent_export();
  return 0;
}
