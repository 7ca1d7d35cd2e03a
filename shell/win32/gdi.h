// The wizard's drawing with the window system's device contexts: its fonts (CreateFontA by cell height
// with the shared character set and face), texts kept inside the drawing area by the shell's fitting
// rule and drawn in their reading order, fills and 3-D frames, `CDib` over StretchDIBits with a
// logical palette, and the font questions of the shell answered from the installed fonts
// (EnumFontFamiliesExA).
#pragma once

#include <windows.h>
// The shell's own FindResource, not the system's macro of that name.
#undef FindResource

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/wide_text.h"
#include "shell/language.h"
#include "shell/screen_layout.h"

namespace win32gui {

// The windows' texts are UTF-8; the wide-character functions take them as UTF-16.
using platform::win32::Narrow;
using platform::win32::Widen;

COLORREF ToColorRef(const shell::Colour& colour);

// A font of the wizard: pixel cell height (ascent and descent) and weight, the shared character set and face,
// Swiss family. Deleted with the object.
class WizardFont {
 public:
  WizardFont(int height, int weight);
  ~WizardFont();
  WizardFont(const WizardFont&) = delete;
  WizardFont& operator=(const WizardFont&) = delete;
  HFONT Handle() const { return font_; }
  // Gives the font up to the caller, who deletes it.
  HFONT Release() {
    HFONT font = font_;
    font_ = nullptr;
    return font;
  }

 private:
  HFONT font_;
};

// Draws a text (its text in the text code page): fitted into `area` (the view's drawing area unless
// said otherwise), in its colour, on its background cell or transparent.
void DrawTextItem(HDC dc, const shell::TextItem& item, const shell::Rect& area = shell::kDrawingArea);
// The rectangle the text takes once fitted into the view's drawing area.
RECT TextItemBox(HDC dc, const shell::TextItem& item);

void FillSolid(HDC dc, const shell::Rect& rect, const shell::Colour& colour);
void DrawFrame(HDC dc, const shell::FrameItem& frame);
void DrawButton(HDC dc, const shell::ButtonItem& button);

// The bitmap data of the program's bitmap resource `id` (information header, colour table, pixels);
// nullptr when the program has none.
const void* BitmapResource(int id);

// `CDib`: one device-independent bitmap lying in memory, never copied, with the logical palette of
// its colour table.
class CDib {
 public:
  CDib() = default;
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // Takes the bitmap in place: 1, or 0 after the message box "Fehler in AttachMemory" when the
  // header's size field is not 40.
  int AttachMemory(const void* header);
  int MakePalette();
  int RealizeDibPalette(HDC dc, bool background);
  int DrawDib(HDC dc, int x, int y, int width, int height);
  SIZE DibSize() const;
  bool Empty() const { return header_ == nullptr; }

 private:
  void Clear();

  const BITMAPINFOHEADER* header_ = nullptr;
  std::uint32_t colourTableEntries_ = 0;
  const std::uint8_t* pixels_ = nullptr;
  HPALETTE palette_ = nullptr;
};

// The shell's font questions answered from the installed fonts.
class GdiFontSystem final : public shell::FontSystem {
 public:
  bool HasFont(std::uint8_t characterSet, std::string_view face) override;
  std::string SelectedFace(std::uint8_t characterSet, std::string_view face) override;
};

}  // namespace win32gui
