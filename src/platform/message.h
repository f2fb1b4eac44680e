#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform {

// The window-system messages a backend itself sends to the window procedure (Windows numbers: the
// message catalogue and the logs use them).
inline constexpr std::uint32_t kCloseMessage = 0x0010;

// A heap payload carried by a message. The receiving handler owns it; when the handler ignores
// the message the payload is still released with it.
struct Payload {
  virtual ~Payload() = default;
};

template <class T>
struct Owned final : Payload {
  explicit Owned(T v) : value(std::move(v)) {}
  T value;
};

// One window message: the catalogue number, the two parameters and an optional owned payload
// (the Windows lParam string pointer becomes `payload`).
struct Message {
  std::uint32_t id = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::unique_ptr<Payload> payload;

  // The payload as T, or nullptr when there is none or it has another type.
  template <class T>
  [[nodiscard]] T* Get() const {
    auto* owned = dynamic_cast<Owned<T>*>(payload.get());
    return owned ? &owned->value : nullptr;
  }
};

template <class T>
[[nodiscard]] Message MakeMessage(std::uint32_t id, std::uint64_t wparam, T value) {
  Message m;
  m.id = id;
  m.wparam = wparam;
  m.payload = std::make_unique<Owned<T>>(std::move(value));
  return m;
}

[[nodiscard]] inline Message MakeMessage(std::uint32_t id, std::uint64_t wparam = 0, std::int64_t lparam = 0) {
  Message m;
  m.id = id;
  m.wparam = wparam;
  m.lparam = lparam;
  return m;
}

}  // namespace platform
