// The little of COM the page host needs, without WRL (MinGW has none): each
// interface paired with its id once, an owning interface pointer, completion
// and event handler objects made from a function, and the thread's
// apartment as a scope.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace trovik::shell::com {

// The id of interface I: only an interface paired with its id below (or by
// its user, with TROVIK_COM_IID) can be asked for or implemented, so an
// interface can never be given another's id.
template <class I>
struct Iid;
#define TROVIK_COM_IID(I)                       \
  template <>                                   \
  struct trovik::shell::com::Iid<I> {           \
    static const IID& get() { return IID_##I; } \
  };
template <class I>
const IID& kIid() {
  return Iid<I>::get();
}

// Owns one reference to an interface.
template <class I>
class Ptr {
 public:
  Ptr() = default;
  // Takes over a reference the caller already holds.
  static Ptr adopt(I* p) {
    Ptr out;
    out.p_ = p;
    return out;
  }
  // Adds a reference of its own.
  static Ptr share(I* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  Ptr(const Ptr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ptr& operator=(Ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ptr() { reset(); }

  void reset() {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: drops what it held and gives the slot.
  I** put() {
    reset();
    return &p_;
  }
  // The same object through another of its interfaces, or nothing.
  template <class J>
  Ptr<J> as() const {
    Ptr<J> out;
    if (p_) p_->QueryInterface(kIid<J>(), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  I* p_ = nullptr;
};

// Text that COM allocated (CoTaskMemAlloc), freed when it goes.
class TaskText {
 public:
  TaskText() = default;
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  ~TaskText() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(text_);
    text_ = nullptr;
    return &text_;
  }
  std::wstring str() const { return text_ ? std::wstring(text_) : std::wstring(); }

 private:
  LPWSTR text_ = nullptr;
};

// The argument list of an interface's one method, Invoke.
template <class Method>
struct InvokeOf;
template <class I, class... A>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
  using Function = std::function<HRESULT(A...)>;
};

template <class I, class Function = typename InvokeOf<decltype(&I::Invoke)>::Function>
class Handler;

// A handler interface (IUnknown plus Invoke) whose Invoke calls a function.
template <class I, class... A>
class Handler<I, std::function<HRESULT(A...)>> final : public I {
 public:
  explicit Handler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid<I>())) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  ~Handler() = default;
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// A new handler of interface I calling fn.
template <class I, class F>
Ptr<I> handler(F&& fn) {
  using Function = typename InvokeOf<decltype(&I::Invoke)>::Function;
  return Ptr<I>::adopt(new Handler<I>(Function(std::forward<F>(fn))));
}

// This thread in a single-threaded apartment for the scope's life: entered
// once, and left only when it was entered here. `entered()` is false when
// the thread was already another kind of apartment, where no view can live.
class Apartment {
 public:
  Apartment()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool entered() const { return SUCCEEDED(result_); }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace trovik::shell::com
