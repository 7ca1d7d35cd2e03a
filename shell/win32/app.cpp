// updatetool.exe: the wizard window. One instance per user: a second start brings the running window
// to the front and ends without a window of its own. `--help`, `--version` and a mistake on the command
// line are answered without a window and without the single-instance mutex.
#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program_arguments.h"
#include "platform/program_output.h"
#include "platform/program_path.h"
#include "shell/win32/gdi.h"
#include "shell/win32/main_frame.h"
#include "shell/window_options.h"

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

constexpr wchar_t kMessageCaption[] = L"Q83/Q84/Q83C UpdateTool";

// Help, the version or a usage error: on the console or into the file the program was started with,
// else in a message box.
int Tell(const shell::WindowCommandLine& line) {
  const bool error = line.action == shell::WindowCommandLine::Action::kUsageError;
  const platform::OutputStream stream =
      error ? platform::OutputStream::kStandardError : platform::OutputStream::kStandardOutput;
  if (!platform::WriteProgramText(stream, line.text)) {
    ::MessageBoxW(nullptr, win32gui::Widen(line.text).c_str(), kMessageCaption,
                  MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
  }
  return error ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // The arguments as UTF-8 from the UTF-16 command line, the program's own name first.
  std::vector<std::string> arguments = platform::ProgramArguments(__argc, __argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  const shell::WindowCommandLine line = shell::ReadWindowCommandLine(arguments);
  if (line.action != shell::WindowCommandLine::Action::kRun) return Tell(line);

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

  win32gui::CMainFrame frame(singleInstance);
  if (!frame.Create(line.container ? *line.container : platform::ProgramPath(), showCommand)) return EXIT_FAILURE;

  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    // The form's keyboard handling: Enter is its default button's command.
    if (frame.View() != nullptr && ::IsDialogMessageA(frame.View(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
