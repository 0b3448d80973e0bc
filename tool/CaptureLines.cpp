#include "tool/CaptureLines.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace clipwarden::tool {

namespace {

std::string_view WithoutLineEnd(std::string_view url) {
  if (url.ends_with("\r\n")) url.remove_suffix(2);
  return url;
}

}  // namespace

std::string PrintableUrl(std::string_view url_text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  const std::string_view url = WithoutLineEnd(url_text);
  std::string line;
  line.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      line += c;
    } else {
      line += '%';
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    }
  }
  return line;
}

std::string TextLine(const capture::CatalogueEntry& entry) {
  std::string line = PrintableUrl(entry.url_text);
  line += '\t';
  line += entry.size_text;
  line += '\n';
  return line;
}

std::string JsonLine(const capture::CatalogueEntry& entry) {
  // An ordered_json keeps the fields in the documented order.
  nlohmann::ordered_json object;
  object["url"] = std::string(WithoutLineEnd(entry.url_text));
  object["size"] = entry.size_text;
  object["length"] = entry.length ? nlohmann::ordered_json(*entry.length) : nullptr;
  object["type"] = entry.content_type;
  object["status"] = entry.status ? nlohmann::ordered_json(*entry.status) : nullptr;
  object["method"] = entry.method;
  object["time"] = Rfc3339Utc(entry.time);
  object["source"] = std::string(capture::SourceName(entry.source));
  std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  return line;
}

std::string Rfc3339Utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date(day);
  const hh_mm_ss clock(milliseconds - day);
  // Room for the widest each field could print, which GCC 14 checks.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

}  // namespace clipwarden::tool
