// The browser companion's reader of what a browser (through the host) sends:
// FrameDecoder cutting a stream fed in pieces, and ParseCompanionMessage on
// every frame. The first input byte picks the piece size; the rest is the
// stream. Checked against the rules the reader promises: the frames fed
// whole and fed in pieces are the same; an accepted report has only http(s)
// URLs and no control byte anywhere, and what the host sends on reads back
// as the same report.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/CompanionReport.h"
#include "browser/NativeFrame.h"
#include "fuzz/FuzzSupport.h"

namespace {

using clipwarden::browser::CompanionReport;
using clipwarden::browser::FrameDecoder;

// Small limits, so that oversized and unreadable frames are within reach.
constexpr std::uint32_t kMaxFrame = 4096;
constexpr std::uint64_t kMaxSkippable = 8192;

std::vector<std::string> Cut(std::string_view stream, std::size_t piece) {
  FrameDecoder decoder(kMaxFrame, kMaxSkippable);
  std::vector<std::string> events;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    decoder.Feed(stream.substr(at, piece));
    while (auto event = decoder.Next()) {
      const char kind = "fou"[static_cast<int>(event->kind)];
      FUZZ_CHECK(event->body.size() <= kMaxFrame);
      events.push_back(kind + std::to_string(event->length) + ":" + event->body);
    }
  }
  return events;
}

bool Clean(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

void CheckReport(const CompanionReport& report) {
  FUZZ_CHECK(clipwarden::browser::IsHttpUrl(report.url));
  FUZZ_CHECK(report.page_url.empty() || clipwarden::browser::IsHttpUrl(report.page_url));
  FUZZ_CHECK(report.referer.empty() || clipwarden::browser::IsHttpUrl(report.referer));
  FUZZ_CHECK(report.status >= 100 && report.status <= 599);
  FUZZ_CHECK(!report.size || *report.size >= 0);
  for (const std::string* text : {&report.url, &report.method, &report.content_type,
                                  &report.page_url, &report.referer, &report.user_agent}) {
    FUZZ_CHECK(Clean(*text));
  }
  for (const auto* secret :
       {&report.secrets.cookie, &report.secrets.origin, &report.secrets.authorization}) {
    FUZZ_CHECK(!*secret || Clean(**secret));
  }
  const auto again = clipwarden::browser::ParseCompanionMessage(
      clipwarden::browser::EncodeCompanionReport(report));
  FUZZ_CHECK(std::holds_alternative<CompanionReport>(again));
  FUZZ_CHECK(std::get<CompanionReport>(again) == report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> whole = Cut(stream, std::max<std::size_t>(stream.size(), 1));
  FUZZ_CHECK(Cut(stream, piece) == whole);
  for (const std::string& event : whole) {
    if (event[0] != 'f') continue;
    const std::string_view body = std::string_view(event).substr(event.find(':') + 1);
    const auto message = clipwarden::browser::ParseCompanionMessage(body);
    if (const auto* report = std::get_if<CompanionReport>(&message)) CheckReport(*report);
  }
  // The body alone, as one frame, without the framing in the way.
  const auto message = clipwarden::browser::ParseCompanionMessage(stream);
  if (const auto* report = std::get_if<CompanionReport>(&message)) CheckReport(*report);
  return 0;
}
