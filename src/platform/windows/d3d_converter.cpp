/*
 * Sets up a Direct3D 11 video processor for one source size and a fixed number of NV12 outputs of
 * one size. create_nv12_converter obtains the video interfaces, builds the enumerator and
 * processor, and checks rotation support. It then makes the input texture with its view and each
 * output texture with its view, and fixes colour spaces, rectangles, background and rotation once.
 * After that, a caller draws or copies into input_texture() and calls blt(i) to refresh output(i);
 * blt names only the input and output views because every other stream setting is already stored
 * in the processor.
 */
#include <d3d11.h>

#include <vector>

#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"

namespace cvx::platform::windows {

namespace {

using Staged = StagedError<ConverterStage>;

// Pairs the failing step with the HRESULT, so callers can tell which stage of the setup broke.
std::unexpected<Staged> failed(ConverterStage stage, HRESULT hr) {
  return std::unexpected(Staged{stage, hresult_error(hr)});
}

// The Direct3D 11 video processor: scales the input into the destination rectangle of each
// NV12 output, converting full-range RGB to BT.709 studio-range YCbCr; the bars are black.
class D3dNv12Converter final : public INv12Converter {
 public:
  // input is always set before create_nv12_converter returns the converter, so the dereference
  // holds for any converter obtained from it.
  ITexture& input_texture() override { return *input; }
  // An index past the end gives null instead of failing.
  TextureRef output(std::size_t index) override { return index < outputs.size() ? outputs[index] : nullptr; }

  std::expected<void, PlatformError> blt(std::size_t index) override {
    // output_views grows in step with outputs, so this one check covers both vectors.
    if (index >= output_views.size()) return std::unexpected(hresult_error(E_INVALIDARG));
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input_view.get();
    // Runs frame 0 with a single stream; a failed HRESULT, such as a removed device, is passed
    // back unchanged.
    const HRESULT hr =
        video_context->VideoProcessorBlt(processor.get(), output_views[index].get(), 0, 1, &stream);
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    return {};
  }

  ComPtr<ID3D11VideoContext> video_context;
  ComPtr<ID3D11VideoProcessor> processor;
  std::shared_ptr<D3dTexture> input;
  ComPtr<ID3D11VideoProcessorInputView> input_view;
  // outputs[i] and output_views[i] refer to the same NV12 texture.
  std::vector<TextureRef> outputs;
  std::vector<ComPtr<ID3D11VideoProcessorOutputView>> output_views;
};

RECT to_rect(const RectI& r) {
  return RECT{r.left, r.top, r.right, r.bottom};
}

}  // namespace

std::expected<std::unique_ptr<INv12Converter>, Staged> D3dDevice::create_nv12_converter(
    const ConverterSpec& setup) {
  auto converter = std::make_unique<D3dNv12Converter>();
  HRESULT hr = S_OK;
  // Both video interfaces are queried from the existing device and context; a failure of either is
  // reported as the VideoDevice stage.
  auto video_device = device_.as<ID3D11VideoDevice>(&hr);
  if (!video_device) return failed(ConverterStage::VideoDevice, hr);
  converter->video_context = context_.as<ID3D11VideoContext>(&hr);
  if (!converter->video_context) return failed(ConverterStage::VideoDevice, hr);

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  // Rates are whole frames per second over 1, e.g. fps 60 gives 60/1, and the same rate is used
  // for input and output, so the processor repeats or drops no frames.
  content.InputFrameRate = {setup.fps, 1};
  content.InputWidth = setup.source.w;
  content.InputHeight = setup.source.h;
  content.OutputFrameRate = {setup.fps, 1};
  content.OutputWidth = setup.output.w;
  content.OutputHeight = setup.output.h;
  content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_SPEED;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  hr = video_device->CreateVideoProcessorEnumerator(&content, enumerator.put());
  if (FAILED(hr)) return failed(ConverterStage::Enumerator, hr);
  // Index 0 selects the enumerator's first rate-conversion capability set.
  hr = video_device->CreateVideoProcessor(enumerator.get(), 0, converter->processor.put());
  if (FAILED(hr)) return failed(ConverterStage::Processor, hr);
  // Caps are read only when a real rotation is requested. A processor without the rotation feature
  // fails here with E_NOTIMPL, not later during blt.
  if (setup.rotation != DisplayRotation::Identity && setup.rotation != DisplayRotation::Unspecified) {
    D3D11_VIDEO_PROCESSOR_CAPS caps{};
    hr = enumerator->GetVideoProcessorCaps(&caps);
    if (FAILED(hr)) return failed(ConverterStage::Rotation, hr);
    if (!(caps.FeatureCaps & D3D11_VIDEO_PROCESSOR_FEATURE_CAPS_ROTATION))
      return failed(ConverterStage::Rotation, E_NOTIMPL);
  }

  auto input = create_gpu_texture(device_.get(), setup.source, static_cast<DXGI_FORMAT>(setup.input_format),
                                  D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  if (!input) return std::unexpected(Staged{ConverterStage::InputTexture, input.error()});
  // *input is copied, not moved, because input->get() is still needed for the input view below.
  converter->input = std::make_shared<D3dTexture>(*input);
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input_desc{};
  input_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  hr = video_device->CreateVideoProcessorInputView(input->get(), enumerator.get(), &input_desc,
                                                   converter->input_view.put());
  if (FAILED(hr)) return failed(ConverterStage::InputView, hr);

  // The first failure returns at once, dropping the converter along with every texture and view
  // already made.
  for (std::size_t i = 0; i < setup.outputs; ++i) {
    auto texture =
        create_gpu_texture(device_.get(), setup.output, DXGI_FORMAT_NV12, D3D11_BIND_RENDER_TARGET);
    if (!texture) return std::unexpected(Staged{ConverterStage::OutputTexture, texture.error()});
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output_desc{};
    output_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    ComPtr<ID3D11VideoProcessorOutputView> view;
    hr = video_device->CreateVideoProcessorOutputView(texture->get(), enumerator.get(), &output_desc,
                                                      view.put());
    if (FAILED(hr)) return failed(ConverterStage::OutputView, hr);
    // The texture and its view are stored only together, after both exist, keeping the two vectors
    // the same length.
    converter->outputs.push_back(std::make_shared<D3dTexture>(std::move(*texture)));
    converter->output_views.push_back(std::move(view));
  }

  auto* vc = converter->video_context.get();
  auto* processor = converter->processor.get();
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE full_range_rgb{};  // playback, RGB 0-255
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE studio_bt709{};
  studio_bt709.YCbCr_Matrix = 1;  // BT.709
  studio_bt709.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
  vc->VideoProcessorSetStreamColorSpace(processor, 0, &full_range_rgb);
  vc->VideoProcessorSetOutputColorSpace(processor, &studio_bt709);
  vc->VideoProcessorSetStreamFrameFormat(processor, 0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
  D3D11_VIDEO_COLOR black{};
  // Studio-range black: Y at 16/255 (about 0.063) and both chroma channels at the neutral 0.5.
  black.YCbCr = {16.0f / 255.0f, 0.5f, 0.5f, 1.0f};
  // The background fills every part of the target outside the destination rectangle, which gives
  // the black bars.
  vc->VideoProcessorSetOutputBackgroundColor(processor, TRUE, &black);
  const RECT source_rect{0, 0, static_cast<LONG>(setup.source.w), static_cast<LONG>(setup.source.h)};
  const RECT destination = to_rect(setup.destination);
  const RECT target{0, 0, static_cast<LONG>(setup.output.w), static_cast<LONG>(setup.output.h)};
  // The whole source is mapped into setup.destination inside the whole output. For example, a
  // 1920x1080 source with destination {0, 0, 1280, 720} fills a 1280x720 output.
  vc->VideoProcessorSetStreamSourceRect(processor, 0, TRUE, &source_rect);
  vc->VideoProcessorSetStreamDestRect(processor, 0, TRUE, &destination);
  vc->VideoProcessorSetOutputTargetRect(processor, TRUE, &target);
  // The source rectangle is the input's own; the stream is turned clockwise into the destination.
  switch (setup.rotation) {
    case DisplayRotation::Rotate90:
      vc->VideoProcessorSetStreamRotation(processor, 0, TRUE, D3D11_VIDEO_PROCESSOR_ROTATION_90);
      break;
    case DisplayRotation::Rotate180:
      vc->VideoProcessorSetStreamRotation(processor, 0, TRUE, D3D11_VIDEO_PROCESSOR_ROTATION_180);
      break;
    case DisplayRotation::Rotate270:
      vc->VideoProcessorSetStreamRotation(processor, 0, TRUE, D3D11_VIDEO_PROCESSOR_ROTATION_270);
      break;
    // Identity and Unspecified set no rotation, matching the caps check above, which also skips
    // them.
    default:
      break;
  }
  return converter;
}

}  // namespace cvx::platform::windows
