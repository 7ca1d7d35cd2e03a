// `CDib`: the holder of one device-independent bitmap lying in memory (a bitmap resource of the
// program): header check, colour table, logical palette, and drawing into a device context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/palette.h>

namespace gui {

// The bitmap data of the program's bitmap resource `id` (the information header, colour table and
// pixels, as a bitmap resource holds them); nullptr when the program has none.
const void* BitmapResource(int id);

// Where the holder's message box goes ("Fehler in AttachMemory"); by default a modal message box.
// Tests install their own.
void SetDibMessageHandler(std::function<void(const std::string&)> handler);

class CDib {
 public:
  enum class Ownership { None, Own, GlobalBlock };

  CDib();
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // Empties the holder, then takes the bitmap in place. 1, or 0 after the message box when the
  // header's size field is not 40. With Ownership::Own the holder frees `header` (allocated with
  // new std::uint8_t[]) when it is emptied.
  int AttachMemory(const void* header, Ownership ownership = Ownership::None, void* globalBlock = nullptr);
  // The logical palette from the colour table: 1 when made, 0 without a colour table.
  int MakePalette();
  // Selects the palette into the device context and realizes it: the entries mapped, 0 without one.
  int RealizeDibPalette(wxDC& dc, bool background);
  // Draws the whole bitmap stretched into the rectangle: 0 when empty, else 1.
  int DrawDib(wxDC& dc, int x, int y, int width, int height);
  // Width and height from the header; (0, 0) when empty.
  wxSize DibSize() const;

  // What the holder worked out from the header (for tests and drawing).
  bool Empty() const { return header_ == nullptr; }
  std::uint32_t ColourTableEntries() const { return colourTableEntries_; }
  std::uint32_t ImageSize() const { return imageSize_; }
  const std::uint8_t* Pixels() const { return pixels_; }
  bool HasPalette() const { return palette_ != nullptr; }
  int PaletteEntries() const;

 private:
  void Empty(bool freeData);

  const std::uint8_t* header_ = nullptr;
  Ownership ownership_ = Ownership::None;
  void* globalBlock_ = nullptr;
  std::uint32_t colourTableEntries_ = 0;
  std::uint32_t imageSize_ = 0;
  const std::uint8_t* pixels_ = nullptr;
  std::unique_ptr<wxPalette> palette_;
  std::unique_ptr<wxBitmap> converted_;  // the pixels as the window system draws them, made once
};

}  // namespace gui
