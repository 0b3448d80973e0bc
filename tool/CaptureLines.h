#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "capture/VideoCatalogue.h"

namespace clipwarden::tool {

// The two output forms of clipwarden-capture, one line per listed entry, each
// ending with "\n" and never holding another line end.

// "URL<TAB>size": the URL without its line end, with control bytes, blanks,
// DEL and bytes above 0x7F percent-encoded, so that a request line cannot
// inject terminal escapes or break the format. Ordinary URLs print exactly
// as stored.
std::string TextLine(const capture::CatalogueEntry& entry);

// The URL of TextLine alone: without its line end, the same bytes encoded.
std::string PrintableUrl(std::string_view url_text);

// One JSON object (JSON Lines) with the fields url, size, length, type,
// status, method, time (RFC 3339, UTC, milliseconds) and source ("proxy" or
// "browser"). Nothing of the request's headers is ever written. Strings are written
// as UTF-8: valid UTF-8 is kept, JSON escapes control characters, and each
// ill-formed sequence (a stray byte, or the longest start of a sequence that
// breaks off) becomes one U+FFFD, as Python's bytes.decode("utf-8",
// "replace") reads it. The line is valid JSON whatever the bytes were.
std::string JsonLine(const capture::CatalogueEntry& entry);

// A time as RFC 3339 UTC with milliseconds: "2024-05-01T12:30:00.250Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point time);

}  // namespace clipwarden::tool
