// The one owner of a GLib reference that outlives a scope: a member, or a
// value handed to a caller. Inside one scope, g_autoptr and g_autofree own.
// For code that links GLib; nothing else includes this.
#pragma once

#include <glib-object.h>

#include <memory>

namespace kestrova {

// Drops one reference of the kinds the shell holds. Every type without an
// overload of its own must be a GObject.
struct GLibUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference; empty means nothing is held.
template <typename T>
using GOwned = std::unique_ptr<T, GLibUnref>;

}  // namespace kestrova
