#include "shell/win32/gdi.h"

#include <cstring>

#include "shell/wizard.h"
#include "shell/wizard_data.h"

namespace win32gui {

namespace {

constexpr BYTE kSwissFamily = 0x20;

HFONT MakeFont(int height, int weight, std::uint8_t characterSet, const std::string& face) {
  // A positive height is the character cell's height (ascent and descent), which is what the wizard's
  // font sizes give.
  return ::CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, characterSet, 0, 0, 0, kSwissFamily, face.c_str());
}

}  // namespace

COLORREF ToColorRef(const shell::Colour& colour) { return RGB(colour.red, colour.green, colour.blue); }

// Character set and face are read once here; a font that already exists does not follow a later
// change of language.
WizardFont::WizardFont(int height, int weight)
    : font_(MakeFont(height, weight, shell::Wizard().characterSet.load(), shell::Wizard().fontFace.Get())) {}

WizardFont::~WizardFont() {
  if (font_ != nullptr) ::DeleteObject(font_);
}

namespace {

// Keeps the converted text with its fitted box, so that the string drawn is the very one measured.
struct FittedItem {
  std::wstring text;
  shell::FittedBox fitted;
};

// Measures the text from its own font height down until it fits the drawing area. The texts are drawn
// with the wide-character functions from their display form, so that every language shows whatever
// the system's own code page.
FittedItem Fit(HDC dc, const shell::TextItem& item, const shell::Rect& area) {
  FittedItem result{Widen(shell::ToDisplayText(item.text)), {}};
  const std::wstring& text = result.text;
  const auto measure = [&](int height) {
    WizardFont font(height, item.font.weight);
    const HGDIOBJ old = ::SelectObject(dc, font.Handle());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    return shell::TextExtent{size.cx, size.cy};
  };
  result.fitted = shell::FitTextBox(measure, item.at, item.align, item.font.height, area);
  return result;
}

}  // namespace

RECT TextItemBox(HDC dc, const shell::TextItem& item) {
  const shell::Rect box = Fit(dc, item, shell::kDrawingArea).fitted.box;
  return RECT{box.left, box.top, box.right, box.bottom};
}

void DrawTextItem(HDC dc, const shell::TextItem& item, const shell::Rect& area) {
  const FittedItem fitted = Fit(dc, item, area);
  if (fitted.text.empty()) return;
  WizardFont font(fitted.fitted.fontHeight, item.font.weight);
  const HGDIOBJ old = ::SelectObject(dc, font.Handle());
  ::SetTextAlign(dc, TA_LEFT | TA_TOP);
  ::SetTextColor(dc, ToColorRef(item.colour));
  if (item.background) {
    ::SetBkMode(dc, OPAQUE);
    ::SetBkColor(dc, ToColorRef(*item.background));
  } else {
    ::SetBkMode(dc, TRANSPARENT);
  }
  // Hebrew and Arabic texts read from right to left: the system orders the line so (its bidirectional
  // ordering, numbers and Latin words included), and the fitted box stays where it is.
  const UINT order = shell::IsRightToLeft(shell::Wizard().characterSet.load()) ? ETO_RTLREADING : 0;
  ::ExtTextOutW(dc, fitted.fitted.box.left, fitted.fitted.box.top, order, nullptr, fitted.text.c_str(),
                static_cast<UINT>(fitted.text.size()), nullptr);
  ::SelectObject(dc, old);
}

void FillSolid(HDC dc, const shell::Rect& rect, const shell::Colour& colour) {
  // FillRect leaves out the right column and the bottom row, so 10..12 fills the pixels 10 and 11.
  const RECT r{rect.left, rect.top, rect.right, rect.bottom};
  const HBRUSH brush = ::CreateSolidBrush(ToColorRef(colour));
  ::FillRect(dc, &r, brush);
  ::DeleteObject(brush);
}

void DrawFrame(HDC dc, const shell::FrameItem& frame) {
  const shell::Rect& r = frame.rect;
  // The top and left strips stop one pixel short, which gives the top right and bottom left
  // corners to the bottomRight colour.
  FillSolid(dc, {r.left, r.top, r.right - 1, r.top + 1}, frame.topLeft);
  FillSolid(dc, {r.left, r.top, r.left + 1, r.bottom - 1}, frame.topLeft);
  FillSolid(dc, {r.right - 1, r.top, r.right, r.bottom}, frame.bottomRight);
  FillSolid(dc, {r.left, r.bottom - 1, r.right, r.bottom}, frame.bottomRight);
}

void DrawButton(HDC dc, const shell::ButtonItem& button) {
  // The order matters: the face is filled over the inside of the frames, and the label goes on
  // top.
  for (const shell::FrameItem& frame : button.frames) DrawFrame(dc, frame);
  FillSolid(dc, button.face.rect, button.face.colour);
  DrawTextItem(dc, button.label);
}

const void* BitmapResource(int id) {
  const auto resource = shell::FindResource("BITMAP", id);
  // A resource shorter than the information header counts as missing, because AttachMemory reads
  // the header's fields straight away.
  if (!resource || resource->size() < sizeof(BITMAPINFOHEADER)) return nullptr;
  return resource->data();
}

CDib::~CDib() { Clear(); }

void CDib::Clear() {
  if (palette_ != nullptr) ::DeleteObject(palette_);
  palette_ = nullptr;
  header_ = nullptr;
  pixels_ = nullptr;
  colourTableEntries_ = 0;
}

int CDib::AttachMemory(const void* header) {
  // Comes before the check, so a rejected header leaves the object empty and not with the previous
  // bitmap.
  Clear();
  const auto* info = static_cast<const BITMAPINFOHEADER*>(header);
  if (info == nullptr || info->biSize != sizeof(BITMAPINFOHEADER)) {
    ::MessageBoxA(nullptr, "Fehler in AttachMemory", nullptr, MB_OK);
    return 0;
  }
  header_ = info;
  // Zero means a full colour table for the depth: 2, 16 or 256 entries. Deeper bitmaps then have
  // none.
  if (info->biClrUsed != 0) {
    colourTableEntries_ = info->biClrUsed;
  } else {
    switch (info->biBitCount) {
      case 1: colourTableEntries_ = 2; break;
      case 4: colourTableEntries_ = 16; break;
      case 8: colourTableEntries_ = 256; break;
      default: colourTableEntries_ = 0; break;
    }
  }
  // The pixels follow the header and the 4-byte colour entries: at offset 40 + 4 * 256 = 1064 for
  // a full 8-bit table, at 40 without a table.
  pixels_ = reinterpret_cast<const std::uint8_t*>(info) + sizeof(BITMAPINFOHEADER) + 4 * colourTableEntries_;
  MakePalette();
  return 1;
}

int CDib::MakePalette() {
  if (colourTableEntries_ == 0) return 0;
  if (palette_ != nullptr) ::DeleteObject(palette_);
  // LOGPALETTE already holds one entry, so the buffer has room for one more than needed.
  std::vector<std::uint8_t> buffer(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * colourTableEntries_);
  auto* palette = reinterpret_cast<LOGPALETTE*>(buffer.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(colourTableEntries_);
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(header_) + sizeof(BITMAPINFOHEADER));
  for (std::uint32_t i = 0; i < colourTableEntries_; ++i) {
    // Copied field by field, because RGBQUAD stores blue first and PALETTEENTRY red first.
    palette->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
  }
  palette_ = ::CreatePalette(palette);
  return 1;
}

int CDib::RealizeDibPalette(HDC dc, bool background) {
  if (palette_ == nullptr) return 0;
  ::SelectPalette(dc, palette_, background ? TRUE : FALSE);
  // The result is the number of palette entries mapped anew, so 0 can also mean that nothing had
  // to change.
  return static_cast<int>(::RealizePalette(dc));
}

int CDib::DrawDib(HDC dc, int x, int y, int width, int height) {
  if (header_ == nullptr) return 0;
  if (palette_ != nullptr) ::SelectPalette(dc, palette_, TRUE);
  ::SetStretchBltMode(dc, COLORONCOLOR);
  const SIZE size = DibSize();
  ::StretchDIBits(dc, x, y, width, height, 0, 0, size.cx, size.cy, pixels_,
                  reinterpret_cast<const BITMAPINFO*>(header_), DIB_RGB_COLORS, SRCCOPY);
  return 1;
}

SIZE CDib::DibSize() const {
  if (header_ == nullptr) return SIZE{0, 0};
  // A negative height marks a bitmap stored from the top row down; -200 is reported as 200.
  return SIZE{header_->biWidth, header_->biHeight < 0 ? -header_->biHeight : header_->biHeight};
}

namespace {

struct FaceSearch {
  std::string_view face;
  bool found = false;
};

int CALLBACK OnFontFamily(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM data) {
  auto* search = reinterpret_cast<FaceSearch*>(data);
  // A part of the name is enough: "Arial" is also found in "Arial Black". Returning 0 ends the
  // enumeration at the first hit.
  if (std::string_view(font->lfFaceName).find(search->face) != std::string_view::npos) {
    search->found = true;
    return 0;
  }
  return 1;
}

}  // namespace

bool GdiFontSystem::HasFont(std::uint8_t characterSet, std::string_view face) {
  // The face name stays empty so that the fonts of all names are listed for this character set;
  // the comparison is left to OnFontFamily.
  LOGFONTA wanted{};
  wanted.lfCharSet = characterSet;
  FaceSearch search{face};
  const HDC dc = ::GetDC(nullptr);
  ::EnumFontFamiliesExA(dc, &wanted, OnFontFamily, reinterpret_cast<LPARAM>(&search), 0);
  ::ReleaseDC(nullptr, dc);
  return search.found;
}

std::string GdiFontSystem::SelectedFace(std::uint8_t characterSet, std::string_view face) {
  // Creating a font succeeds even for a face that is not installed. Only after selecting it does
  // GetTextFaceA tell which face the system really took.
  const HFONT font = MakeFont(shell::kBodyFont.height, shell::kBodyFont.weight, characterSet, std::string(face));
  const HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  char name[LF_FACESIZE] = {};
  ::GetTextFaceA(dc, LF_FACESIZE, name);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  ::DeleteObject(font);
  return name;
}

}  // namespace win32gui
