// Owning handles for GLib's reference-counted objects, strings and errors,
// so every early return gives back what GLib handed out.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace pw::glib {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// An object whose reference we hold (g_object_unref on drop).
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

template <class T>
Object<T> adopt(T* object) {
  return Object<T>(object);
}

struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
// A string or block from g_malloc (g_free on drop).
using String = std::unique_ptr<gchar, Free>;

// Receives a GError* out-parameter and owns what was written to it.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message(const char* fallback) const { return error_ && error_->message ? error_->message : fallback; }

 private:
  GError* error_ = nullptr;
};

}  // namespace pw::glib
