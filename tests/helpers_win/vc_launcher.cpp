// Stand-in for a launcher built with MSVC: it imports the Visual C++
// runtime's DLLs by their names. Were it ever to run, it would record that
// in %STANDIN_DIR%.
#include "standin.h"

extern "C" __declspec(dllimport) int msvcp140_export();
extern "C" __declspec(dllimport) int vcruntime140_export();

int wmain(int argc, wchar_t** argv) {
  recordCall("vc_launcher", arguments(argc, argv));
  // Never true; the calls keep the imports.
  if (argc < 0) return msvcp140_export() + vcruntime140_export();
  return 0;
}
