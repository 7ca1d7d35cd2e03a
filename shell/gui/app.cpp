// updatetool: the wizard window. One instance per user: a second start brings the running window to
// the front and ends without a window of its own.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <wx/app.h>
#include <wx/log.h>

#include "platform/port_map.h"
#include "platform/program_path.h"
#include "shell/gui/main_frame.h"
#include "shell/gui/single_instance.h"
#include "updatetool_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: updatetool [--container FILE] [--port DEVICE]\n"
    "       updatetool --version\n"
    "  --container FILE  read the update container from FILE instead of this program\n"
    "  --port DEVICE     the phone's serial device, as COM1 (short for UPDATETOOL_PORTS=COM1=DEVICE)\n"
    "  --version         print the program's version and end\n";

// The command line, read before the window system starts, so that --help, --version and mistakes need
// no display.
struct CommandLine {
  std::optional<std::string> container;
};

CommandLine g_commandLine;

// Reads the arguments; an exit status when the program ends here.
std::optional<int> ReadCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--container" || argument == "--port") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (argument == "--container") {
        g_commandLine.container = value;
      } else {
        if (!platform::UseOnlyPort(value)) {
          std::fprintf(stderr, "updatetool: the serial device %s does not exist.\n", value.c_str());
          return EXIT_FAILURE;
        }
      }
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return EXIT_SUCCESS;
    } else if (argument == "--version") {
      std::printf("updatetool %s\n", updatetool::kVersion);
      return EXIT_SUCCESS;
    } else {
      std::fputs(kUsage, stderr);
      return EXIT_FAILURE;
    }
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::fputs("updatetool: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
               "updatetool-cli runs the same wizard in a terminal.\n",
               stderr);
    return EXIT_FAILURE;
  }
  return std::nullopt;
}

class UpdateToolApp final : public wxApp {
 public:
  // The single-instance mutex is taken as soon as the application exists.
  UpdateToolApp() : instance_(std::make_unique<gui::SingleInstance>()) {}

  bool OnInit() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    if (instance_->AnotherInstance()) {
      instance_->RaiseOther();
      return false;
    }

    const std::optional<std::string>& container = g_commandLine.container;
    auto* frame = new gui::CMainFrame(container ? *container : platform::ProgramPath());
    // The frame gives the mutex up when it is allowed to close.
    frame->SetClientData(instance_.get());
    instance_->OnRaiseRequest([] {
      wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
      auto* window = dynamic_cast<wxTopLevelWindow*>(top);
      if (window == nullptr) return;
      window->Iconize(false);
      window->Show();
      window->Raise();
      window->SetFocus();
    });
    SetTopWindow(frame);
    frame->Show();
    return true;
  }

  int OnExit() override {
    instance_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<gui::SingleInstance> instance_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(UpdateToolApp);

int main(int argc, char** argv) {
  if (const std::optional<int> status = ReadCommandLine(argc, argv)) return *status;
  return wxEntry(argc, argv);
}
