// Stand-in for a healthy launcher that the import walk doubts: it imports a
// DLL that the walk cannot see (a relative folder of PATH holds it, or the
// test puts it beside), records its start as the launcher stand-in does, and
// then, as Prism once it runs, waits for input in the Windows subsystem with
// a top-level window, for WINDOW_LAUNCHER_MS (default 20000), and ends with
// 0. Under Wine without a display the window cannot be made; waiting for
// input is sign enough.
#include "standin.h"

extern "C" __declspec(dllimport) int zelkora_found_export();

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string entry = "cwd=" + currentDirectory() + "\n";
  for (const std::string& arg : arguments(argc, argv)) entry += "arg=" + arg + "\n";
  entry += "end\n";
  writeBytes(env(L"STANDIN_LAUNCH_LOG").value_or("launch.log"), entry, true);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"ZelkoraWindowLauncher";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"launcher", WS_OVERLAPPEDWINDOW, 0,
                                0, 100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  SetTimer(window, 1, static_cast<UINT>(envInt(L"WINDOW_LAUNCHER_MS", 20000)), nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER) {
    DispatchMessageW(&message);
  }
  return zelkora_found_export();
}
