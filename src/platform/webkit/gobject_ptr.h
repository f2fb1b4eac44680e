/*
 * Deleters that let unique_ptr release GLib objects, GLib strings and GErrors when the pointer
 * goes out of scope.
 */
#pragma once
#include <glib-object.h>

#include <memory>

namespace platform::webkit {

// Owns one GObject reference.
struct GObjectUnref {
  // A null pointer is skipped, so an empty GObjectPtr releases nothing.
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* e) const noexcept {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace platform::webkit
