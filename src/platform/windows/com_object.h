#pragma once

// The reference count and QueryInterface of a COM object the program implements itself: it
// answers IUnknown and each of its interfaces, and deletes itself with its last reference.

#include <unknwn.h>

#include <atomic>

namespace cvx::platform::windows {

template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = iid == __uuidof(IUnknown) ? static_cast<First*>(this) : find<First, Rest...>(iid);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  template <class Interface, class... More>
  void* find(REFIID iid) {
    if (iid == __uuidof(Interface)) return static_cast<Interface*>(this);
    if constexpr (sizeof...(More) > 0) return find<More...>(iid);
    return nullptr;
  }

  std::atomic<ULONG> references_{1};
};

}  // namespace cvx::platform::windows
