// updatetool: the wizard window. One instance per user: a second start brings the running window to
// the front and ends without a window of its own.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#include "platform/program_arguments.h"
#include "platform/program_output.h"
#include "platform/program_path.h"
#include "shell/gui/main_frame.h"
#include "shell/gui/single_instance.h"
#include "shell/window_options.h"

namespace {

// The command line, read before the window system starts, so that --help, --version and mistakes need
// no display.
std::optional<std::string> g_container;

// Reads the arguments; an exit status when the program ends here.
std::optional<int> ReadCommandLine(int argc, char** argv) {
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  const shell::WindowCommandLine line = shell::ReadWindowCommandLine(arguments);
  switch (line.action) {
    case shell::WindowCommandLine::Action::kRun:
      break;
    case shell::WindowCommandLine::Action::kUsageError:
      platform::WriteProgramText(platform::OutputStream::kStandardError, line.text);
      return EXIT_FAILURE;
    case shell::WindowCommandLine::Action::kHelp:
    case shell::WindowCommandLine::Action::kVersion:
      platform::WriteProgramText(platform::OutputStream::kStandardOutput, line.text);
      return EXIT_SUCCESS;
  }
  g_container = line.container;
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

    auto* frame = new gui::CMainFrame(g_container ? *g_container : platform::ProgramPath());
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
