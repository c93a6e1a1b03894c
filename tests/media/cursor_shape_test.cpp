#include "media/cursor_shape.h"

#include <gtest/gtest.h>

#include <vector>

namespace cvx::media {
namespace {

constexpr std::uint32_t B = 0xFF000000, W = 0xFFFFFFFF, T = 0x00000000;

// Monochrome rows: one byte per row (8 pixels), AND mask rows then XOR mask rows.
std::vector<std::uint8_t> mono(std::vector<std::uint8_t> and_rows, std::vector<std::uint8_t> xor_rows) {
  and_rows.insert(and_rows.end(), xor_rows.begin(), xor_rows.end());
  return and_rows;
}

std::vector<std::uint8_t> bgra(std::initializer_list<std::uint32_t> pixels) {
  std::vector<std::uint8_t> out;
  for (auto p : pixels) {
    out.push_back(p & 0xFF);
    out.push_back((p >> 8) & 0xFF);
    out.push_back((p >> 16) & 0xFF);
    out.push_back(p >> 24);
  }
  return out;
}

TEST(ConvertPointerShape, MonochromeMasksGiveBlackWhiteTransparentAndOutlinedInversion) {
  // Pixel k: AND bit, XOR bit = (0,0) black, (0,1) white, (1,0) transparent, (1,1) inverted.
  // Row 0: k0 (0,0), k1 (0,1), k2 (1,0), k3 (1,1), k4..7 (1,0).
  // Row 1: all (1,0) transparent.
  const auto bytes = mono({0b0011'1111, 0xFF}, {0b0101'0000, 0x00});
  const auto shape = convert_pointer_shape(kPointerMonochrome, 8, 4, 1, bytes, 3, 4);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 8u);
  EXPECT_EQ(shape->height, 2u);
  EXPECT_EQ(shape->hotspot_x, 3);
  EXPECT_EQ(shape->hotspot_y, 4);
  const std::vector<std::uint32_t> expected = {
      B, W, B, W, B, T, T, T,  // the inverted pixel at k3 is white; its transparent neighbours k2, k4 black
      T, T, T, B, T, T, T, T,  // the transparent pixel below it is black too
  };
  EXPECT_EQ(shape->pixels, expected);
}

TEST(ConvertPointerShape, MonochromeOf32x64GivesA32x32Image) {
  std::vector<std::uint8_t> bytes(4 * 64, 0xFF);
  std::fill(bytes.begin() + 4 * 32, bytes.end(), 0);  // AND 1, XOR 0: transparent
  const auto shape = convert_pointer_shape(kPointerMonochrome, 32, 64, 4, bytes, 0, 0);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 32u);
  EXPECT_EQ(shape->height, 32u);
  EXPECT_EQ(shape->pixels, std::vector<std::uint32_t>(32 * 32, T));
}

TEST(ConvertPointerShape, InvertedLineOnTransparentBackgroundGetsOutlineOnEachSide) {
  // 3 rows of 8: the middle column k3 inverted on every row, everything else transparent.
  const auto bytes = mono({0xFF, 0xFF, 0xFF}, {0b0001'0000, 0b0001'0000, 0b0001'0000});
  const auto shape = convert_pointer_shape(kPointerMonochrome, 8, 6, 1, bytes, 0, 0);
  ASSERT_TRUE(shape);
  for (std::uint32_t row = 0; row < 3; ++row) {
    const std::vector<std::uint32_t> line(shape->pixels.begin() + row * 8,
                                          shape->pixels.begin() + row * 8 + 8);
    EXPECT_EQ(line, (std::vector<std::uint32_t>{T, T, B, W, B, T, T, T})) << "row " << row;
  }
}

TEST(ConvertPointerShape, ColourAndMaskedColourPixels) {
  struct Case {
    std::uint32_t type;
    std::uint32_t in;
    std::uint32_t out;
  };
  const Case cases[] = {
      {kPointerColor, 0x80102030, 0x80102030},  // unchanged, alpha kept
      {kPointerColor, 0x00000000, 0x00000000},
      {kPointerColor, 0x00030201, 0xFFFFFFFF},        // equals the inversion marker: white
      {kPointerMaskedColor, 0x00102030, 0xFF102030},  // mask 0: opaque in its own colour
      {kPointerMaskedColor, 0xFF000000, 0x00000000},  // mask FF, colour 0: transparent
      {kPointerMaskedColor, 0xFF102030, 0xFFFFFFFF},  // mask FF, any colour: inverted, drawn white
  };
  for (const auto& c : cases) {
    const auto bytes = bgra({c.in});
    const auto shape = convert_pointer_shape(c.type, 1, 1, 4, bytes, 0, 0);
    ASSERT_TRUE(shape) << c.type;
    EXPECT_EQ(shape->pixels, std::vector<std::uint32_t>{c.out}) << std::hex << c.type << " " << c.in;
  }
}

TEST(ConvertPointerShape, MaskedInversionOutlinesItsTransparentNeighbours) {
  // 3x1: transparent, inverted, colour-opaque.
  const auto bytes = bgra({0xFF000000, 0xFF808080, 0x00112233});
  const auto shape = convert_pointer_shape(kPointerMaskedColor, 3, 1, 12, bytes, 0, 0);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->pixels, (std::vector<std::uint32_t>{B, W, 0xFF112233}));
}

TEST(ConvertPointerShape, RejectsUnknownTypesShortBuffersAndNarrowPitches) {
  const std::vector<std::uint8_t> eight(8, 0);
  struct Case {
    const char* what;
    std::uint32_t type, width, height, pitch;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"type 3", 3, 1, 1, 4, 8},
      {"type 0", 0, 1, 1, 4, 8},
      {"mono too few bytes", kPointerMonochrome, 8, 10, 1, 8},  // needs 10
      {"mono pitch below width/8", kPointerMonochrome, 9, 2, 1, 8},
      {"colour pitch below width*4", kPointerColor, 2, 1, 7, 8},
      {"colour too few bytes", kPointerColor, 1, 3, 4, 8},
      {"masked too few bytes", kPointerMaskedColor, 2, 1, 8, 7},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes, 0);
    EXPECT_FALSE(convert_pointer_shape(c.type, c.width, c.height, c.pitch, bytes, 0, 0)) << c.what;
  }
  // Exactly enough bytes, with a pitch wider than the row.
  EXPECT_TRUE(convert_pointer_shape(kPointerColor, 1, 2, 4, eight, 0, 0));
  EXPECT_TRUE(convert_pointer_shape(kPointerMonochrome, 9, 4, 2, eight, 0, 0));
}

}  // namespace
}  // namespace cvx::media
