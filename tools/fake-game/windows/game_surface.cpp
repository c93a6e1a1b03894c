// The game stand-in's window on Win32 and its textures on a Direct3D 11 device, shared by handle.
// Where the system cannot share textures (Wine), the handle published opens nothing, so the host
// meets the failure a game on another adapter would give it.
#include "game_surface.h"

#include <d3d11.h>
#include <windows.h>

#include <cstdio>
#include <vector>

namespace fake_game {

namespace {

// Both window_proc and the console handler set the caller's flag through this pointer.
std::atomic<bool>* quit_flag = nullptr;

// WM_CLOSE is consumed, so DefWindowProcW never destroys the window; quit is set instead, and the
// surface's destructor destroys the window.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    *quit_flag = true;
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// Nulling the pointer makes a second release do nothing.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Owns its texture, which is null when there is no device or creation failed, but only borrows the
// surface's context, so the surface must outlive every texture it publishes.
class D3dTexture final : public GameTexture {
 public:
  D3dTexture(ID3D11DeviceContext* context, ID3D11Texture2D* texture, std::uint32_t handle, std::uint32_t w,
             std::uint32_t h)
      : context_(context), texture_(texture), handle_(handle), w_(w), h_(h) {}
  ~D3dTexture() override { release(texture_); }
  std::uint32_t handle() const override { return handle_; }
  void draw(int frame) override {
    if (!texture_) return;
    // The frame is built in CPU memory and uploaded whole each time.
    std::vector<std::uint8_t> pixels(std::size_t{w_} * h_ * 4);
    const std::uint32_t bar = static_cast<std::uint32_t>(frame * 4) % w_;
    for (std::uint32_t y = 0; y < h_; ++y) {
      for (std::uint32_t x = 0; x < w_; ++x) {
        auto* p = pixels.data() + (std::size_t{y} * w_ + x) * 4;
        const bool white = x >= bar && x < bar + 8;
        p[0] = white ? 255 : 0;  // B (R for RGBA: both 0 on green)
        p[1] = white ? 255 : 200;
        p[2] = white ? 255 : 0;
        p[3] = 255;
      }
    }
    // Subresource 0 is replaced with a row pitch of w·4; Flush submits the copy so another device
    // opening the shared texture can see it.
    context_->UpdateSubresource(texture_, 0, nullptr, pixels.data(), w_ * 4, 0);
    context_->Flush();
  }

 private:
  ID3D11DeviceContext* context_;
  ID3D11Texture2D* texture_;
  std::uint32_t handle_;
  std::uint32_t w_, h_;
};

class Win32Surface final : public GameSurface {
 public:
  explicit Win32Surface(bool render_window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FakeGame";
    wc.hbrBackground = CreateSolidBrush(RGB(0xc0, 0x40, 0x20));
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"fake-game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                              480, nullptr, nullptr, wc.hInstance, nullptr);
    hooked_ = window_;
    if (render_window) {
      hooked_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, window_,
                                nullptr, wc.hInstance, nullptr);
    }
    // Only feature level 11_0 is requested. On failure device_ and context_ stay null, the surface
    // still opens, and publish then returns textures with nothing behind them.
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 &level, 1, D3D11_SDK_VERSION, &device_, nullptr, &context_))) {
      std::printf("no device\n");
    }
  }
  ~Win32Surface() override {
    release(context_);
    release(device_);
    DestroyWindow(window_);
  }

  // Success depends only on the top-level window; a missing device does not make the surface fail.
  bool ok() const { return window_ != nullptr; }
  std::uint32_t process_id() const override { return GetCurrentProcessId(); }
  std::uint64_t window() const override { return reinterpret_cast<std::uint64_t>(window_); }
  std::uint64_t hooked_window() const override { return reinterpret_cast<std::uint64_t>(hooked_); }
  // The thread that created the window, which is the thread that must run pump.
  std::uint32_t window_thread() const override { return GetWindowThreadProcessId(window_, nullptr); }

  // Dispatching here is what lets window_proc see WM_CLOSE and set the flag.
  void pump(std::atomic<bool>&) override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::unique_ptr<GameTexture> publish(std::uint32_t generation, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t format) override {
    // A handle nothing opens, unless the system shares the texture.
    std::uint32_t handle = ((process_id() & 0xffffu) << 12) | (generation & 0xfffu);
    // A null texture stays null when there is no device or creation fails, and the computed
    // fallback handle is published with it.
    ID3D11Texture2D* texture = nullptr;
    if (device_) {
      D3D11_TEXTURE2D_DESC desc{};
      desc.Width = width;
      desc.Height = height;
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.Format = static_cast<DXGI_FORMAT>(format);
      desc.SampleDesc.Count = 1;
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
      // The legacy shared flag is what makes GetSharedHandle return a handle another device can
      // open.
      desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
      if (SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &texture))) {
        IDXGIResource* resource = nullptr;
        HANDLE shared = nullptr;
        if (SUCCEEDED(
                texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&resource))) &&
            SUCCEEDED(resource->GetSharedHandle(&shared)) && shared) {
          // DXGI shared handles of this kind fit in 32 bits, so narrowing keeps the value the host
          // opens.
          handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(shared));
        } else {
          std::printf("texture not shared\n");
        }
        // Only the interface queried for the handle is released; the texture goes to D3dTexture.
        release(resource);
      }
    }
    return std::make_unique<D3dTexture>(context_, texture, handle, width, height);
  }

 private:
  HWND window_ = nullptr;
  HWND hooked_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
};

}  // namespace

// The console handler reports every control event handled, setting quit instead of letting the
// process end at once.
std::unique_ptr<GameSurface> open_game_surface(bool render_window, std::atomic<bool>& quit) {
  quit_flag = &quit;
  SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        *quit_flag = true;
        return TRUE;
      },
      TRUE);
  auto surface = std::make_unique<Win32Surface>(render_window);
  if (!surface->ok()) return nullptr;
  return surface;
}

}  // namespace fake_game
