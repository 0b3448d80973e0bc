// Feeds playlists and manifests to the reader of a stream's variants.
//
// Input: the text of an HLS master playlist or a DASH manifest, as a server
// sends it. Whatever it holds, reading it ends, every number read is
// positive or 0, every attribute value read is a slice of its own line, and
// each quality chooses one of the variants listed (none only when there are
// none).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "save/PlaylistText.h"
#include "save/Variants.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using clipwarden::save::PlaylistText;
  using clipwarden::save::Quality;
  using clipwarden::save::Variant;
  using clipwarden::save::VariantList;
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const VariantList list = VariantList::Parse(text, "http://a.test/v/master.m3u8");
  for (const Variant& variant : list.variants) {
    FUZZ_CHECK(variant.width >= 0 && variant.height >= 0 && variant.bit_rate >= 0);
    FUZZ_CHECK(!clipwarden::save::Describe(variant).empty());
  }
  for (const Quality& quality : {Quality::Best(), Quality::Worst(), Quality::Height(720)}) {
    const Variant* chosen = quality.Choose(list.variants);
    FUZZ_CHECK((chosen == nullptr) == list.variants.empty());
    FUZZ_CHECK(chosen == nullptr || (chosen >= list.variants.data() &&
                                     chosen < list.variants.data() + list.variants.size()));
  }

  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    for (const char* name : {"BANDWIDTH", "RESOLUTION", "URI", "CODECS"}) {
      FUZZ_CHECK(Within(PlaylistText::Attribute(line, name), line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}
