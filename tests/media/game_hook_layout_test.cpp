// The hook host's neutral pieces: the offsets output, the parameter block, the object names, the
// per-bitness cache and the write-if-different rule of the hook's files.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "media/game_hook_files.h"
#include "media/game_hook_info.h"
#include "media/game_hook_offsets.h"
#include "platform/temp_dir.h"

namespace cvx::media {
namespace {

struct OffsetsCase {
  const char* name;
  std::string output;
  std::vector<std::pair<std::size_t, std::uint32_t>> slots;  // every other slot is 0
};

TEST(GraphicsOffsetsOutput, ParsesSectionsKeysAndValues) {
  const std::vector<OffsetsCase> cases = {
      {"hex in dxgi", "[dxgi]\npresent=0x1a2b\n", {{6, 6699}}},
      {"bad number ignored", "[dxgi]\npresent=12abc\n", {}},
      {"unknown section ignored", "[ddraw]\npresent=5\n[dxgi]\nresize=7", {{7, 7}}},
      {"every slot",
       "[d3d8]\npresent=1\n[d3d9]\npresent=2\npresent_ex=3\npresent_swap=4\nd3d9_clsoff=5\nis_d3d9ex_clsoff="
       "6\n"
       "[dxgi]\npresent=7\nresize=8\npresent1=9\nrelease=10\n",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {17, 10}}},
      {"CRLF and white space", "  [d3d9]  \r\n  present =  +42 \r\n", {{1, 42}}},
      {"hex digits of either case", "[dxgi]\npresent=0xABcd\n", {{6, 0xabcd}}},
      {"upper-case X is not hex", "[dxgi]\npresent=0X10\n", {}},
      {"too large", "[dxgi]\npresent=4294967296\nresize=4294967295\n", {{7, 4294967295u}}},
      {"signs", "[dxgi]\npresent=-1\nresize=+-1\npresent1=+0x10\n", {{8, 16}}},
      {"later line replaces", "[dxgi]\npresent=1\npresent=2\n", {{6, 2}}},
      {"section names are exact", "[DXGI]\npresent=1\n[ dxgi ]\nresize=2\n", {}},
      {"key before any section", "present=3\n[dxgi]\n", {}},
      {"first = splits", "[dxgi]\npresent==1\nrelease=0x5=\n", {}},
      {"invalid UTF-8 is harmless", "[dxgi]\xff\npresent=9\n[dxgi]\n\xfe=1\nresize=3\n", {{7, 3}}},
      {"empty brackets start an empty section", "[dxgi]\n[]\npresent=1\n", {}},
  };
  for (const auto& c : cases) {
    GraphicsOffsets expected;
    for (const auto& [slot, value] : c.slots) expected.slots[slot] = value;
    EXPECT_EQ(parse_graphics_offsets(c.output), expected) << c.name;
  }
}

TEST(GraphicsOffsetsOutput, DirectXIsFoundOnlyThroughD3d9OrDxgiPresent) {
  EXPECT_FALSE(offsets_found_directx(parse_graphics_offsets("[d3d8]\npresent=5\n[dxgi]\nresize=1\n")));
  EXPECT_TRUE(offsets_found_directx(parse_graphics_offsets("[d3d9]\npresent=5\n")));
  EXPECT_TRUE(offsets_found_directx(parse_graphics_offsets("[dxgi]\npresent=5\n")));
}

TEST(OffsetsCache, KeepsTheFirstValuePerBitness) {
  OffsetsCache cache;
  GraphicsOffsets a, b;
  a.slots[6] = 1;
  b.slots[6] = 2;
  EXPECT_FALSE(cache.get(true));
  EXPECT_EQ(cache.store(true, a), a);
  EXPECT_EQ(cache.store(true, b), a);
  EXPECT_EQ(cache.get(true), a);
  EXPECT_FALSE(cache.get(false));
  EXPECT_EQ(cache.store(false, b), b);
}

TEST(HookInfoBlock, ParametersLandAtTheirOffsetsAndNothingElseIsTouched) {
  struct Case {
    std::uint32_t fps;
    std::uint64_t interval;
  };
  for (const auto& c : {Case{0, 1'000'000'000}, Case{1, 1'000'000'000}, Case{30, 33'333'333},
                        Case{60, 16'666'666}, Case{144, 6'944'444}}) {
    EXPECT_EQ(hook_frame_interval_ns(c.fps), c.interval) << c.fps;
    GraphicsOffsets offsets;
    for (std::size_t i = 0; i < offsets.slots.size(); ++i)
      offsets.slots[i] = 0x01020300u + static_cast<std::uint32_t>(i);
    std::array<std::uint8_t, kHookInfoSize> block{};
    block.fill(0xee);
    write_hook_parameters(block, offsets, c.fps);

    std::array<std::uint8_t, kHookInfoSize> expected{};
    expected.fill(0xee);
    for (int i = 0; i < 8; ++i) expected[56 + i] = static_cast<std::uint8_t>(c.interval >> (8 * i));
    expected[64] = 0;
    expected[65] = 0;
    expected[66] = 0;
    expected[67] = 1;
    for (std::size_t s = 0; s < 19; ++s) {
      expected[68 + 4 * s] = static_cast<std::uint8_t>(s);
      expected[69 + 4 * s] = 3;
      expected[70 + 4 * s] = 2;
      expected[71 + 4 * s] = 1;
    }
    EXPECT_EQ(block, expected) << c.fps;
  }
}

TEST(HookInfoBlock, FieldsAreReadLittleEndianFromTheirOffsets) {
  std::array<std::uint8_t, kHookInfoSize> block{};
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 1);
  put(4, 8);
  put(8, 1);
  put(12, 0x04000007);
  put(16, 0xdeadbeef);  // not read
  put(20, 1920);
  put(24, 1080);
  put(40, 77);
  EXPECT_EQ(read_hook_info(block), (HookInfo{1, 8, 1, 0x04000007, 1920, 1080, 77}));
}

TEST(HookNames, CarryThePidOrTheWindowAndMapId) {
  EXPECT_EQ(hook_object_name(kHookKeepAlive, 1234), "CaptureHook_KeepAlive1234");
  EXPECT_EQ(hook_object_name(kHookInfoMapping, 7), "CaptureHook_HookInfo7");
  EXPECT_EQ(hook_texture_mapping_name(4294967295u, 12), "CaptureHook_Texture_4294967295_12");
  EXPECT_EQ(hook_folder("/home/u/.local/share"), "/home/u/.local/share/Corvalumetrix/obs-hook-32.2.2");
  EXPECT_EQ(kHookFiles[0].name, "graphics-hook64.dll");
  EXPECT_EQ(kHookFiles[5].name, "get-graphics-offsets32.exe");
}

TEST(HookTextureFormats, AreTheFormatTableOnes) {
  for (std::uint32_t f : {9u, 10u, 23u, 24u, 27u, 28u, 29u, 87u, 88u, 90u, 91u, 92u, 93u}) {
    EXPECT_TRUE(is_hook_texture_format(f)) << f;
  }
  for (std::uint32_t f : {0u, 2u, 26u, 86u, 89u, 94u, 103u}) EXPECT_FALSE(is_hook_texture_format(f)) << f;
}

TEST(HookFilesWrite, RewritesOnlyFilesThatDiffer) {
  test::TempDir dir;
  auto& files = platform::system_hook_files();
  const auto folder = hook_folder(dir.path());
  ASSERT_TRUE(files.create_private_folder(folder));
  std::array<std::string, 6> contents;
  HookFileSet set;
  for (std::size_t i = 0; i < 6; ++i) {
    contents[i] = std::string(1000 + i, static_cast<char>('a' + i));
    set.bytes[i] = contents[i];
  }
  ASSERT_TRUE(write_hook_files(files, folder, set));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(files.read(folder / kHookFiles[i].name), contents[i]);

  // One byte changed in one file, another file shortened, a third removed.
  auto changed = contents[1];
  changed[500] = 'z';
  ASSERT_TRUE(files.write(folder / kHookFiles[1].name, changed));
  ASSERT_TRUE(files.write(folder / kHookFiles[2].name, contents[2].substr(1)));
  std::filesystem::remove(folder / kHookFiles[3].name);
  // Every file left dated long ago: a file written again carries the time of that write.
  const auto long_ago = std::filesystem::last_write_time(folder) - std::chrono::hours(24 * 365);
  for (std::size_t i = 0; i < 6; ++i) {
    if (i != 3) std::filesystem::last_write_time(folder / kHookFiles[i].name, long_ago);
  }

  ASSERT_TRUE(write_hook_files(files, folder, set));
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(files.read(folder / kHookFiles[i].name), contents[i]) << i;
    const bool untouched = std::filesystem::last_write_time(folder / kHookFiles[i].name) == long_ago;
    EXPECT_EQ(untouched, i == 0 || i == 4 || i == 5) << kHookFiles[i].name;
  }
}

TEST(HookFilesWrite, AFailedWriteNamesTheFile) {
  test::TempDir dir;
  auto& files = platform::system_hook_files();
  const auto folder = dir.path() / "hook";
  ASSERT_TRUE(files.create_private_folder(folder));
  std::filesystem::create_directory(folder / "graphics-hook64.dll");  // a folder in the file's place
  HookFileSet set;
  set.bytes.fill("x");
  const auto written = write_hook_files(files, folder, set);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "não consegui gravar graphics-hook64.dll");
  EXPECT_EQ(written.error().causes.size(), 1u);
}

}  // namespace
}  // namespace cvx::media
