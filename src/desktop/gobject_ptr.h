// Ownership of GLib, GObject and WebKit references: each is held by a unique_ptr whose
// deleter drops exactly one reference, so no reference is released by hand anywhere else.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quarlane::desktop {

// Drops one reference with `Release` (g_object_unref, g_free, webkit_..._unref).
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Release(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<&g_object_unref>>;
using GCharPtr = std::unique_ptr<char, ReleaseWith<&g_free>>;

// Takes a new reference to `object` (a floating one is sunk) into a GObjectPtr.
template <class T>
GObjectPtr<T> take_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

}  // namespace quarlane::desktop
