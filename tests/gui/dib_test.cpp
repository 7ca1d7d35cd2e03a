// The bitmap holder: header checks, colour tables and palettes, ownership, drawing every pixel format
// into a memory device context, and the program's pictures.
#include "shell/gui/dib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "shell/language.h"
#include "tests/support/program_pictures.h"

namespace {

using gui::CDib;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "RGB(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
  std::memcpy(v.data() + at, &value, 4);
}
void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t value) {
  std::memcpy(v.data() + at, &value, 2);
}

// A bitmap as a bitmap resource holds it: 40-byte information header, colour table, pixels.
struct DibLayout {
  std::int32_t width = 4;
  std::int32_t height = 3;  // negative: rows top-down
  std::uint16_t bits = 8;
  std::uint32_t coloursUsed = 0;
  std::uint32_t tableEntries = 0;  // entries actually written
  std::uint32_t sizeImage = 0;
  std::uint32_t headerSize = 40;
};

std::uint32_t Stride(std::uint32_t bits, std::uint32_t width) { return (bits * width + 31) / 32 * 4; }

std::vector<std::uint8_t> MakeDib(const DibLayout& s) {
  const std::uint32_t rows = static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height);
  std::vector<std::uint8_t> v(40 + 4 * s.tableEntries + Stride(s.bits, static_cast<std::uint32_t>(s.width)) * rows);
  Put32(v, 0, s.headerSize);
  Put32(v, 4, static_cast<std::uint32_t>(s.width));
  Put32(v, 8, static_cast<std::uint32_t>(s.height));
  Put16(v, 12, 1);
  Put16(v, 14, s.bits);
  Put32(v, 20, s.sizeImage);
  Put32(v, 32, s.coloursUsed);
  for (std::uint32_t i = 0; i < s.tableEntries; ++i) {  // blue, green, red, 0
    v[40 + 4 * i] = static_cast<std::uint8_t>(i * 3);
    v[40 + 4 * i + 1] = static_cast<std::uint8_t>(i * 5);
    v[40 + 4 * i + 2] = static_cast<std::uint8_t>(i * 7);
  }
  return v;
}

// A picture given as rows from the top, encoded in one pixel format. Palette formats get a colour
// table of the picture's colours (in order of first use).
std::vector<std::uint8_t> EncodePicture(const std::vector<std::vector<Rgb>>& picture, std::uint16_t bits,
                                        bool bottomUp) {
  const auto rows = static_cast<std::uint32_t>(picture.size());
  const auto cols = static_cast<std::uint32_t>(picture[0].size());
  std::vector<Rgb> table;
  std::map<std::uint32_t, std::uint32_t> index;
  if (bits <= 8) {
    for (const auto& row : picture) {
      for (const Rgb& c : row) {
        const std::uint32_t key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        if (index.emplace(key, static_cast<std::uint32_t>(table.size())).second) table.push_back(c);
      }
    }
  }
  DibLayout layout;
  layout.width = static_cast<std::int32_t>(cols);
  layout.height = bottomUp ? static_cast<std::int32_t>(rows) : -static_cast<std::int32_t>(rows);
  layout.bits = bits;
  layout.coloursUsed = static_cast<std::uint32_t>(table.size());
  layout.tableEntries = layout.coloursUsed;
  std::vector<std::uint8_t> v = MakeDib(layout);
  for (std::size_t i = 0; i < table.size(); ++i) {
    v[40 + 4 * i] = table[i].b;
    v[40 + 4 * i + 1] = table[i].g;
    v[40 + 4 * i + 2] = table[i].r;
  }
  const std::size_t pixels = 40 + 4 * table.size();
  const std::uint32_t stride = Stride(bits, cols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* line = v.data() + pixels + (bottomUp ? rows - 1 - r : r) * stride;
    for (std::uint32_t c = 0; c < cols; ++c) {
      const Rgb& px = picture[r][c];
      if (bits <= 8) {
        const std::uint32_t i = index[(std::uint32_t{px.r} << 16) | (std::uint32_t{px.g} << 8) | px.b];
        const std::uint32_t bit = c * bits;
        line[bit / 8] = static_cast<std::uint8_t>(line[bit / 8] | (i << (8 - bits - bit % 8)));
      } else {
        std::uint8_t* p = line + c * (bits / 8u);
        p[0] = px.b;
        p[1] = px.g;
        p[2] = px.r;
        if (bits == 32) p[3] = 0x80;  // ignored when drawing
      }
    }
  }
  return v;
}

// Records the holder's message boxes for one test.
class DibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::SetDibMessageHandler([this](const std::string& text) { messages.push_back(text); });
  }
  void TearDown() override { gui::SetDibMessageHandler(nullptr); }

  std::vector<std::string> messages;
};

// A memory device context over a canvas filled with one colour; Pixel reads the result.
class Canvas {
 public:
  Canvas(int width, int height, const wxColour& fill = wxColour(10, 200, 30)) : bitmap_(width, height, 24) {
    dc_.SelectObject(bitmap_);
    dc_.SetBackground(wxBrush(fill));
    dc_.Clear();
  }
  wxDC& Dc() { return dc_; }
  const wxImage& Image() {
    if (!image_.IsOk()) {
      dc_.SelectObject(wxNullBitmap);
      image_ = bitmap_.ConvertToImage();
    }
    return image_;
  }
  Rgb Pixel(int x, int y) {
    const wxImage& image = Image();
    return Rgb{image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
  }

 private:
  wxBitmap bitmap_;
  wxMemoryDC dc_;
  wxImage image_;
};

TEST_F(DibTest, ColourTableAndPaletteFollowBitCountAndUsedColours) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t coloursUsed;
    std::uint32_t entries;
  };
  for (const Case& c : {Case{24, 0, 0}, Case{32, 0, 0}, Case{16, 0, 0}, Case{8, 0, 256}, Case{8, 20, 20},
                        Case{4, 0, 16}, Case{1, 0, 2}, Case{24, 3, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, used colours " << c.coloursUsed);
    DibLayout layout{.width = 5, .height = 2, .bits = c.bits, .coloursUsed = c.coloursUsed, .tableEntries = c.entries};
    const std::vector<std::uint8_t> dib = MakeDib(layout);
    CDib holder;
    ASSERT_EQ(holder.AttachMemory(dib.data()), 1);
    EXPECT_EQ(holder.ColourTableEntries(), c.entries);
    EXPECT_EQ(holder.Pixels(), dib.data() + 40 + 4 * c.entries);
    EXPECT_EQ(holder.HasPalette(), c.entries != 0);
    EXPECT_EQ(holder.PaletteEntries(), static_cast<int>(c.entries));
    EXPECT_EQ(holder.DibSize(), wxSize(5, 2));

    Canvas canvas(8, 8);
    EXPECT_EQ(holder.RealizeDibPalette(canvas.Dc(), false), static_cast<int>(c.entries));
    EXPECT_EQ(holder.RealizeDibPalette(canvas.Dc(), true), static_cast<int>(c.entries));
    EXPECT_EQ(holder.MakePalette(), c.entries != 0 ? 1 : 0);
  }
  EXPECT_THAT(messages, ::testing::IsEmpty());
}

TEST_F(DibTest, ImageSizeIsTheFieldOrPaddedRowsTimesHeight) {
  struct Case {
    std::int32_t width, height;
    std::uint16_t bits;
    std::uint32_t sizeImage, expected;
  };
  for (const Case& c : {Case{3, 5, 24, 0, 12 * 5},  // 9 bytes a row, padded to 12
                        Case{4, 5, 24, 0, 12 * 5},  // 12 bytes, no padding
                        Case{5, 2, 8, 0, 8 * 2}, Case{33, 3, 1, 0, 8 * 3}, Case{3, 7, 4, 0, 4 * 7},
                        Case{3, 2, 32, 0, 12 * 2}, Case{3, -4, 24, 0, 12 * 4},  // rows top-down
                        Case{3, 5, 24, 1234, 1234}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " x " << c.bits);
    const std::vector<std::uint8_t> dib = MakeDib({.width = c.width, .height = c.height, .bits = c.bits,
                                                   .tableEntries = c.bits <= 8 ? 1u << c.bits : 0u,
                                                   .sizeImage = c.sizeImage});
    CDib holder;
    ASSERT_EQ(holder.AttachMemory(dib.data()), 1);
    EXPECT_EQ(holder.ImageSize(), c.expected);
  }
}

TEST_F(DibTest, WrongHeaderSizeShowsTheMessageAndDrawsNothing) {
  const std::vector<std::uint8_t> good = EncodePicture({{{1, 2, 3}, {4, 5, 6}}}, 8, true);
  std::vector<std::uint8_t> core = MakeDib({.width = 2, .height = 1, .bits = 8, .tableEntries = 256});
  Put32(core, 0, 12);

  CDib holder;
  ASSERT_EQ(holder.AttachMemory(good.data()), 1);
  EXPECT_EQ(holder.AttachMemory(core.data()), 0);
  EXPECT_THAT(messages, ::testing::ElementsAre("Fehler in AttachMemory"));
  // The earlier picture is gone too: the holder is empty.
  EXPECT_TRUE(holder.Empty());
  EXPECT_FALSE(holder.HasPalette());
  EXPECT_EQ(holder.Pixels(), nullptr);
  EXPECT_EQ(holder.DibSize(), wxSize(0, 0));

  Canvas canvas(6, 6);
  EXPECT_EQ(holder.RealizeDibPalette(canvas.Dc(), false), 0);
  EXPECT_EQ(holder.DrawDib(canvas.Dc(), 0, 0, 6, 6), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) ASSERT_EQ(canvas.Pixel(x, y), (Rgb{10, 200, 30})) << x << ", " << y;
  }
  EXPECT_EQ(holder.AttachMemory(nullptr), 0);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(DibTest, EmptyHolder) {
  CDib holder;
  Canvas canvas(2, 2);
  EXPECT_TRUE(holder.Empty());
  EXPECT_EQ(holder.DibSize(), wxSize(0, 0));
  EXPECT_EQ(holder.MakePalette(), 0);
  EXPECT_EQ(holder.RealizeDibPalette(canvas.Dc(), true), 0);
  EXPECT_EQ(holder.DrawDib(canvas.Dc(), 0, 0, 2, 2), 0);
}

// The sanitizer build catches a wrong free (resource and stack data) and a leak (owned data).
TEST_F(DibTest, OwnershipDecidesWhatIsFreed) {
  const std::vector<std::uint8_t> pattern = EncodePicture({{{9, 8, 7}, {6, 5, 4}}, {{3, 2, 1}, {0, 0, 0}}}, 8, true);
  {
    CDib holder;  // resource data: the holder frees nothing but its palette
    ASSERT_EQ(holder.AttachMemory(pattern.data(), CDib::Ownership::None), 1);
    ASSERT_TRUE(holder.HasPalette());
  }
  {
    CDib holder;
    ASSERT_EQ(holder.AttachMemory(gui::BitmapResource(179)), 1);
  }
  CDib again;
  ASSERT_EQ(again.AttachMemory(gui::BitmapResource(179)), 1);
  EXPECT_EQ(again.DibSize(), wxSize(90, 30));

  // Owned data is freed when replaced and when the holder goes.
  CDib owner;
  for (int round = 0; round < 2; ++round) {
    auto* copy = new std::uint8_t[pattern.size()];
    std::memcpy(copy, pattern.data(), pattern.size());
    ASSERT_EQ(owner.AttachMemory(copy, CDib::Ownership::Own), 1);
  }
  void* block = std::malloc(pattern.size());
  ASSERT_NE(block, nullptr);
  std::memcpy(block, pattern.data(), pattern.size());
  ASSERT_EQ(owner.AttachMemory(block, CDib::Ownership::GlobalBlock, block), 1);
  Canvas canvas(2, 2);
  EXPECT_EQ(owner.DrawDib(canvas.Dc(), 0, 0, 2, 2), 1);
  EXPECT_EQ(canvas.Pixel(0, 0), (Rgb{9, 8, 7}));

  // A failed attach of owned data frees it as well.
  auto* bad = new std::uint8_t[64]();
  bad[0] = 12;
  EXPECT_EQ(owner.AttachMemory(bad, CDib::Ownership::Own), 0);
  EXPECT_EQ(messages.size(), 1u);
}

// Every format drawn at its own size shows the picture's pixels where they belong.
TEST_F(DibTest, DrawsEveryPixelFormatAtItsPlace) {
  // 5 x 3, rows from the top; at most two colours per row pair for the 1-bit case below.
  const Rgb a{200, 30, 40}, b{20, 60, 220}, c{250, 250, 10}, d{0, 0, 0}, e{67, 85, 99}, f{218, 224, 224};
  const std::vector<std::vector<Rgb>> picture = {{a, b, c, d, e}, {f, a, a, b, b}, {e, d, c, b, a}};
  const std::vector<std::vector<Rgb>> twoColours = {{a, b, b, a, a}, {b, b, a, b, a}, {a, a, a, a, b}};

  struct Case {
    std::uint16_t bits;
    bool bottomUp;
    const std::vector<std::vector<Rgb>>* picture;
  };
  for (const Case& k : {Case{8, true, &picture}, Case{8, false, &picture}, Case{4, true, &picture},
                        Case{1, true, &twoColours}, Case{24, true, &picture}, Case{24, false, &picture},
                        Case{32, true, &picture}}) {
    SCOPED_TRACE(::testing::Message() << k.bits << " bits, " << (k.bottomUp ? "bottom-up" : "top-down"));
    const std::vector<std::uint8_t> dib = EncodePicture(*k.picture, k.bits, k.bottomUp);
    CDib holder;
    ASSERT_EQ(holder.AttachMemory(dib.data()), 1);
    ASSERT_EQ(holder.DibSize(), wxSize(5, 3));
    Canvas canvas(9, 7);
    EXPECT_EQ(holder.DrawDib(canvas.Dc(), 2, 3, 5, 3), 1);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 9; ++x) {
        const bool inside = x >= 2 && x < 7 && y >= 3 && y < 6;
        const Rgb expected = inside ? (*k.picture)[static_cast<std::size_t>(y - 3)][static_cast<std::size_t>(x - 2)]
                                    : Rgb{10, 200, 30};
        ASSERT_EQ(canvas.Pixel(x, y), expected) << "at " << x << ", " << y;
      }
    }
    // Drawn again from the converted copy: the same.
    Canvas second(9, 7);
    holder.DrawDib(second.Dc(), 2, 3, 5, 3);
    EXPECT_EQ(second.Pixel(2, 3), (*k.picture)[0][0]);
    EXPECT_EQ(second.Pixel(6, 5), (*k.picture)[2][4]);
  }
}

TEST_F(DibTest, StretchRepeatsWholePixels) {
  const Rgb a{200, 30, 40}, b{20, 60, 220}, c{250, 250, 10}, d{0, 0, 0};
  const std::vector<std::uint8_t> dib = EncodePicture({{a, b}, {c, d}}, 24, true);
  CDib holder;
  ASSERT_EQ(holder.AttachMemory(dib.data()), 1);
  Canvas canvas(6, 6);
  holder.DrawDib(canvas.Dc(), 1, 1, 4, 4);
  EXPECT_EQ(canvas.Pixel(1, 1), a);
  EXPECT_EQ(canvas.Pixel(2, 2), a);
  EXPECT_EQ(canvas.Pixel(3, 1), b);
  EXPECT_EQ(canvas.Pixel(4, 2), b);
  EXPECT_EQ(canvas.Pixel(1, 4), c);
  EXPECT_EQ(canvas.Pixel(4, 4), d);
  EXPECT_EQ(canvas.Pixel(5, 5), (Rgb{10, 200, 30}));
}

TEST_F(DibTest, ProgramPicturesHaveTheirSizesAndFormats) {
  for (const testsupport::ProgramPicture& c : testsupport::kProgramPictures) {
    SCOPED_TRACE(c.id);
    const auto resource = shell::FindResource("BITMAP", c.id);
    ASSERT_TRUE(resource.has_value());
    ASSERT_GE(resource->size(), 40u);
    const auto* header = static_cast<const std::uint8_t*>(gui::BitmapResource(c.id));
    ASSERT_EQ(header, resource->data());  // as on Windows: no file header

    std::uint16_t bits = 0;
    std::uint32_t compression = 1;
    std::memcpy(&bits, header + 14, 2);
    std::memcpy(&compression, header + 16, 4);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(compression, 0u);
    CDib holder;
    ASSERT_EQ(holder.AttachMemory(header), 1);
    EXPECT_EQ(holder.DibSize(), wxSize(c.width, c.height));
    EXPECT_EQ(holder.HasPalette(), c.bits == 8);
    // The resource holds exactly the information header, the colour table and the rows.
    EXPECT_EQ(resource->size(), 40 + 4 * holder.ColourTableEntries() + holder.ImageSize());
    EXPECT_EQ(holder.ImageSize(), Stride(c.bits, static_cast<std::uint32_t>(c.width)) * static_cast<std::uint32_t>(c.height));
  }
  EXPECT_EQ(gui::BitmapResource(171), nullptr);  // the cursor is no bitmap
  EXPECT_EQ(gui::BitmapResource(1), nullptr);
}

TEST(DibPictures, CursorIsA32BitBitmapWithTransparency) {
  const auto file = shell::FindResource("CURSOR", 171);
  ASSERT_TRUE(file.has_value());
  ASSERT_GE(file->size(), 54u);
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 0;
  std::uint32_t headerSize = 0;
  std::memcpy(&headerSize, file->data() + 14, 4);
  std::memcpy(&width, file->data() + 18, 4);
  std::memcpy(&height, file->data() + 22, 4);
  std::memcpy(&bits, file->data() + 28, 2);
  EXPECT_EQ(headerSize, 40u);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);  // bottom-up
  EXPECT_EQ(bits, 32);

  wxMemoryInputStream stream(file->data(), file->size());
  wxImage image;
  ASSERT_TRUE(image.LoadFile(stream, wxBITMAP_TYPE_BMP));
  ASSERT_EQ(image.GetSize(), wxSize(32, 32));
  ASSERT_TRUE(image.HasAlpha());
  EXPECT_EQ(image.GetAlpha(0, 0), 0);          // clear around the hand
  EXPECT_EQ(image.GetAlpha(31, 31), 0);
  EXPECT_EQ(image.GetAlpha(11, 6), 255);       // inside the pointing finger, near the hot spot
  EXPECT_EQ(image.GetRed(11, 6), 255);         // white
  EXPECT_EQ(image.GetAlpha(11, 0), 0);         // the fingertip starts just below the top row
  EXPECT_GT(image.GetAlpha(11, 2), 200);
}

// The pictures drawn as the view places them: the header picture continues the background without a
// seam, the background ends in the panel colour, the corner picture lies on the panel colour.
TEST_F(DibTest, PicturesFitTogether) {
  CDib background, corner, header, headerQ84;
  ASSERT_EQ(background.AttachMemory(gui::BitmapResource(178)), 1);
  ASSERT_EQ(corner.AttachMemory(gui::BitmapResource(179)), 1);
  ASSERT_EQ(header.AttachMemory(gui::BitmapResource(172)), 1);
  ASSERT_EQ(headerQ84.AttachMemory(gui::BitmapResource(173)), 1);

  const Rgb panel{218, 224, 224};
  for (CDib* picture : {&header, &headerQ84}) {
    Canvas canvas(440, 433, wxColour(panel.r, panel.g, panel.b));
    EXPECT_EQ(background.DrawDib(canvas.Dc(), 0, 0, 440, 284), 1);
    Canvas plain(440, 284);
    background.DrawDib(plain.Dc(), 0, 0, 440, 284);
    picture->RealizeDibPalette(canvas.Dc(), true);
    EXPECT_EQ(picture->DrawDib(canvas.Dc(), 150, 100, 290, 112), 1);
    corner.DrawDib(canvas.Dc(), 350, 399, 90, 30);
    canvas.Image().SaveFile(picture == &header ? "dib_pictures_172.png" : "dib_pictures_173.png",
                            wxBITMAP_TYPE_PNG);

    // The header's edges (left, right, top and bottom rows) are the background's pixels there.
    for (int y = 100; y < 212; y += 7) {
      ASSERT_EQ(canvas.Pixel(150, y), plain.Pixel(150, y)) << y;
      ASSERT_EQ(canvas.Pixel(439, y), plain.Pixel(439, y)) << y;
    }
    for (int x = 150; x < 440; x += 9) {
      ASSERT_EQ(canvas.Pixel(x, 100), plain.Pixel(x, 100)) << x;
      ASSERT_EQ(canvas.Pixel(x, 211), plain.Pixel(x, 211)) << x;
    }
    // Bottom-up rows: the top is lighter than the bottom row, which is the panel colour.
    EXPECT_EQ(canvas.Pixel(220, 283), panel);
    EXPECT_GT(canvas.Pixel(300, 0).r, panel.r);
    // The corner picture's border is the panel colour; its mark is darker.
    EXPECT_EQ(canvas.Pixel(350, 399), panel);
    EXPECT_EQ(canvas.Pixel(439, 428), panel);
    EXPECT_LT(canvas.Pixel(372, 414).r, 100);
    // The phone's body in the button colour.
    EXPECT_EQ(canvas.Pixel(150 + 45, 100 + 50), (Rgb{67, 85, 99}));
  }
}

}  // namespace
