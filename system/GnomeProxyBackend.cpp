#include "system/GnomeProxyBackend.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "system/GioPtr.h"
#include "system/SettingsError.h"

namespace clipwarden::system {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";
// The child schemas, in the order of Schemas::settings after the parent.
constexpr std::array<const char*, 4> kProtocols = {"http", "https", "ftp", "socks"};
constexpr const char* kLoopback = "127.0.0.1";

std::string SchemaId(std::size_t index) {
  return index == 0 ? kProxySchema : std::string(kProxySchema) + "." + kProtocols[index - 1];
}

// A key of one of the schemas; `name` is how it is kept ("http.port").
struct Key {
  std::size_t schema;
  const char* key;
  std::string name;
};

// Every key SwitchOn writes; "mode" is last, so it is also written last on
// restore.
std::vector<Key> SwitchedKeys() {
  std::vector<Key> keys{{0, "use-same-proxy", "use-same-proxy"}};
  for (std::size_t i = 0; i < kProtocols.size(); ++i) {
    keys.push_back({i + 1, "host", std::string(kProtocols[i]) + ".host"});
    keys.push_back({i + 1, "port", std::string(kProtocols[i]) + ".port"});
  }
  keys.push_back({0, "mode", "mode"});
  return keys;
}

// Reads text kept by ReadValues back as a value of the key's own type.
GVariantPtr ParseKept(GSettings* settings, const char* key, const std::string& text) {
  GSettingsSchema* found = nullptr;
  g_object_get(settings, "settings-schema", &found, nullptr);
  const GSchemaPtr schema(found);
  GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema.get(), key);
  GVariantPtr value(g_variant_parse(g_settings_schema_key_get_value_type(schema_key), text.c_str(),
                                    nullptr, nullptr, nullptr));
  if (value && !g_settings_schema_key_range_check(schema_key, value.get())) value.reset();
  g_settings_schema_key_unref(schema_key);
  return value;
}

std::string FullName(const Key& key) { return std::string(kProxySchema) + "." + key.name; }

}  // namespace

struct GnomeProxyBackend::Schemas {
  // The parent schema, then one per protocol.
  std::array<GObjectPtr<GSettings>, 1 + kProtocols.size()> settings;

  GSettings* Of(const Key& key) const { return settings[key.schema].get(); }

  void Set(const Key& key, GVariant* value) const {
    // Takes the floating reference of `value`.
    if (!g_settings_set_value(Of(key), key.key, value)) {
      throw SettingsError::FailedToSet(FullName(key));
    }
  }

  // The value `values` holds for the key named `name` ("http.host"); a key
  // the user never set, or one whose kept text no longer parses, holds the
  // schema's default.
  GVariantPtr KeptOrDefault(const ProxyValues& values, const std::string& name) const {
    const std::vector<Key> keys = SwitchedKeys();
    const Key& key = *std::find_if(keys.begin(), keys.end(),
                                   [&](const Key& candidate) { return candidate.name == name; });
    GVariantPtr value;
    if (const auto kept = values.find(name); kept != values.end()) {
      value = ParseKept(Of(key), key.key, kept->second);
    }
    if (!value) value.reset(g_settings_get_default_value(Of(key), key.key));
    return value;
  }

  std::string String(std::size_t schema, const char* key) const {
    const GCharPtr text(g_settings_get_string(settings[schema].get(), key));
    return text.get();
  }
};

bool GnomeProxyBackend::SchemasInstalled(GSettingsSchemaSource* source) {
  if (source == nullptr) return false;
  for (std::size_t i = 0; i <= kProtocols.size(); ++i) {
    const GSchemaPtr schema(g_settings_schema_source_lookup(source, SchemaId(i).c_str(), TRUE));
    if (!schema) return false;
  }
  return true;
}

bool GnomeProxyBackend::IsPresent() {
  if (!SchemasInstalled(g_settings_schema_source_get_default())) return false;
  const char* chosen = g_getenv("GSETTINGS_BACKEND");
  if (chosen != nullptr && *chosen != '\0') return true;
  const GObjectPtr<GSettingsBackend> backend(g_settings_backend_get_default());
  return std::string_view(G_OBJECT_TYPE_NAME(backend.get())) == "DConfSettingsBackend";
}

GnomeProxyBackend::GnomeProxyBackend() : schemas_(std::make_unique<Schemas>()) {
  for (std::size_t i = 0; i < schemas_->settings.size(); ++i) {
    schemas_->settings[i].reset(g_settings_new(SchemaId(i).c_str()));
  }
}

GnomeProxyBackend::~GnomeProxyBackend() = default;

ProxyValues GnomeProxyBackend::ReadValues() const {
  ProxyValues values;
  for (const Key& key : SwitchedKeys()) {
    const GVariantPtr value(g_settings_get_user_value(schemas_->Of(key), key.key));
    if (!value) continue;
    const GCharPtr text(g_variant_print(value.get(), FALSE));
    values[key.name] = text.get();
  }
  return values;
}

bool GnomeProxyBackend::PointsAt(std::uint16_t port) const {
  return schemas_->String(0, "mode") == "manual" && schemas_->String(1, "host") == kLoopback &&
         g_settings_get_int(schemas_->settings[1].get(), "port") == port;
}

void GnomeProxyBackend::SwitchOn(std::uint16_t port, const ProxyValues& before) {
  const bool was_manual = std::string_view(g_variant_get_string(
                              schemas_->KeptOrDefault(before, "mode").get(), nullptr)) == "manual";
  const bool same_proxy =
      was_manual && g_variant_get_boolean(schemas_->KeptOrDefault(before, "use-same-proxy").get());
  for (const Key& key : SwitchedKeys()) {
    GVariant* value = nullptr;
    GVariantPtr kept;
    const std::string_view protocol = key.schema > 0 ? kProtocols[key.schema - 1] : "";
    if (key.name == "mode") {
      value = g_variant_new_string("manual");
    } else if (key.name == "use-same-proxy") {
      value = g_variant_new_boolean(FALSE);
    } else if (key.name == "http.host") {
      value = g_variant_new_string(kLoopback);
    } else if (key.name == "http.port") {
      value = g_variant_new_int32(port);
    } else if (same_proxy && (protocol == "https" || protocol == "ftp")) {
      // Every protocol went to the HTTP proxy; it now has to be named.
      kept = schemas_->KeptOrDefault(before, std::string("http.") + key.key);
      value = kept.get();
    } else if (was_manual) {
      kept = schemas_->KeptOrDefault(before, key.name);
      value = kept.get();
    } else if (std::strcmp(key.key, "host") == 0) {
      value = g_variant_new_string("");
    } else {
      value = g_variant_new_int32(0);
    }
    schemas_->Set(key, value);
  }
  g_settings_sync();
}

void GnomeProxyBackend::SwitchOff() {
  schemas_->Set(SwitchedKeys().back(), g_variant_new_string("none"));
  g_settings_sync();
}

UserProxy GnomeProxyBackend::Describe(const ProxyValues& values) const {
  const auto value_of = [&](const std::string& name) {
    return schemas_->KeptOrDefault(values, name);
  };
  UserProxy proxy;
  const std::string mode = g_variant_get_string(value_of("mode").get(), nullptr);
  if (mode == "auto") proxy.mode = UserProxy::Mode::kNotFollowed;
  if (mode != "manual") return proxy;
  const auto port = static_cast<std::uint16_t>(g_variant_get_int32(value_of("http.port").get()));
  const auto address =
      ParseProxyAddress(g_variant_get_string(value_of("http.host").get(), nullptr), port);
  if (!address) return proxy;
  proxy.mode = UserProxy::Mode::kManual;
  proxy.host = address->host;
  proxy.port = port;
  gchar** ignore = g_settings_get_strv(schemas_->settings[0].get(), "ignore-hosts");
  for (gchar** entry = ignore; *entry != nullptr; ++entry) proxy.ignore_hosts.emplace_back(*entry);
  g_strfreev(ignore);
  return proxy;
}

void GnomeProxyBackend::Restore(const ProxyValues& values) {
  for (const Key& key : SwitchedKeys()) {
    const auto kept = values.find(key.name);
    GVariantPtr value;
    if (kept != values.end()) value = ParseKept(schemas_->Of(key), key.key, kept->second);
    // A kept value that no longer parses is treated as never set.
    if (value) {
      schemas_->Set(key, value.get());
    } else {
      g_settings_reset(schemas_->Of(key), key.key);
    }
  }
  g_settings_sync();
}

}  // namespace clipwarden::system
