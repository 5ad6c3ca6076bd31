#pragma once
// The COM conventions the vendor libraries speak: 32-bit HRESULT and
// reference counts, 16-byte GUIDs, and IUnknown. The Linux builds of these
// libraries give IUnknown no virtual destructor, so an interface's own slots
// follow QueryInterface, AddRef and Release directly.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Com {

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool Failed(HRESULT hr) { return hr < 0; }

// HRESULT_FROM_WIN32 of a system error number (errno here, as the vendor
// libraries report theirs); E_FAIL when there is none.
constexpr HRESULT HResultFromSystemError(int error) {
  return error <= 0 ? E_FAIL
                    : static_cast<HRESULT>((static_cast<uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
using REFIID = const GUID&;

constexpr GUID IID_IUnknown = {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

// The reference-count base of an object that implements one interface. The
// count starts at 0 (the creator's first AddRef makes it 1); Release deletes
// the object at 0. QueryInterface answers IUnknown and the object's own
// interface only, not the interfaces it derives from: the libraries ask for
// what they need by its most derived identifier. AddRef and Release may be
// called from any thread.
template <class Interface, GUID kInterfaceId>
class CMyUnknownImp : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == kInterfaceId)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  CMyUnknownImp() = default;
  virtual ~CMyUnknownImp() = default;

 private:
  std::atomic<ULONG> refs_{0};
};

// Releases an interface pointer when the holder goes (one owner; movable).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : p_(adopted) {}
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** Receive() {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  // Hands the reference over to the caller.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// Creates an object of a CMyUnknownImp class and holds its first reference.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
  ComPtr<T> object(new T(std::forward<Args>(args)...));
  object->AddRef();
  return object;
}

// Takes a reference of its own to an interface someone else holds.
template <class T>
ComPtr<T> Share(T* p) {
  if (p != nullptr) p->AddRef();
  return ComPtr<T>(p);
}

}  // namespace Com
