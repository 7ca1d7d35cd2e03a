/*
 * Reads bitmaps held in memory as a 40-byte header, a colour table and pixel rows, and draws them
 * on a wx device context. AttachMemory drops the earlier bitmap, checks the header size and
 * derives the table length and pixel address that drawing relies on. DrawDib decodes the pixels
 * into a wxBitmap when first needed and keeps it until Empty, which also releases the memory
 * according to its ownership. Error texts go to the installed handler or, without one, to a
 * message box.
 */
#include "shell/gui/dib.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#include "shell/language.h"

namespace gui {

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kUncompressed = 0;

// The information header's fields; resource data need not be aligned, so every field is copied out.
template <typename T>
T Field(const std::uint8_t* header, std::size_t offset) {
  T value;
  std::memcpy(&value, header + offset, sizeof value);
  return value;
}
std::uint32_t HeaderSize(const std::uint8_t* h) { return Field<std::uint32_t>(h, 0); }
std::int32_t Width(const std::uint8_t* h) { return Field<std::int32_t>(h, 4); }
std::int32_t Height(const std::uint8_t* h) { return Field<std::int32_t>(h, 8); }
std::uint16_t BitCount(const std::uint8_t* h) { return Field<std::uint16_t>(h, 14); }
std::uint32_t Compression(const std::uint8_t* h) { return Field<std::uint32_t>(h, 16); }
std::uint32_t SizeImage(const std::uint8_t* h) { return Field<std::uint32_t>(h, 20); }
std::uint32_t ColoursUsed(const std::uint8_t* h) { return Field<std::uint32_t>(h, 32); }

std::uint32_t RowBytes(std::uint32_t bits, std::uint32_t width) {
  // Rows are padded to 32-bit units: 3 pixels of 24 bits make 72 bits, (72 + 31) / 32 = 3 units,
  // so 12 bytes. The 64-bit product keeps a large width from overflowing before the division.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bits) * width + 31) / 32 * 4);
}

std::uint32_t AbsHeight(std::int32_t height) {
  // Widening comes before negating because the smallest 32-bit integer has no positive counterpart
  // in 32 bits.
  return height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)) : static_cast<std::uint32_t>(height);
}

std::function<void(const std::string&)>& MessageHandler() {
  // A function-local static is built on first use, so static initialisation order does not matter.
  static std::function<void(const std::string&)> handler;
  return handler;
}

void ShowMessage(const std::string& text) {
  if (MessageHandler()) {
    MessageHandler()(text);
    return;
  }
  const wxString title = wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : wxString();
  wxMessageBox(wxString::FromUTF8(text), title, wxOK);
}

}  // namespace

const void* BitmapResource(int id) {
  const auto resource = shell::FindResource("BITMAP", id);
  // A resource too short to hold the header is treated like a missing one.
  if (!resource || resource->size() < kInfoHeaderSize) return nullptr;
  return resource->data();
}

void SetDibMessageHandler(std::function<void(const std::string&)> handler) {
  MessageHandler() = std::move(handler);
}

CDib::CDib() = default;

CDib::~CDib() { Empty(true); }

// With freeData false the memory stays with its holder, while the fields and everything derived
// from the bitmap are still reset.
void CDib::Empty(bool freeData) {
  palette_.reset();
  converted_.reset();
  if (freeData) {
    // Own memory must come from new[]; a GlobalBlock is released through its separate block
    // pointer, which must suit std::free.
    if (ownership_ == Ownership::Own) delete[] header_;
    if (ownership_ == Ownership::GlobalBlock) std::free(globalBlock_);
  }
  header_ = nullptr;
  ownership_ = Ownership::None;
  globalBlock_ = nullptr;
  colourTableEntries_ = 0;
  imageSize_ = 0;
  pixels_ = nullptr;
}

int CDib::AttachMemory(const void* header, Ownership ownership, void* globalBlock) {
  // This must precede the assignments, since it frees by the old ownership; the new header must
  // therefore not lie in memory this object still owns.
  Empty(true);
  header_ = static_cast<const std::uint8_t*>(header);
  ownership_ = ownership;
  globalBlock_ = globalBlock;

  // The colour table is read right after 40 bytes, so other header sizes are refused.
  if (header_ == nullptr || HeaderSize(header_) != kInfoHeaderSize) {
    ShowMessage("Fehler in AttachMemory");
    // The data is of no use: hand it back by its ownership and stay empty, so nothing is drawn.
    Empty(true);
    return 0;
  }

  const std::uint32_t bits = BitCount(header_);
  imageSize_ = SizeImage(header_);
  // A header may leave the size at zero, and it is then computed: 10 x 5 pixels at 8 bits take 12
  // bytes a row, 60 in all. A negative width counts as zero.
  if (imageSize_ == 0) {
    const auto width = static_cast<std::uint32_t>(Width(header_) < 0 ? 0 : Width(header_));
    imageSize_ = RowBytes(bits, width) * AbsHeight(Height(header_));
  }

  colourTableEntries_ = ColoursUsed(header_);
  // Zero stands for a full table, two to the power of the bit depth.
  if (colourTableEntries_ == 0) {
    switch (bits) {
      case 1: colourTableEntries_ = 2; break;
      case 4: colourTableEntries_ = 16; break;
      case 8: colourTableEntries_ = 256; break;
      default: colourTableEntries_ = 0; break;  // 16, 24 and 32 bits carry their colours
    }
  }

  // Table entries take 4 bytes, so with 256 colours the pixels start at 40 + 1024 = 1064.
  pixels_ = header_ + kInfoHeaderSize + 4 * static_cast<std::size_t>(colourTableEntries_);
  MakePalette();
  return 1;
}

int CDib::MakePalette() {
  // Zero is a normal result for bitmaps without a colour table, and AttachMemory ignores it.
  if (header_ == nullptr || colourTableEntries_ == 0) return 0;
  palette_.reset();
  const std::size_t count = colourTableEntries_;
  std::unique_ptr<unsigned char[]> red(new unsigned char[count]);
  std::unique_ptr<unsigned char[]> green(new unsigned char[count]);
  std::unique_ptr<unsigned char[]> blue(new unsigned char[count]);
  const std::uint8_t* table = header_ + kInfoHeaderSize;
  for (std::size_t i = 0; i < count; ++i) {  // entries are blue, green, red, reserved
    blue[i] = table[4 * i];
    green[i] = table[4 * i + 1];
    red[i] = table[4 * i + 2];
  }
  palette_ = std::make_unique<wxPalette>(static_cast<int>(count), red.get(), green.get(), blue.get());
  return 1;
}

int CDib::PaletteEntries() const { return palette_ ? palette_->GetColoursCount() : 0; }

int CDib::RealizeDibPalette(wxDC& dc, bool background) {
  // The window system maps colours itself: selecting the palette is all there is to realizing it,
  // in the foreground as in the background.
  static_cast<void>(background);
  if (!palette_) return 0;
  dc.SetPalette(*palette_);
  return palette_->GetColoursCount();
}

wxSize CDib::DibSize() const {
  if (header_ == nullptr) return wxSize(0, 0);
  // The sign of the height only tells the row order, so the size uses its magnitude.
  return wxSize(Width(header_), static_cast<int>(AbsHeight(Height(header_))));
}

int CDib::DrawDib(wxDC& dc, int x, int y, int width, int height) {
  if (header_ == nullptr) return 0;
  if (palette_) dc.SetPalette(*palette_);

  if (!converted_) {
    const std::int32_t w = Width(header_);
    const std::uint32_t rows = AbsHeight(Height(header_));
    const std::uint32_t bits = BitCount(header_);
    const std::uint32_t compression = Compression(header_);
    const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // The result is still 1, which keeps 0 for the case that no bitmap is attached.
    if (w <= 0 || rows == 0 || compression != kUncompressed || !known) return 1;  // nothing to show

    const auto cols = static_cast<std::uint32_t>(w);
    const std::uint32_t stride = RowBytes(bits, cols);
    // A positive height means the last row is stored first: with 3 rows, output row 0 comes from
    // stored row 2.
    const bool bottomUp = Height(header_) > 0;
    const std::uint8_t* table = header_ + kInfoHeaderSize;
    // The image is left uncleared because the loops write every pixel.
    wxImage image(w, static_cast<int>(rows), false);
    unsigned char* out = image.GetData();
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = pixels_ + static_cast<std::size_t>(bottomUp ? rows - 1 - r : r) * stride;
      for (std::uint32_t c = 0; c < cols; ++c, out += 3) {
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
        if (bits <= 8) {
          const std::uint32_t bitOffset = c * bits;
          // Pixels fill a byte from its high bits down: at 4 bits, pixel 3 has bit offset 12, so
          // it sits in byte 1 with shift 0, the low half.
          const std::uint32_t shift = 8 - bits - bitOffset % 8;
          const std::uint32_t index = (row[bitOffset / 8] >> shift) & ((1u << bits) - 1);
          if (index < colourTableEntries_) {  // an index past the table shows black
            blue = table[4 * index];
            green = table[4 * index + 1];
            red = table[4 * index + 2];
          }
        } else if (bits == 16) {  // 5-5-5
          const auto value = static_cast<std::uint32_t>(row[2 * c] | (row[2 * c + 1] << 8));
          // Scales 0 to 31 onto 0 to 255, so 31 becomes 255 and 16 becomes 131.
          red = static_cast<std::uint8_t>(((value >> 10) & 0x1f) * 255 / 31);
          green = static_cast<std::uint8_t>(((value >> 5) & 0x1f) * 255 / 31);
          blue = static_cast<std::uint8_t>((value & 0x1f) * 255 / 31);
        } else {  // 24 and 32 bits: blue, green, red (, unused)
          const std::uint8_t* p = row + static_cast<std::size_t>(c) * (bits / 8);
          blue = p[0];
          green = p[1];
          red = p[2];
        }
        out[0] = red;
        out[1] = green;
        out[2] = blue;
      }
    }
    converted_ = std::make_unique<wxBitmap>(image);
  }

  // An empty target draws nothing, but the decoded bitmap is kept for the next call.
  if (width <= 0 || height <= 0) return 1;
  if (width == converted_->GetWidth() && height == converted_->GetHeight()) {
    dc.DrawBitmap(*converted_, x, y, false);
  } else {
    // Stretching keeps whole source pixels (lines are dropped or repeated, never blended).
    const wxImage scaled = converted_->ConvertToImage().Scale(width, height, wxIMAGE_QUALITY_NEAREST);
    dc.DrawBitmap(wxBitmap(scaled), x, y, false);
  }
  return 1;
}

}  // namespace gui
