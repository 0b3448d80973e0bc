#pragma once

// Owning handles for the GLib objects this library uses. Internal: includes
// GIO, so it stays out of the public headers.
#include <gio/gio.h>

#include <memory>

namespace clipwarden::system {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GSchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GSchemaPtr = std::unique_ptr<GSettingsSchema, GSchemaUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace clipwarden::system
