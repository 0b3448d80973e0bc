#include "system/UserProxy.h"

#include "base/TextUtils.h"

namespace clipwarden::system {

namespace {

bool IsLoopbackName(std::string_view host) {
  const std::string lower = base::AsciiLower(host);
  return lower == "localhost" || lower == "::1" || lower == "[::1]" || lower.starts_with("127.");
}

}  // namespace

std::optional<HostPort> ParseProxyAddress(std::string_view text, std::uint16_t default_port) {
  text = base::Trim(text);
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    text.remove_prefix(scheme + 3);
  }
  // The credentials end at the last "@" before any path.
  text = text.substr(0, text.find('/'));
  if (const auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);

  HostPort address{std::string(), default_port};
  std::string_view port_text;
  if (const auto blank = text.find(' '); blank != std::string_view::npos) {
    port_text = base::Trim(text.substr(blank + 1));
    text = text.substr(0, blank);
  }
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (text.substr(close + 1).starts_with(':')) port_text = text.substr(close + 2);
    text = text.substr(1, close - 1);
  } else if (const auto colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    port_text = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  if (text.empty()) return std::nullopt;
  address.host = std::string(text);
  if (!port_text.empty()) address.port = base::PortFromText(port_text, default_port);
  return address;
}

ParentProxyChoice ChooseParentProxy(const std::vector<UserProxy>& settings,
                                    std::uint16_t own_port) {
  ParentProxyChoice choice;
  for (const UserProxy& setting : settings) {
    if (setting.mode == UserProxy::Mode::kNotFollowed) choice.not_followed = true;
    if (setting.mode != UserProxy::Mode::kManual || setting.host.empty() || setting.port == 0) {
      continue;
    }
    if (setting.port == own_port && IsLoopbackName(setting.host)) continue;
    choice.parent = proxy::ParentProxy{setting.host, setting.port, setting.ignore_hosts};
    choice.not_followed = false;
    return choice;
  }
  return choice;
}

}  // namespace clipwarden::system
