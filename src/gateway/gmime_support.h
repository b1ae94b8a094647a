// Ownership of GMime's reference-counted objects and g_malloc'd strings, so
// that every early return releases them.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace quorimal::gateway {

// Initialises GMime once per process; cheap to call again.
void ensure_gmime();

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace quorimal::gateway
