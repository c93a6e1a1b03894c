/*
 * Converts an HDR source texture into an SDR target of the same size on the GPU.
 * create_tone_mapper checks the inputs, compiles both shaders from kToneMapShader, and bakes the
 * transfer choice, white scale and knee into an immutable constant buffer. It then creates a
 * shader resource view of the source and a render target view of the target. render only binds
 * these objects, draws one triangle and unbinds, so each call repeats the same fixed conversion.
 */
#include <string_view>

#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"

namespace cvx::platform::windows {

namespace {

// One triangle over the whole target; each pixel is tone_map_pixel (platform/tone_map.cpp) of the
// source's pixel at the same place, step by step as there, written for Wine's shader compiler too
// (no functions of its own, no ternary operator, no step).
constexpr std::string_view kToneMapShader = R"(cbuffer Color : register(b0) {
  float pq;        // 1: PQ code values with BT.2020 primaries; 0: linear scRGB
  float to_white;  // decoded light (scRGB values, or nits) times this: 1 is SDR white
  float knee;
  float unused;
};
Texture2D<float4> image : register(t0);
float4 vs(uint id : SV_VertexID) : SV_Position {
  float2 t = float2((id << 1) & 2, id & 2);
  return float4(t.x * 2 - 1, 1 - t.y * 2, 0, 1);
}
float4 ps(float4 position : SV_Position) : SV_Target {
  float3 v = image.Load(int3(position.xy, 0)).rgb;
  float3 x;
  if (pq > 0.5) {
    float3 p = pow(saturate(v), 1 / 78.84375);
    float3 n = 10000 * pow(max(p - 0.8359375, 0) / (18.8515625 - 18.6875 * p), 1 / 0.1593017578125);
    x = float3(dot(float3(1.660491, -0.587641, -0.072850), n), dot(float3(-0.124550, 1.132900, -0.008349), n),
               dot(float3(-0.018151, -0.100579, 1.118730), n)) * to_white;
  } else {
    x = clamp(v, -65504, 65504) * to_white;
  }
  x = max(x, 0);
  float high = max(x.r, max(x.g, x.b));
  if (high > knee) {
    float d = high - knee, room = 1 - knee;
    x *= (knee + room * d / (d + room)) / high;
  }
  float3 srgb = 1.055 * pow(x, 1 / 2.4) - 0.055;
  if (x.r <= 0.0031308) srgb.r = x.r * 12.92;
  if (x.g <= 0.0031308) srgb.g = x.g * 12.92;
  if (x.b <= 0.0031308) srgb.b = x.b * 12.92;
  return float4(saturate(srgb), 1);
}
)";

class D3dToneMapper final : public IToneMapper {
 public:
  void render() override {
    ID3D11RenderTargetView* targets[] = {target.get()};
    context->OMSetRenderTargets(1, targets, nullptr);
    // No blending, so every target pixel is fully replaced; the default rasterizer state is
    // restored as well.
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    context->RSSetState(nullptr);
    // The viewport matches the target, and the target matches the source, so SV_Position.xy in the
    // pixel shader indexes the same source texel through Load.
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(size.w), static_cast<float>(size.h), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->IASetInputLayout(nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertex_shader.get(), nullptr, 0);
    context->PSSetShader(pixel_shader.get(), nullptr, 0);
    ID3D11Buffer* buffers[] = {constants.get()};
    context->PSSetConstantBuffers(0, 1, buffers);
    ID3D11ShaderResourceView* views[] = {source.get()};
    context->PSSetShaderResources(0, 1, views);
    // Vertex ids 0, 1 and 2 give (-1,1), (3,1) and (-1,-3). That one triangle covers the whole
    // clip square, and its excess is clipped away.
    context->Draw(3, 0);
    // The target is converted next, and the cursor draws into the source: neither stays bound.
    context->OMSetRenderTargets(0, nullptr, nullptr);
    ID3D11ShaderResourceView* none[] = {nullptr};
    context->PSSetShaderResources(0, 1, none);
  }

  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shader;
  ComPtr<ID3D11Buffer> constants;
  ComPtr<ID3D11ShaderResourceView> source;
  ComPtr<ID3D11RenderTargetView> target;
  Size size;
};

std::unexpected<PlatformError> failed(HRESULT hr) {
  return std::unexpected(hresult_error(hr));
}

std::unexpected<PlatformError> failed(ShaderError error) {
  // Compiler messages are appended to the error text after a space, so they reach the caller.
  if (!error.messages.empty()) error.error.text += " " + error.messages;
  return std::unexpected(std::move(error.error));
}

}  // namespace

std::expected<std::unique_ptr<IToneMapper>, PlatformError> D3dDevice::create_tone_mapper(
    const ITexture& source, ITexture& target, const ImageColor& color) {
  auto* from = d3d_texture(source);
  auto* to = d3d_texture(target);
  // Both textures must come from this backend and be equal in size, the colour space must be HDR,
  // and white must be positive. The !(x > 0) form also rejects NaN.
  if (!from || !to || source.size() != target.size() || !is_hdr(color.space) || !(color.sdr_white_nits > 0))
    return failed(E_INVALIDARG);
  auto mapper = std::make_unique<D3dToneMapper>();
  mapper->context = context_;
  mapper->size = target.size();
  auto vs = compile_shader(kToneMapShader, "vs", "vs_4_0");
  if (!vs) return failed(std::move(vs.error()));
  auto ps = compile_shader(kToneMapShader, "ps", "ps_4_0");
  if (!ps) return failed(std::move(ps.error()));
  HRESULT hr = device_->CreateVertexShader((*vs)->GetBufferPointer(), (*vs)->GetBufferSize(), nullptr,
                                           mapper->vertex_shader.put());
  if (FAILED(hr)) return failed(hr);
  hr = device_->CreatePixelShader((*ps)->GetBufferPointer(), (*ps)->GetBufferSize(), nullptr,
                                  mapper->pixel_shader.put());
  if (FAILED(hr)) return failed(hr);

  // Only the PQ colour space decodes code values; every other HDR space is read as linear scRGB.
  const bool pq = color.space == ColorSpace::RgbFullG2084P2020;
  // The scale turns decoded light into units where 1 is SDR white. For PQ, which decodes to nits,
  // sdr_white_nits 200 gives 1/200 = 0.005, so 200 nits maps to 1.
  const float values[4] = {pq ? 1.0f : 0.0f, (pq ? 1.0f : kScRgbWhiteNits) / color.sdr_white_nits, kToneKnee,
                           0.0f};
  D3D11_BUFFER_DESC constants{};
  constants.ByteWidth = sizeof values;
  // Immutable, so these values are fixed for the mapper's lifetime; a different colour needs a new
  // mapper.
  constants.Usage = D3D11_USAGE_IMMUTABLE;
  constants.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  const D3D11_SUBRESOURCE_DATA data{values, 0, 0};
  hr = device_->CreateBuffer(&constants, &data, mapper->constants.put());
  if (FAILED(hr)) return failed(hr);

  // A null description makes the views use each texture's own format and its single mip level.
  hr = device_->CreateShaderResourceView(from, nullptr, mapper->source.put());
  if (FAILED(hr)) return failed(hr);
  hr = device_->CreateRenderTargetView(to, nullptr, mapper->target.put());
  if (FAILED(hr)) return failed(hr);
  return mapper;
}

}  // namespace cvx::platform::windows
