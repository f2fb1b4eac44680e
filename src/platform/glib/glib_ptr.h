#pragma once
#include <glib-object.h>

#include <memory>

// Owners for what GLib hands out, shared by every backend built on it (GTK, WebKitGTK, the D-Bus
// portals, the secret service), so each kind of reference is given back in one way.
namespace platform::glib {

// Owns one GObject reference.
struct GObjectUnref {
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

struct GVariantUnref {
  void operator()(GVariant* v) const noexcept {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace platform::glib
