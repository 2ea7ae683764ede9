// A value or an error, without exceptions.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pw {

// Wrapping the error lets Result's constructors tell a value from an error even when T and E are
// the same type.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  // The argument is decayed, so fail("text") yields Unexpected<const char*>, which Result then
  // turns into its E (for instance std::string) when constructed.
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function returning Result can return a plain T; alternative 0 always holds the
  // value and alternative 1 the error.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The held alternative is checked only by assert; without it std::get throws
  // std::bad_variant_access on the wrong one.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { assert(!ok()); return std::get<1>(v_); }
  E& error() { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // Default construction means success, so `return {};` reports success.
  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : err_(E(std::move(u.error))), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const { assert(!ok_); return err_; }
  E& error() { assert(!ok_); return err_; }

 private:
  // err_ is built even on success, so E must be default-constructible.
  E err_{};
  bool ok_ = true;
};

}  // namespace pw

// Propagate the error of an expression that yields a Result.
#define PW_TRY(expr)                                   \
  do {                                                 \
    auto&& pw_try_r_ = (expr);                         \
    if (!pw_try_r_.ok()) return ::pw::fail(std::move(pw_try_r_.error())); \
  } while (0)
