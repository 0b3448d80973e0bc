#include "proxy/ParentProxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/DecimalText.h"
#include "base/TextUtils.h"
#include "proxy/AbsoluteUrl.h"

namespace clipwarden::proxy {

namespace {

// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};
  int Bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  const std::string copy(text);
  IpAddress address;
  for (const int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, copy.c_str(), address.bytes.data()) == 1) {
      address.family = family;
      return address;
    }
  }
  return std::nullopt;
}

bool SamePrefix(const IpAddress& a, const IpAddress& b, int prefix_bits) {
  if (a.family != b.family || prefix_bits < 0 || prefix_bits > a.Bits()) return false;
  const auto whole = static_cast<std::size_t>(prefix_bits / 8);
  if (!std::equal(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(whole),
                  b.bytes.begin())) {
    return false;
  }
  const int rest = prefix_bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// An ignore entry's port: any 16-bit number, 0 included (it matches no
// real exchange).
std::optional<std::uint16_t> EntryPort(std::string_view text) {
  const std::optional<std::uint64_t> value = base::ParseDecimal(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// An entry split into what it matches and the port it is limited to.
struct IgnoreEntry {
  std::string_view pattern;
  std::optional<std::uint16_t> port;
  bool valid = true;
};

IgnoreEntry SplitPort(std::string_view entry) {
  IgnoreEntry split{entry, std::nullopt};
  std::string_view port_text;
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return {entry, std::nullopt, false};
    split.pattern = entry.substr(1, close - 1);
    const std::string_view after = entry.substr(close + 1);
    if (after.empty()) return split;
    if (!after.starts_with(':')) return {entry, std::nullopt, false};
    port_text = after.substr(1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    const auto colon = entry.find(':');
    split.pattern = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  } else {
    return split;  // a name, an IPv4 address or a bare IPv6 address
  }
  split.port = EntryPort(port_text);
  split.valid = split.port.has_value();
  return split;
}

bool RangeMatches(std::string_view pattern, const std::optional<IpAddress>& host_address) {
  const auto slash = pattern.find('/');
  const std::optional<IpAddress> network = ParseIpAddress(pattern.substr(0, slash));
  const std::optional<std::uint64_t> bits = base::ParseDecimal(pattern.substr(slash + 1), 128);
  return network && bits && host_address &&
         SamePrefix(*network, *host_address, static_cast<int>(*bits));
}

bool NameMatches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    pattern.remove_prefix(2);
  } else if (pattern.starts_with('.')) {
    pattern.remove_prefix(1);
  }
  if (pattern.empty()) return false;
  if (host == pattern) return true;
  return host.size() > pattern.size() && host.ends_with(pattern) &&
         host[host.size() - pattern.size() - 1] == '.';
}

}  // namespace

bool IgnoreEntryMatches(std::string_view entry, std::string_view host, std::uint16_t port) {
  const std::string lower_entry = base::AsciiLower(base::Trim(entry));
  if (lower_entry.empty()) return false;
  if (lower_entry == "*") return true;
  const IgnoreEntry split = SplitPort(lower_entry);
  if (!split.valid || (split.port && *split.port != port)) return false;

  std::string lower_host = base::AsciiLower(host);
  if (lower_host.size() > 2 && lower_host.front() == '[' && lower_host.back() == ']') {
    lower_host = lower_host.substr(1, lower_host.size() - 2);
  }
  const std::optional<IpAddress> host_address = ParseIpAddress(lower_host);
  if (split.pattern.find('/') != std::string_view::npos) {
    return RangeMatches(split.pattern, host_address);
  }
  if (const std::optional<IpAddress> address = ParseIpAddress(split.pattern)) {
    return host_address && host_address->family == address->family &&
           host_address->bytes == address->bytes;
  }
  return !host_address && NameMatches(split.pattern, lower_host);
}

bool ParentProxy::Serves(std::string_view target_host, std::uint16_t target_port) const {
  if (!IsSet()) return false;
  return std::none_of(ignore_hosts.begin(), ignore_hosts.end(), [&](const std::string& entry) {
    return IgnoreEntryMatches(entry, target_host, target_port);
  });
}

bool ParentProxy::ServesUrl(std::string_view url) const {
  const std::optional<AbsoluteUrl> split = SplitAbsoluteUrl(url);
  return split && Serves(split->host, split->port);
}

void ParentProxy::Route(TIdTCPClient& client) const {
  if (Serves(client.Host, client.Port)) {
    client.ParentHost = host;
    client.ParentPort = port;
  } else {
    client.ParentHost.clear();
    client.ParentPort = 0;
  }
}

std::string ParentProxy::Address() const { return HostAndPort(host, port); }

std::string HostAndPort(std::string_view host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string text = v6 ? "[" + std::string(host) + "]" : std::string(host);
  return text + ":" + std::to_string(port);
}

std::string AbsoluteTarget(const TIdTCPClient& client, std::string_view path_with_params) {
  std::string target = "http://" + HostAndPort(client.Host, client.Port);
  if (!path_with_params.starts_with('/')) target += '/';
  target += path_with_params;
  return target;
}

}  // namespace clipwarden::proxy
