#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace clipwarden::browser {

// What a request carried that could let someone else act as the user. They
// stay in memory, go only to the host that the entry's URL names, and are
// never written to a file, a log line or any output.
struct CompanionSecrets {
  std::optional<std::string> cookie;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;

  bool operator==(const CompanionSecrets&) const = default;
};

// One media response head that the browser saw, as the companion reports it.
struct CompanionReport {
  std::string url;                   // http or https, ASCII, no blanks or control bytes
  std::string method;                // the request's method, a token ("GET")
  int status = 0;                    // 100..599
  std::string content_type;          // the Content-Type value, empty when none
  std::optional<std::int64_t> size;  // the whole resource's length, when known
  std::string page_url;              // the page that asked (http or https), empty when none
  std::string referer;               // the request's Referer (http or https), empty when none
  std::string user_agent;            // the request's User-Agent, empty when none
  std::int64_t time_ms = 0;          // when the head arrived, ms since the epoch
  CompanionSecrets secrets;

  bool operator==(const CompanionReport&) const = default;
};

// The host's greeting to Clipwarden, its first frame on a connection: it
// tells a companion from anything else that connects.
struct CompanionHello {
  bool operator==(const CompanionHello&) const = default;
};

// Why a frame was refused: one line that names the field at fault, never a
// value (a value may be a secret, or a URL that carries one).
struct FrameRefusal {
  std::string reason;
};

using CompanionMessage = std::variant<CompanionReport, CompanionHello, FrameRefusal>;

// Reads one frame's body: well-formed UTF-8, one JSON object with scalar
// fields only, each field given once. {"type":"hello"} is a hello;
// {"type":"report", ...} a report, whose fields are checked one by one:
//   url, method, content_type: strings; status, time: integers; size: a
//   non-negative integer, optional; page_url, referer, user_agent, cookie,
//   origin, authorization: optional strings.
// url, page_url and referer must be http or https URLs; no string may hold a
// control byte (CR, LF, NUL and the rest, DEL). Fields it does not know are
// ignored when they are scalars.
CompanionMessage ParseCompanionMessage(std::string_view body);

// The report's frame body, the one form the host sends and Clipwarden reads:
// absent optional fields and empty texts are left out.
std::string EncodeCompanionReport(const CompanionReport& report);
// The hello frame's body.
std::string EncodeCompanionHello();

// True for "http://" or "https://" (scheme letters in either case), a
// non-empty host part, and nothing but printable ASCII without blanks.
bool IsHttpUrl(std::string_view text);
// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool IsWellFormedUtf8(std::string_view text);

}  // namespace clipwarden::browser
