// Stand-in for a launcher that is past loading: a program of the Windows
// subsystem, as Prism is, that makes a top-level window and waits for input,
// as Qt does once it runs, for WINDOW_LAUNCHER_MS (default 20000), then ends
// with 0. Under Wine without a display the window cannot be made; waiting
// for input is sign enough.
#include "standin.h"

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int, wchar_t**) {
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
  return 0;
}
