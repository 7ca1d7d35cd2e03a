// updatetool.exe: the wizard window. One instance per user: a second start brings the running window
// to the front and ends without a window of its own.
#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/program_path.h"
#include "shell/win32/main_frame.h"

namespace {

constexpr char kSingleInstanceMutex[] = "Q27";
constexpr char kFrameClassMark[] = "Afx:400000:";
constexpr char kFrameTitleMark[] = "Q83/Q84/Q83C UpdateTool V.";
constexpr int kNameLimit = 128;

BOOL CALLBACK RaiseIfUpdateTool(HWND window, LPARAM) {
  char className[kNameLimit] = {};
  char title[kNameLimit] = {};
  ::GetClassNameA(window, className, kNameLimit);
  ::GetWindowTextA(window, title, kNameLimit);
  if (std::strstr(className, kFrameClassMark) != nullptr && std::strstr(title, kFrameTitleMark) != nullptr) {
    ::SetForegroundWindow(window);
  }
  return TRUE;
}

// `--container FILE` reads the update container from FILE instead of this program.
std::optional<std::string> ContainerArgument() {
  for (int i = 1; i + 1 < __argc; ++i) {
    if (std::strcmp(__argv[i], "--container") == 0) return std::string(__argv[i + 1]);
  }
  return std::nullopt;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  const HANDLE singleInstance = ::CreateMutexA(nullptr, TRUE, kSingleInstanceMutex);
  if (singleInstance != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::EnumWindows(RaiseIfUpdateTool, 0);
    ::CloseHandle(singleInstance);
    return EXIT_SUCCESS;
  }

  // Classic controls: the progress bar takes the wizard's colours only without a visual style.
  ::SetThemeAppProperties(STAP_ALLOW_NONCLIENT);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  if (!win32gui::CMainFrame::Register(instance)) return EXIT_FAILURE;

  const std::optional<std::string> container = ContainerArgument();
  win32gui::CMainFrame frame(singleInstance);
  if (!frame.Create(container ? *container : platform::ProgramPath(), showCommand)) return EXIT_FAILURE;

  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    // The form's keyboard handling: Enter is its default button's command.
    if (frame.View() != nullptr && ::IsDialogMessageA(frame.View(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
