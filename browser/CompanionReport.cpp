#include "browser/CompanionReport.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "base/TextUtils.h"

namespace clipwarden::browser {

namespace {

using Json = nlohmann::json;

// A top-level field as read: its JSON type and, for strings and integers, its
// value. Integers past the 64-bit signed range keep only that fact.
struct Field {
  enum class Type { kString, kInteger, kHugeInteger, kOther };
  Type type = Type::kOther;
  std::string text;
  std::int64_t integer = 0;
};

// Collects the scalar fields of one flat JSON object, without building a
// document: a nested object or array, a repeated key or a syntax error stops
// the parse with its reason.
class FlatObjectReader final : public nlohmann::json_sax<Json> {
 public:
  std::map<std::string, Field> fields;
  std::string error;

  bool null() override { return Store(Field{}); }
  bool boolean(bool) override { return Store(Field{}); }
  bool number_integer(number_integer_t value) override {
    return Store(Field{Field::Type::kInteger, {}, value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Store(Field{Field::Type::kHugeInteger, {}, 0});
    return Store(Field{Field::Type::kInteger, {}, static_cast<std::int64_t>(value)});
  }
  bool number_float(number_float_t, const string_t&) override { return Store(Field{}); }
  bool string(string_t& value) override {
    return Store(Field{Field::Type::kString, std::move(value), 0});
  }
  bool binary(binary_t&) override { return Store(Field{}); }
  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return Fail("not a JSON object");
    return Open();
  }
  bool end_array() override { return true; }
  bool key(string_t& name) override {
    if (fields.count(name) != 0) return Fail("field " + Printable(name) + " is given twice");
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return Fail("not JSON");
  }

 private:
  static std::string Printable(std::string_view name) {
    return base::QuotedText(name.substr(0, 64));
  }
  bool Fail(std::string reason) {
    if (error.empty()) error = std::move(reason);
    return false;
  }
  bool Open() {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return Fail("field " + Printable(key_) + " is not a scalar");
  }
  bool Store(Field field) {
    if (depth_ == 0) return Fail("not a JSON object");
    fields.emplace(std::move(key_), std::move(field));
    return true;
  }

  int depth_ = 0;
  std::string key_;
};

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool IsTokenCharacter(char c) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}

enum class Need { kRequired, kOptional };
enum class Kind { kUrl, kText, kToken };

// Reads the string field `name` into `out`; an empty reason when it is
// acceptable (or absent and optional).
std::string TakeString(std::map<std::string, Field>& fields, const std::string& name, Need need,
                       Kind kind, std::string& out) {
  const auto found = fields.find(name);
  if (found == fields.end()) return need == Need::kRequired ? name + " is missing" : "";
  if (found->second.type != Field::Type::kString) return name + " is not a string";
  std::string& text = found->second.text;
  switch (kind) {
    case Kind::kUrl:
      if (std::any_of(text.begin(), text.end(), IsControl)) return name + " holds a control byte";
      if (!IsHttpUrl(text)) return name + " is not an http or https URL";
      break;
    case Kind::kToken:
      if (text.empty() || text.size() > 32 ||
          !std::all_of(text.begin(), text.end(), IsTokenCharacter))
        return name + " is not an HTTP method";
      break;
    case Kind::kText:
      if (std::any_of(text.begin(), text.end(), IsControl)) return name + " holds a control byte";
      break;
  }
  out = std::move(text);
  return "";
}

std::string TakeOptionalSecret(std::map<std::string, Field>& fields, const std::string& name,
                               std::optional<std::string>& out) {
  if (fields.count(name) == 0) return "";
  std::string value;
  std::string reason = TakeString(fields, name, Need::kOptional, Kind::kText, value);
  if (reason.empty()) out = std::move(value);
  return reason;
}

std::string TakeInteger(std::map<std::string, Field>& fields, const std::string& name, Need need,
                        std::int64_t low, std::int64_t high, std::optional<std::int64_t>& out) {
  const auto found = fields.find(name);
  if (found == fields.end()) return need == Need::kRequired ? name + " is missing" : "";
  const Field& field = found->second;
  if (field.type != Field::Type::kInteger && field.type != Field::Type::kHugeInteger)
    return name + " is not an integer";
  if (field.type == Field::Type::kHugeInteger || field.integer < low || field.integer > high)
    return name + " is out of range";
  out = field.integer;
  return "";
}

// Latest time accepted: 2^53 ms, the largest integer a JavaScript number holds exactly.
constexpr std::int64_t kMaxTimeMs = std::int64_t{1} << 53;

CompanionMessage ReadReport(std::map<std::string, Field>& fields) {
  CompanionReport report;
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> time;
  const std::array<std::string, 12> reasons = {
      TakeString(fields, "url", Need::kRequired, Kind::kUrl, report.url),
      TakeString(fields, "method", Need::kRequired, Kind::kToken, report.method),
      TakeInteger(fields, "status", Need::kRequired, 100, 599, status),
      TakeString(fields, "content_type", Need::kRequired, Kind::kText, report.content_type),
      TakeInteger(fields, "size", Need::kOptional, 0, std::numeric_limits<std::int64_t>::max(),
                  report.size),
      TakeString(fields, "page_url", Need::kOptional, Kind::kUrl, report.page_url),
      TakeString(fields, "referer", Need::kOptional, Kind::kUrl, report.referer),
      TakeString(fields, "user_agent", Need::kOptional, Kind::kText, report.user_agent),
      TakeInteger(fields, "time", Need::kRequired, 0, kMaxTimeMs, time),
      TakeOptionalSecret(fields, "cookie", report.secrets.cookie),
      TakeOptionalSecret(fields, "origin", report.secrets.origin),
      TakeOptionalSecret(fields, "authorization", report.secrets.authorization),
  };
  for (const std::string& reason : reasons) {
    if (!reason.empty()) return FrameRefusal{reason};
  }
  report.status = static_cast<int>(*status);
  report.time_ms = *time;
  return report;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t low = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, low = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, low = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, low = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool IsHttpUrl(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::AsciiLower(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//") || rest.size() == 2) return false;
  if (std::string_view("/?#").find(rest[2]) != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

CompanionMessage ParseCompanionMessage(std::string_view body) {
  if (!IsWellFormedUtf8(body)) return FrameRefusal{"not UTF-8"};
  FlatObjectReader reader;
  const bool parsed = Json::sax_parse(body, &reader);
  if (!parsed) return FrameRefusal{reader.error.empty() ? "not JSON" : reader.error};
  std::map<std::string, Field>& fields = reader.fields;
  const auto type = fields.find("type");
  if (type == fields.end() || type->second.type != Field::Type::kString)
    return FrameRefusal{"type is missing or not a string"};
  if (type->second.text == "hello") return CompanionHello{};
  if (type->second.text == "report") return ReadReport(fields);
  return FrameRefusal{"type is neither \"report\" nor \"hello\""};
}

std::string EncodeCompanionReport(const CompanionReport& report) {
  Json json = {{"type", "report"},
               {"url", report.url},
               {"method", report.method},
               {"status", report.status},
               {"content_type", report.content_type},
               {"time", report.time_ms}};
  if (report.size) json["size"] = *report.size;
  const std::array<std::pair<const char*, const std::string*>, 3> texts = {
      {{"page_url", &report.page_url},
       {"referer", &report.referer},
       {"user_agent", &report.user_agent}}};
  for (const auto& [name, value] : texts) {
    if (!value->empty()) json[name] = *value;
  }
  const CompanionSecrets& secrets = report.secrets;
  if (secrets.cookie) json["cookie"] = *secrets.cookie;
  if (secrets.origin) json["origin"] = *secrets.origin;
  if (secrets.authorization) json["authorization"] = *secrets.authorization;
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string EncodeCompanionHello() { return R"({"type":"hello"})"; }

}  // namespace clipwarden::browser
