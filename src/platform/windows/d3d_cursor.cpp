/*
 * Draws a cursor image onto one target texture with alpha blending. create_cursor_overlay compiles
 * the vertex and pixel shaders from kCursorShader and builds a blend state, a point sampler, a
 * 16-byte constant buffer and a render target view of the target. set_image uploads a new
 * immutable cursor texture, and draw binds all of this, writes the clip rectangle into the
 * constant buffer and draws one quad. Until set_image succeeds once, draw does nothing.
 */
#include <cfloat>
#include <string_view>
#include <vector>

#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"

namespace cvx::platform::windows {

namespace {

// One textured quad from four vertex ids (a triangle strip), no vertex buffer.
constexpr std::string_view kCursorShader = R"(cbuffer Rect : register(b0) {
  float4 rect;  // x0, y0, x1, y1 em coordenadas da tela (-1..1)
};
struct Corner {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};
Corner vs(uint id : SV_VertexID) {
  Corner c;
  float2 t = float2(id & 1, id >> 1);
  c.position = float4(lerp(rect.x, rect.z, t.x), lerp(rect.y, rect.w, t.y), 0, 1);
  c.uv = t;
  return c;
}
Texture2D image : register(t0);
SamplerState point_sampler : register(s0);
float4 ps(Corner c) : SV_Target {
  return image.Sample(point_sampler, c.uv);
}
)";

// Wraps a shader failure as the CompileShader stage, keeping the compiler's messages for the
// caller.
std::expected<ComPtr<ID3DBlob>, CursorOverlayError> compile_cursor_shader(const char* entry,
                                                                          const char* profile) {
  auto code = compile_shader(kCursorShader, entry, profile);
  if (!code) {
    return std::unexpected(CursorOverlayError{CursorStage::CompileShader, std::move(code.error().error),
                                              std::move(code.error().messages)});
  }
  return std::move(*code);
}

// Failures after compilation carry no compiler messages.
std::unexpected<CursorOverlayError> failed(CursorStage stage, HRESULT hr) {
  return std::unexpected(CursorOverlayError{stage, hresult_error(hr), {}});
}

class D3dCursorOverlay final : public ICursorOverlay {
 public:
  std::expected<void, PlatformError> set_image(std::span<const std::uint8_t> texels, Size size,
                                               PixelFormat format) override {
    // Only the two listed formats are accepted: 8 bytes per texel for half floats and 4 for BGRA.
    // Every other format maps to 0 and is rejected below.
    const std::uint32_t bytes = format == PixelFormat::R16G16B16A16_FLOAT ? 8
                                : format == PixelFormat::B8G8R8A8_UNORM   ? 4
                                                                          : 0;
    // The span must hold exactly one tightly packed image; for example, a 32x32 BGRA cursor needs
    // 32*32*4 = 4096 bytes.
    if (bytes == 0 || size.w == 0 || size.h == 0 || texels.size() != std::size_t{size.w} * size.h * bytes) {
      return std::unexpected(hresult_error(E_INVALIDARG));
    }
    const auto desc = texture_desc(size, static_cast<DXGI_FORMAT>(format), D3D11_USAGE_IMMUTABLE,
                                   D3D11_BIND_SHADER_RESOURCE);
    // Rows are tightly packed, so the pitch is width times texel size, e.g. 32*4 = 128 bytes.
    const D3D11_SUBRESOURCE_DATA data{texels.data(), size.w * bytes, 0};
    ComPtr<ID3D11Texture2D> texture;
    HRESULT hr = device->CreateTexture2D(&desc, &data, texture.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    ComPtr<ID3D11ShaderResourceView> view;
    hr = device->CreateShaderResourceView(texture.get(), nullptr, view.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    // The old image is replaced only after the texture and view both succeed, so a failed call
    // leaves the previous cursor in place.
    cursor = std::move(view);
    return {};
  }

  void draw(const ClipRect& rect) override {
    if (!cursor) return;
    // The vertex shader writes these values straight into SV_Position, so the rectangle is in clip
    // coordinates.
    const float constants[4] = {rect.x0, rect.y0, rect.x1, rect.y1};
    // The whole 16-byte buffer is replaced, so no box or pitch is needed.
    context->UpdateSubresource(this->constants.get(), 0, nullptr, constants, 0, 0);
    ID3D11RenderTargetView* targets[] = {target.get()};
    context->OMSetRenderTargets(1, targets, nullptr);
    context->OMSetBlendState(blend.get(), nullptr, 0xFFFFFFFF);
    // The viewport spans the whole frame, so clip coordinates are relative to the full target.
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(frame.w), static_cast<float>(frame.h), 0, 1};
    context->RSSetViewports(1, &viewport);
    // No vertex buffer or layout is bound, because corners come only from SV_VertexID.
    context->IASetInputLayout(nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->VSSetShader(vertex_shader.get(), nullptr, 0);
    ID3D11Buffer* buffers[] = {this->constants.get()};
    context->VSSetConstantBuffers(0, 1, buffers);
    context->PSSetShader(pixel_shader.get(), nullptr, 0);
    ID3D11ShaderResourceView* views[] = {cursor.get()};
    context->PSSetShaderResources(0, 1, views);
    ID3D11SamplerState* samplers[] = {sampler.get()};
    context->PSSetSamplers(0, 1, samplers);
    // Vertex ids 0 to 3 give corners (x0,y0), (x1,y0), (x0,y1) and (x1,y1), which form two
    // triangles as a strip, with uv running from 0 to 1 across the image.
    context->Draw(4, 0);
    // The target is converted next; it must not stay bound as a render target.
    context->OMSetRenderTargets(0, nullptr, nullptr);
    ID3D11ShaderResourceView* none[] = {nullptr};
    // The cursor view is unbound too, so the next stage starts from an empty slot 0.
    context->PSSetShaderResources(0, 1, none);
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shader;
  ComPtr<ID3D11BlendState> blend;
  ComPtr<ID3D11SamplerState> sampler;
  ComPtr<ID3D11Buffer> constants;
  ComPtr<ID3D11RenderTargetView> target;
  ComPtr<ID3D11ShaderResourceView> cursor;
  // Frame size used only for the viewport in draw.
  Size frame;
};

}  // namespace

std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> D3dDevice::create_cursor_overlay(
    ITexture& target, Size frame) {
  auto overlay = std::make_unique<D3dCursorOverlay>();
  overlay->device = device_;
  overlay->context = context_;
  overlay->frame = frame;

  // Both entry points are compiled from the same source text, with shader model 4.0 profiles.
  auto vs = compile_cursor_shader("vs", "vs_4_0");
  if (!vs) return std::unexpected(vs.error());
  auto ps = compile_cursor_shader("ps", "ps_4_0");
  if (!ps) return std::unexpected(ps.error());
  HRESULT hr = device_->CreateVertexShader((*vs)->GetBufferPointer(), (*vs)->GetBufferSize(), nullptr,
                                           overlay->vertex_shader.put());
  if (FAILED(hr)) return failed(CursorStage::Shaders, hr);
  hr = device_->CreatePixelShader((*ps)->GetBufferPointer(), (*ps)->GetBufferSize(), nullptr,
                                  overlay->pixel_shader.put());
  if (FAILED(hr)) return failed(CursorStage::Shaders, hr);

  D3D11_BLEND_DESC blend{};
  auto& rt = blend.RenderTarget[0];
  // Straight-alpha "over" blending: colour becomes src*a + dst*(1-a), so a white texel with alpha
  // 0.5 over black gives 0.5. Alpha becomes src.a + dst.a*(1-src.a).
  rt.BlendEnable = TRUE;
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  hr = device_->CreateBlendState(&blend, overlay->blend.put());
  if (FAILED(hr)) return failed(CursorStage::BlendState, hr);

  D3D11_SAMPLER_DESC sampler{};
  // Point filtering with clamped addressing copies cursor texels without blending neighbours or
  // wrapping at the edges.
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxLOD = FLT_MAX;
  hr = device_->CreateSamplerState(&sampler, overlay->sampler.put());
  if (FAILED(hr)) return failed(CursorStage::Sampler, hr);

  D3D11_BUFFER_DESC constants{};
  // Four floats, 16 bytes, which is also the smallest constant buffer size Direct3D allows.
  constants.ByteWidth = 16;
  // Default usage lets draw rewrite it with UpdateSubresource on every call.
  constants.Usage = D3D11_USAGE_DEFAULT;
  constants.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  hr = device_->CreateBuffer(&constants, nullptr, overlay->constants.put());
  if (FAILED(hr)) return failed(CursorStage::Constants, hr);

  auto* texture = d3d_texture(target);
  // A target that is not a D3dTexture cannot be drawn into and is reported as E_INVALIDARG.
  if (!texture) return failed(CursorStage::TargetView, E_INVALIDARG);
  hr = device_->CreateRenderTargetView(texture, nullptr, overlay->target.put());
  if (FAILED(hr)) return failed(CursorStage::TargetView, hr);
  return overlay;
}

}  // namespace cvx::platform::windows
