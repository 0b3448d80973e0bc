#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "save/SegmentRef.h"

namespace clipwarden::save {

// One stream of a DASH save: what a player fetches for one Representation,
// its initialization segment first, each an absolute URL or a byte range
// of one.
struct DashStream {
  std::vector<SegmentRef> segments;
  bool video = false;
};

// What a save of a static DASH manifest fetches, read from its text alone
// (no sockets): the chosen video Representation and the best audio one
// (by bandwidth, of the first audio AdaptationSet), each as the list of its
// segments. The forms whose URLs the text tells: SegmentTemplate with
// $Number$ (startNumber, duration and timescale over the Period's
// duration) or with a SegmentTimeline ($Time$ or $Number$), and
// SegmentList with SegmentURL (a file each, or byte ranges: mediaRange, an
// Initialization range); BaseURL at every level. For anything else
// (SegmentBase, several Periods, a duration it cannot read) there is no
// plan: the caller reads the manifest another way.
// Malformed text is never an error, only no plan.
struct DashPlan {
  std::vector<DashStream> streams;
  double duration = 0.0;  // seconds

  // `text` was read from `url`; `representation` is the id of the video
  // Representation to take, empty for the one of the highest bandwidth.
  static std::optional<DashPlan> Parse(std::string_view text, const std::string& url,
                                       const std::string& representation);
};

// An ISO 8601 duration as a manifest writes it ("PT1H2M3.5S", "P1DT2H"),
// in seconds; nothing when it is not one.
std::optional<double> IsoDuration(std::string_view text);

}  // namespace clipwarden::save
