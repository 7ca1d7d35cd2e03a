/*
 * Reads the pixels the X server really shows and measures the dark text in them, so that window
 * tests can judge what a user would see. A test first lets its paints through with PumpUntil or
 * SettleScreen, then copies a rectangle with CaptureScreen; taken earlier, the copy may still hold
 * the previous screen. InkColumns reduces such an image to the first and last dark column, and
 * InkFillsBox and StatusPaneFaults compare that span with where the text belongs. Coordinates
 * inside an image count from the corner of the captured rectangle, not of the screen.
 */
#include "tests/gui/screen_capture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <wx/app.h>

namespace testgui {

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
  return out << "RGB(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

Rgb At(const wxImage& image, int x, int y) { return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)}; }

// On failure the image still has the asked size but stays black, so a failed capture looks like
// solid ink to InkColumns rather than like an empty screen.
wxImage CaptureScreen(const wxRect& rect) {
  // A connection of its own reads what the X server shows now, as a screen grabber would.
  wxImage image(rect.GetWidth(), rect.GetHeight());
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return image;
  XImage* pixels = XGetImage(display, DefaultRootWindow(display), rect.GetX(), rect.GetY(),
                             static_cast<unsigned>(rect.GetWidth()), static_cast<unsigned>(rect.GetHeight()), AllPlanes,
                             ZPixmap);
  if (pixels != nullptr) {
    for (int y = 0; y < rect.GetHeight(); ++y) {
      for (int x = 0; x < rect.GetWidth(); ++x) {
        const unsigned long pixel = XGetPixel(pixels, x, y);
        // The shifts suit a visual with eight bits per channel and red on top: pixel 0x435563
        // becomes 67, 85, 99.
        image.SetRGB(x, y, static_cast<unsigned char>((pixel & pixels->red_mask) >> 16),
                     static_cast<unsigned char>((pixel & pixels->green_mask) >> 8),
                     static_cast<unsigned char>(pixel & pixels->blue_mask));
      }
    }
    XDestroyImage(pixels);
  }
  XCloseDisplay(display);
  return image;
}

wxRect ClientRectOnScreen(const wxWindow& window) {
  return wxRect(window.ClientToScreen(wxPoint(0, 0)), window.GetClientSize());
}

// The condition is tested before the clock, so one that already holds gives true even with a limit
// of zero, and one met during the last pass still counts.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

InkSpan InkColumns(const wxImage& image, int top, int bottom, int left, int right) {
  if (right < 0) right = image.GetWidth();
  // The span starts inside out, for example {300, -1} for columns 0 to 299, so it stays Empty()
  // unless a dark pixel pulls both ends in.
  InkSpan span{right, left - 1};
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      // Ink is a channel sum below 360. A button face of 67 + 85 + 99 = 251 counts too, which is
      // why callers limit `right` beside buttons.
      if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) >= 3 * 120) continue;
      span.left = std::min(span.left, x);
      span.right = std::max(span.right, x);
    }
  }
  return span;
}

bool InkFillsBox(const wxImage& image, const wxRect& box, int inkRight, int tolerance) {
  // GetBottom() is the last row inside the box, hence + 1 for the half-open range.
  const InkSpan ink = InkColumns(image, box.GetTop(), box.GetBottom() + 1, 0, inkRight);
  return !ink.Empty() && std::abs(ink.left - box.GetLeft()) <= tolerance &&
         std::abs(ink.right - box.GetRight()) <= tolerance;
}

std::string StatusPaneFaults(wxStatusBar& statusBar, int maxRight) {
  std::string faults;
  const wxImage image = CaptureScreen(statusBar.GetScreenRect());
  for (int pane = 0; pane < statusBar.GetFieldsCount(); ++pane) {
    wxRect field;
    if (!statusBar.GetFieldRect(pane, field)) return "no field rectangle";
    const std::string name = "pane " + std::to_string(pane) + ": ";
    if (field.GetRight() >= maxRight) faults += name + "beyond the frame\n";
    const wxString text = statusBar.GetStatusText(pane);
    if (text.Strip(wxString::both).empty()) continue;
    const int textWidth = statusBar.GetTextExtent(text).GetWidth();
    if (field.GetWidth() < textWidth) faults += name + "narrower than its text\n";
    // The text's ink ends inside its field, about as far from the field's start as the text is wide.
    const InkSpan ink = InkColumns(image, field.GetTop() + 2, field.GetBottom() - 1, field.GetLeft(), field.GetRight() + 1);
    if (ink.Empty()) {
      faults += name + "no text shown\n";
    } else if (ink.right >= field.GetRight() - 1 || ink.right - field.GetLeft() < textWidth - 8) {
      faults += name + "text cut\n";
    }
  }
  return faults;
}

std::string CapturePath(const std::string& name) {
  const char* directory = std::getenv("UPDATETOOL_SCREENS_DIR");
  if (directory == nullptr || *directory == '\0') return name;
  return (std::filesystem::path(directory) / name).string();
}

void SettleScreen() {
  // The wait goes by time, at least 10 x 20 = 200 ms; Update() paints invalid areas without
  // waiting for the event loop.
  for (int pass = 0; pass < 10; ++pass) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
    for (wxWindow* window : wxTopLevelWindows) window->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testgui
