#pragma once

// Test helpers over the in-memory GSettings of the test process.
#include <gio/gio.h>

#include <string>

namespace clipwarden::testsupport {

// Calls `visit` with each proxy schema's settings, its id and each of its keys.
template <typename Visit>
void ForEachGnomeProxyKey(Visit visit) {
  for (const char* id :
       {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
        "org.gnome.system.proxy.ftp", "org.gnome.system.proxy.socks"}) {
    GSettings* settings = g_settings_new(id);
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** key = keys; *key != nullptr; ++key) visit(settings, id, *key);
    g_strfreev(keys);
    g_settings_schema_unref(schema);
    g_object_unref(settings);
  }
}

// Returns every key of the proxy schemas to its default.
inline void ResetGnomeProxy() {
  ForEachGnomeProxyKey(
      [](GSettings* settings, const char*, const char* key) { g_settings_reset(settings, key); });
  g_settings_sync();
}

inline std::string GnomeString(const char* schema, const char* key) {
  GSettings* settings = g_settings_new(schema);
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value;
  g_free(value);
  g_object_unref(settings);
  return text;
}

inline int GnomeInt(const char* schema, const char* key) {
  GSettings* settings = g_settings_new(schema);
  const int value = g_settings_get_int(settings, key);
  g_object_unref(settings);
  return value;
}

inline bool GnomeBool(const char* schema, const char* key) {
  GSettings* settings = g_settings_new(schema);
  const bool value = g_settings_get_boolean(settings, key) != FALSE;
  g_object_unref(settings);
  return value;
}

// A user's own manual proxy: proxy.corp:3128 for everything.
inline void SetUsersManualProxy() {
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "proxy.corp");
  g_settings_set_int(http, "port", 3128);
  g_object_unref(http);
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_boolean(proxy, "use-same-proxy", TRUE);
  g_settings_set_string(proxy, "mode", "manual");
  g_object_unref(proxy);
  g_settings_sync();
}

// A proxy on 127.0.0.1:`port` named by hand, for everything but localhost.
inline void SetLoopbackManualProxy(int port) {
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "127.0.0.1");
  g_settings_set_int(http, "port", port);
  g_object_unref(http);
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  const char* ignore[] = {"localhost", nullptr};
  g_settings_set_strv(proxy, "ignore-hosts", ignore);
  g_settings_set_boolean(proxy, "use-same-proxy", TRUE);
  g_settings_set_string(proxy, "mode", "manual");
  g_object_unref(proxy);
  g_settings_sync();
}

}  // namespace clipwarden::testsupport
