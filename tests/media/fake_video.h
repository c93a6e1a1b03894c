#pragma once

// Fakes of the video-side ports for what the system cannot produce on demand.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu.h"

namespace cvx::test {

using namespace cvx::platform;

struct FakeTexture final : ITexture {
  FakeTexture(Size s, PixelFormat f) : s(s), f(f) {}
  Size size() const override { return s; }
  PixelFormat format() const override { return f; }
  Size s;
  PixelFormat f;
};

struct FakeConverter final : INv12Converter {
  FakeConverter() {
    for (int i = 0; i < 8; ++i)
      outputs.push_back(std::make_shared<FakeTexture>(Size{2, 2}, PixelFormat::NV12));
  }
  ITexture& input_texture() override { return input; }
  TextureRef output(std::size_t index) override { return outputs.at(index); }
  std::expected<void, PlatformError> blt(std::size_t index) override {
    blts.push_back(index);
    if (blt_error) return std::unexpected(*blt_error);
    return {};
  }
  FakeTexture input{{2, 2}, PixelFormat::B8G8R8A8_UNORM};
  std::vector<TextureRef> outputs;
  std::vector<std::size_t> blts;
  std::optional<PlatformError> blt_error;
};

struct FakeDevice final : IDevice {
  Luid luid() const override { return device_luid; }
  std::expected<TextureRef, PlatformError> create_texture(Size size, PixelFormat format) override {
    return std::make_shared<FakeTexture>(size, format);
  }
  void copy_to(const ITexture&, ITexture&, std::uint32_t, std::uint32_t) override {}
  std::expected<MappedImage, PlatformError> map_for_read(const ITexture&) override {
    return std::unexpected(PlatformError{1, "no"});
  }
  std::expected<std::unique_ptr<INv12Converter>, StagedError<ConverterStage>> create_nv12_converter(
      const ConverterSpec& setup) override {
    specs.push_back(setup);
    if (converter_error) return std::unexpected(*converter_error);
    auto c = std::make_unique<FakeConverter>();
    last_converter = c.get();
    return c;
  }
  std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> create_cursor_overlay(ITexture&,
                                                                                           Size) override {
    if (cursor_error) return std::unexpected(*cursor_error);
    return std::unexpected(CursorOverlayError{CursorStage::Shaders, {1, "fake has no overlay"}, {}});
  }

  Luid device_luid = 7;
  std::vector<ConverterSpec> specs;
  std::optional<StagedError<ConverterStage>> converter_error;
  std::optional<CursorOverlayError> cursor_error;
  FakeConverter* last_converter = nullptr;
};

}  // namespace cvx::test
