// Feeds bytes to a connection's line operations and header block reader.
//
// Input: one control byte, then the bytes the peer sends. Bit 0 of the
// control byte picks the mode (0: header blocks, 1: single lines); the other
// seven bits give the size of the pieces the bytes arrive in (0: at once).
//
// Lines are checked against a model of the line rules: a line ends at LF,
// one CR before the LF is dropped, an LF more than 16384 bytes from the line
// start fails the read, and the end of the stream before an LF fails it.
// Header blocks are checked by their lookups and by writing each block out
// and reading it back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/TextUtils.h"
#include "fuzz/FuzzSupport.h"
#include "proxy/ProxyErrors.h"
#include "proxy/TIdHeaderList.h"
#include "proxy/TIdTCPConnection.h"

namespace {

using clipwarden::fuzz::PreloadedSocketPair;
using clipwarden::proxy::EIdConnClosedGracefully;
using clipwarden::proxy::EIdReadLnMaxLineLengthExceeded;
using clipwarden::proxy::TIdHeaderList;
using clipwarden::proxy::TIdTCPConnection;

constexpr std::size_t kMaxInput = 32 * 1024;  // one receive holds a whole piece
constexpr std::size_t kMaxLine = TIdTCPConnection::kMaxLineLength;

enum class LineOutcome { kLine, kTooLong, kClosed };

// What ReadLine must do with `input` from `at`; on kLine, `next` is where the
// following line starts and `line` the text it must return.
LineOutcome ModelLine(std::string_view input, std::size_t at, std::size_t& next,
                      std::string& line) {
  const std::size_t lf = input.find('\n', at);
  if (lf == std::string_view::npos) {
    return input.size() - at > kMaxLine ? LineOutcome::kTooLong : LineOutcome::kClosed;
  }
  if (lf - at > kMaxLine) return LineOutcome::kTooLong;
  std::size_t end = lf;
  if (end > at && input[end - 1] == '\r') --end;
  line.assign(input.substr(at, end - at));
  next = lf + 1;
  return LineOutcome::kLine;
}

void CheckLines(TIdTCPConnection& connection, std::string_view input) {
  std::size_t at = 0;
  for (;;) {
    std::size_t next = 0;
    std::string expected;
    const LineOutcome outcome = ModelLine(input, at, next, expected);
    try {
      const std::string line = connection.ReadLine();
      FUZZ_CHECK(outcome == LineOutcome::kLine);
      FUZZ_CHECK(line == expected);
      at = next;
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      FUZZ_CHECK(outcome == LineOutcome::kTooLong);
      return;
    } catch (const EIdConnClosedGracefully&) {
      FUZZ_CHECK(outcome == LineOutcome::kClosed);
      return;
    }
  }
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view ModelTrim(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// The value starting at `index`, unfolded step by step: the value so far and
// the next continuation line, each trimmed, joined with one space.
std::string ModelLineValue(const TIdHeaderList& list, std::size_t index) {
  std::string_view first = list[index];
  const std::size_t colon = first.find(':');
  if (colon != std::string_view::npos) first.remove_prefix(colon + 1);
  while (!first.empty() && IsTrimmed(first.front())) first.remove_prefix(1);
  std::string value(first);
  for (std::size_t i = index + 1; i < list.Count(); ++i) {
    const std::string& next = list[i];
    if (next.empty() || (next.front() != ' ' && next.front() != '\t')) break;
    value = std::string(ModelTrim(value)) + " " + std::string(ModelTrim(next));
  }
  return std::string(ModelTrim(value));
}

// Lookups of the first lines' names (every lookup scans the list, so all of
// them would make a run quadratic in the line count).
void CheckLookups(const TIdHeaderList& list) {
  constexpr std::size_t kLookups = 64;
  for (std::size_t i = 0; i < list.Count() && i < kLookups; ++i) {
    const std::string name = list.LineName(i);
    FUZZ_CHECK(name.find(':') == std::string::npos);
    const long found = list.FindName(name);
    // The first line of a name wins, so no later line is ever found.
    FUZZ_CHECK(found >= 0 && static_cast<std::size_t>(found) <= i);
    const std::string value = list.LineValue(static_cast<long>(i));
    // The model copies the whole value at every join; short lists only.
    if (list.Count() <= 1024) FUZZ_CHECK(value == ModelLineValue(list, i));
    FUZZ_CHECK(value.empty() || (!IsTrimmed(value.front()) && !IsTrimmed(value.back())));
    FUZZ_CHECK(list.ValueByName(name) == list.LineValue(found));
  }
  FUZZ_CHECK(list.LineValue(static_cast<long>(list.Count())).empty());
  FUZZ_CHECK(list.LineValue(-1).empty());
}

// A block written out and read back holds the same lines, except that a
// line starting with ".." loses its first "." once more on the way in, and
// except lines whose CR LF end no longer fits the line limit.
void CheckRoundTrip(const TIdHeaderList& list) {
  for (const std::string& line : list.Lines()) {
    if (line.size() >= kMaxLine) return;
  }
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  TIdTCPConnection writer{clipwarden::proxy::Socket(fds[0])};
  TIdTCPConnection reader{clipwarden::proxy::Socket(fds[1])};
  WriteHeaderBlock(writer, list);
  TIdHeaderList again;
  ReadHeaderBlock(reader, again);
  FUZZ_CHECK(again.Count() == list.Count());
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::string& line = list[i];
    const bool stuffed = line.size() >= 2 && line[0] == '.' && line[1] == '.';
    FUZZ_CHECK(again[i] == (stuffed ? line.substr(1) : line));
  }
  FUZZ_CHECK(!reader.HasBufferedInput());
}

void CheckBlocks(TIdTCPConnection& connection) {
  TIdHeaderList list;
  for (;;) {
    try {
      ReadHeaderBlock(connection, list);
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      return;
    } catch (const EIdConnClosedGracefully&) {
      return;
    }
    FUZZ_CHECK(list.Count() <= TIdTCPConnection::kMaxHeaderLines);
    for (const std::string& line : list.Lines()) {
      FUZZ_CHECK(line.find('\n') == std::string::npos);
      FUZZ_CHECK(!line.empty() && line.size() <= kMaxLine);
    }
    CheckLookups(list);
    CheckRoundTrip(list);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const std::uint8_t control = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  PreloadedSocketPair pair(bytes, control >> 1);
  TIdTCPConnection connection(pair.TakeNear());
  if ((control & 1) != 0) {
    CheckLines(connection, pair.Delivered());
  } else {
    CheckBlocks(connection);
  }
  return 0;
}
