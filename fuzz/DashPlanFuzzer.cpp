// Feeds manifests to the reader of a DASH save's segments.
//
// Input: the text of a DASH manifest, as a server sends it. Whatever it
// holds, reading it ends, a plan holds one or two streams (a video one
// first), each of at least one segment with a URL, every range in order,
// and a manifest's duration is never negative.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "save/DashPlan.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using clipwarden::save::DashPlan;
  using clipwarden::save::DashStream;
  using clipwarden::save::SegmentRef;
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const char* representation : {"", "0", "v"}) {
    const std::optional<DashPlan> plan =
        DashPlan::Parse(text, "http://a.test/v/manifest.mpd", representation);
    if (!plan) continue;
    FUZZ_CHECK(!plan->streams.empty() && plan->streams.size() <= 2);
    FUZZ_CHECK(plan->duration >= 0.0);
    for (std::size_t i = 0; i < plan->streams.size(); ++i) {
      const DashStream& stream = plan->streams[i];
      FUZZ_CHECK(!stream.segments.empty());
      FUZZ_CHECK(!stream.video || i == 0);
      for (const SegmentRef& segment : stream.segments) {
        FUZZ_CHECK(!segment.url.empty());
        FUZZ_CHECK(!segment.IsRange() || segment.to >= segment.from);
      }
    }
  }
  const std::optional<double> seconds = clipwarden::save::IsoDuration(text.substr(0, 64));
  FUZZ_CHECK(!seconds || *seconds >= 0.0);
  return 0;
}
