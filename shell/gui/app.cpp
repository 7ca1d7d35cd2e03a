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

namespace {

constexpr char kUsage[] =
    "Usage: updatetool [--container FILE] [--port DEVICE]\n"
    "  --container FILE  read the update container from FILE instead of this program\n"
    "  --port DEVICE     the phone's serial device, as COM1 (short for UPDATETOOL_PORTS=COM1=DEVICE)\n";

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

    std::optional<std::string> container;
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i].ToStdString();
      if ((argument == "--container" || argument == "--port") && i + 1 < argc) {
        const std::string value = argv[++i].ToStdString();
        if (argument == "--container") {
          container = value;
        } else {
          ::setenv(platform::kPortsVariable, ("COM1=" + value).c_str(), 1);
        }
      } else {
        std::fputs(kUsage, argument == "--help" || argument == "-h" ? stdout : stderr);
        return false;
      }
    }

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

wxIMPLEMENT_APP(UpdateToolApp);
