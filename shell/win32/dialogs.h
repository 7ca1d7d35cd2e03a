// The agreement dialog (resource 131) and the close-refusal dialog (resource 130), modal over `owner`.
// They paint in the wizard's style and forward their events to the window-free dialog rules.
#pragma once

#include <windows.h>

namespace win32gui {

// Leaves its result in the shared agreement-accepted flag (written only when closed with Continue).
void ShowAgreementDialog(HWND owner);
void ShowCloseRefusalDialog(HWND owner);

}  // namespace win32gui
