/*
 * Decides how each input a demuxer opens is read, and presents fetched bodies to FFmpeg as
 * AVIOContexts. Attach installs the hooks; OpenInput then sends an http read to OpenFromMemory, or
 * to OpenThroughFfmpeg for the inputs FFmpeg must read itself. OpenFromMemory takes a body from
 * the prefetch or fetches it on the spot, and a media playlist met there gives the prefetch its
 * next plan. OpenSegments joins a given list of segments into one input by the same means. All of
 * them share one stop condition, Stopped, which the client, the connection and FFmpeg's interrupt
 * callback poll.
 */
#include "save/NetworkAccess.h"

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/mem.h>
}

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "save/PlaylistSegments.h"
#include "save/PlaylistText.h"

namespace clipwarden::save {
namespace {

// Bounds the memory one fetched body can take. It also keeps the block count Decrypt passes as an
// int in range: 512 MiB is 33,554,432 blocks of 16 bytes.
constexpr std::size_t kMaxBodyBytes = 512u * 1024 * 1024;
constexpr int kMemoryBufferSize = 64 * 1024;

bool IsHttp(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

// An integer option a demuxer passed ("offset", "end_offset"), or -1.
std::int64_t IntegerOption(AVDictionary* options, const char* name) {
  const AVDictionaryEntry* entry =
      options != nullptr ? av_dict_get(options, name, nullptr, 0) : nullptr;
  if (entry == nullptr) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(entry->value, &end, 10);
  // The whole value must be a number: "", "12x" and "-5" all give -1, the same as an absent
  // option.
  return end != entry->value && *end == '\0' && value >= 0 ? value : -1;
}

// 16 bytes from 32 hex digits; false for anything else.
bool FromHex(const char* hex, std::uint8_t out[16]) {
  // Exactly 32 digits keep the index 2 * i + j within the string; its highest value is 31.
  if (hex == nullptr || std::strlen(hex) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = hex[2 * i + j];
      // Each digit shifts the earlier one up four bits: "a7" goes from 10 to 160, then to 167.
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= unsigned(c - 'A' + 10);
      else
        return false;
    }
    out[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// AES-128-CBC with PKCS#7 padding, in place; false when the body is not a
// whole number of blocks or its padding is wrong (a wrong key).
bool Decrypt(std::string& body, const std::uint8_t key[16], std::uint8_t iv[16]) {
  // An empty body must be turned away here, because the padding is read at body.size() - 1.
  if (body.empty() || body.size() % 16 != 0) return false;
  struct AesDeleter {
    void operator()(AVAES* aes) const { av_free(aes); }
  };
  std::unique_ptr<AVAES, AesDeleter> aes(av_aes_alloc());
  if (!aes || av_aes_init(aes.get(), key, 128, 1) != 0) return false;
  auto* data = reinterpret_cast<std::uint8_t*>(body.data());
  // FFmpeg allows source and destination to be the same buffer. It updates iv as it goes, so the
  // caller's array is used up by the call.
  av_aes_crypt(aes.get(), data, data, static_cast<int>(body.size() / 16), iv, 1);
  const std::uint8_t pad = data[body.size() - 1];
  // With pad between 1 and 16 and at least one block present, the subtraction below cannot go
  // under zero. A 32-byte body ending in five bytes of value 5 becomes 27 bytes; a 16-byte body
  // that is all padding becomes empty.
  if (pad == 0 || pad > 16) return false;
  for (std::size_t i = body.size() - pad; i < body.size(); ++i) {
    if (data[i] != pad) return false;
  }
  body.resize(body.size() - pad);
  return true;
}

}  // namespace

// A body held in memory, read by a demuxer through an AVIOContext of its own.
struct NetworkAccess::MemoryInput {
  std::string body;
  std::size_t at = 0;
  // Declared last, so it is destroyed first, while the body its callbacks read still exists.
  CustomIo io;

  static int Read(void* self, std::uint8_t* data, int size) {
    auto* input = static_cast<MemoryInput*>(self);
    const std::size_t left = input->body.size() - input->at;
    // The end has to be reported as AVERROR_EOF: a read callback may not return 0 for it.
    if (left == 0) return AVERROR_EOF;
    const std::size_t count = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(data, input->body.data() + input->at, count);
    input->at += count;
    return static_cast<int>(count);
  }
  static std::int64_t Seek(void* self, std::int64_t offset, int whence) {
    auto* input = static_cast<MemoryInput*>(self);
    const auto size = static_cast<std::int64_t>(input->body.size());
    // AVSEEK_SIZE is a question about the length, not a move, so the position stays.
    if (whence == AVSEEK_SIZE) return size;
    std::int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        to += static_cast<std::int64_t>(input->at);
        break;
      case SEEK_END:
        to += size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // A position equal to the size is valid, and the next Read reports the end. For 100 bytes,
    // SEEK_END with -10 gives 90, while 101 is refused and leaves the position alone.
    if (to < 0 || to > size) return AVERROR(EINVAL);
    input->at = static_cast<std::size_t>(to);
    return to;
  }
};

// Segments read one after the other as one stream, by a demuxer of its own.
struct NetworkAccess::SegmentInput {
  NetworkAccess* access = nullptr;
  std::vector<SegmentRef> segments;
  std::size_t next = 0;
  std::string body;
  std::size_t at = 0;
  CustomIo io;

  static int Read(void* self, std::uint8_t* data, int size) {
    auto* input = static_cast<SegmentInput*>(self);
    // A loop rather than a single test, so that an empty segment is passed over instead of
    // yielding a read of 0 bytes. The first call also enters it, as nothing is loaded yet.
    while (input->at == input->body.size()) {
      if (input->next == input->segments.size()) return AVERROR_EOF;
      input->body.clear();
      input->at = 0;
      // The index moves on before the result is known, so a segment that failed is not requested
      // again by a later read.
      const int error = input->access->Segment(input->segments[input->next++], input->body);
      if (error < 0) {
        input->access->RecordFailure(error);
        return error;
      }
    }
    // One read never spans two segments; it returns what is left of the current one, and the
    // demuxer asks again.
    const std::size_t count = std::min(input->body.size() - input->at, std::size_t(size));
    std::memcpy(data, input->body.data() + input->at, count);
    input->at += count;
    return static_cast<int>(count);
  }
};

// Members are initialised in their declared order, which matters here: connection_ and prefetch_
// use the member route_, not the parameter it was moved from, and prefetch_ needs fetch_ to exist.
// The flags Stopped reads are declared before the objects that call it.
NetworkAccess::NetworkAccess(SaveRoute route, const std::atomic<bool>& cancel,
                             const base::RequestHeaders* request, const std::string& url,
                             int connections)
    : route_(std::move(route)),
      cancel_(cancel),
      fetch_(request, url, [this] { return Stopped(); }),
      connection_(route_, [this] { return Stopped(); }),
      prefetch_(fetch_, route_, connections),
      interrupt_{&NetworkAccess::InterruptRequested, this} {}

// The prefetch's threads, in a backoff or a pause of the save, end at once.
NetworkAccess::~NetworkAccess() { ending_ = true; }

// A planned segment's error is returned as it stands; only a segment the prefetch has no plan for
// is fetched on the saving thread's connection.
int NetworkAccess::Segment(const SegmentRef& segment, std::string& body) {
  if (std::optional<int> planned = prefetch_.Take(segment, body)) return *planned;
  if (segment.IsRange()) {
    return fetch_.Part(connection_, segment.url, segment.from, segment.to, kMaxBodyBytes, body);
  }
  return fetch_.Whole(connection_, segment.url, kMaxBodyBytes, body);
}

int NetworkAccess::OpenSegments(std::vector<SegmentRef> segments, AVIOContext** pb) {
  auto input = std::make_unique<SegmentInput>();
  input->access = this;
  // A copy, because the list is needed twice: here for the reading order, and in the prefetch,
  // which receives the original below.
  input->segments = segments;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kMemoryBufferSize));
  if (buffer == nullptr) return AVERROR(ENOMEM);
  input->io.reset(avio_alloc_context(buffer, kMemoryBufferSize, 0, input.get(), &SegmentInput::Read,
                                     nullptr, nullptr));
  if (!input->io) {
    // The buffer belongs to this function until a context has taken it, so it is freed by hand
    // only when that allocation fails.
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  // The plan is added only once the allocations have succeeded, so a failed open starts no
  // fetching.
  prefetch_.AddPlan(std::move(segments));
  *pb = input->io.get();
  // Moving the unique_ptr leaves the SegmentInput at its address, which FFmpeg holds as the
  // callback's opaque pointer.
  segment_inputs_.push_back(std::move(input));
  return 0;
}

// Other threads may poll this, hence the atomics. Relaxed order is enough, as no other data is
// read on the strength of a flag.
bool NetworkAccess::Stopped() const {
  return Cancelled() || failed_.load(std::memory_order_relaxed) ||
         ending_.load(std::memory_order_relaxed);
}

int NetworkAccess::InterruptRequested(void* self) {
  return static_cast<const NetworkAccess*>(self)->Stopped() ? 1 : 0;
}

std::optional<int> NetworkAccess::Failure() const { return failure_; }

void NetworkAccess::RecordFailure(int error) {
  // AVERROR_EXIT is what an interrupted operation returns, so it is an effect of stopping, not a
  // cause. Nothing is recorded after a cancel either, which keeps a cancelled save from looking
  // like a failed one.
  if (failure_ || Cancelled() || error == AVERROR_EXIT) return;
  failure_ = error;
  // Setting the flag makes Stopped true, which ends the requests still running. failure_ itself is
  // a plain optional, so other threads must look at the flag instead.
  failed_ = true;
}

// Goes past the prefetch and does not record a failure; the caller has to act on the returned
// error.
int NetworkAccess::FetchWhole(const std::string& url, std::size_t limit, std::string& body) {
  return fetch_.Whole(connection_, url, limit, body);
}

void NetworkAccess::Attach(AVFormatContext* context) {
  // The hooks are static functions and find their object through opaque, so the context's opaque
  // must not be used for anything else.
  context->opaque = this;
  context->interrupt_callback = interrupt_;
  context->io_open = &NetworkAccess::OpenInput;
  context->io_close2 = &NetworkAccess::CloseInput;
}

int NetworkAccess::OpenInput(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                             AVDictionary** options) {
  auto* access = static_cast<NetworkAccess*>(context->opaque);
  const std::string_view name(url);
  // The prefix is removed only for the scheme test. OpenFromMemory gets the full URL, since
  // "crypto+" is how it knows to decrypt.
  const std::string_view plain = name.substr(0, 7) == "crypto+" ? name.substr(7) : name;
  // FFmpeg 5's DASH demuxer opens its segments itself, past this hook, with
  // the route it copies from its manifest's input: that one input is
  // FFmpeg's own (without the secrets). Whatever it opens through here
  // (FFmpeg 7 may) is served like any other.
  const bool dash_manifest = pb == &context->pb && context->iformat != nullptr &&
                             std::strcmp(context->iformat->name, "dash") == 0;
  const int result = IsHttp(plain) && !dash_manifest && (flags & AVIO_FLAG_WRITE) == 0
                         ? access->OpenFromMemory(pb, url, options != nullptr ? *options : nullptr)
                         : access->OpenThroughFfmpeg(pb, url, flags, options);
  if (result < 0) {
    access->RecordFailure(result);
  } else if (pb == &context->pb && access->memory_inputs_.count(*pb) != 0) {
    // avformat_close_input closes a demuxer's own input with avio_close,
    // not through io_close2: marked as the caller's, it is left to this
    // object, which frees it with the others.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  return result;
}

int NetworkAccess::OpenFromMemory(AVIOContext** pb, const std::string& url, AVDictionary* options) {
  const bool encrypted = url.rfind("crypto+", 0) == 0;
  const std::string plain = encrypted ? url.substr(7) : url;
  auto input = std::make_unique<MemoryInput>();
  int error = 0;
  // A byte range of the file: [offset, end_offset).
  const std::int64_t from = IntegerOption(options, "offset");
  const std::int64_t end = IntegerOption(options, "end_offset");
  // An offset of 0 without an end is the whole file and takes the ordinary path below, as do
  // absent options (both -1).
  if (from > 0 || (from == 0 && end > 0)) {
    if (end >= 0 && end <= from) return AVERROR(EINVAL);
    // end_offset is exclusive and SegmentRef's end inclusive: offset 1000 with end_offset 1500
    // becomes 1000 to 1499, 500 bytes. An end of -1 leaves the range open.
    const SegmentRef range{plain, from, end >= 0 ? end - 1 : -1};
    if (std::optional<int> planned = prefetch_.Take(range, input->body)) {
      error = *planned;
    } else {
      error = fetch_.Part(connection_, plain, range.from, range.to, kMaxBodyBytes, input->body);
    }
  } else if (std::optional<int> planned = prefetch_.Take(plain, input->body)) {
    error = *planned;
  } else {
    std::string final_url;
    error = fetch_.Whole(connection_, plain, kMaxBodyBytes, input->body, &final_url);
    // The first 4096 bytes are enough to tell a playlist from media, so a large segment is not
    // parsed in full. Planned segments never come this way.
    const PlaylistText kind = PlaylistText::Parse(std::string_view(input->body).substr(0, 4096));
    if (error == 0 && kind.GetKind() == PlaylistText::Kind::kHlsMedia) {
      PlaylistSegments segments = PlaylistSegments::Parse(input->body, final_url);
      // The demuxer knows only the URL it asked for, not the one a redirect led to. Giving it
      // absolute URLs makes its later opens name the same segments as the plan.
      input->body = std::move(segments.absolute);
      if (segments.ranges.empty()) {
        prefetch_.AddPlan(std::move(segments.segments));
      } else {
        prefetch_.AddPlan(std::move(segments.ranges));
      }
    } else if (error == 0 && kind.GetKind() == PlaylistText::Kind::kHlsMaster) {
      // A master playlist names other playlists, not segments, so no plan is added.
      input->body = PlaylistSegments::Parse(input->body, final_url).absolute;
    }
  }
  if (error < 0) return error;
  if (encrypted) {
    const AVDictionaryEntry* key = av_dict_get(options, "key", nullptr, 0);
    const AVDictionaryEntry* iv = av_dict_get(options, "iv", nullptr, 0);
    std::uint8_t key_bytes[16];
    std::uint8_t iv_bytes[16];
    // Missing or malformed options end up here as well as a failed decryption. The body is
    // decrypted in place before a context exists, so the demuxer sees only the plain bytes.
    if (key == nullptr || iv == nullptr || !FromHex(key->value, key_bytes) ||
        !FromHex(iv->value, iv_bytes) || !Decrypt(input->body, key_bytes, iv_bytes)) {
      return AVERROR_INVALIDDATA;
    }
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kMemoryBufferSize));
  if (buffer == nullptr) return AVERROR(ENOMEM);
  input->io.reset(avio_alloc_context(buffer, kMemoryBufferSize, 0, input.get(), &MemoryInput::Read,
                                     nullptr, &MemoryInput::Seek));
  if (!input->io) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  *pb = input->io.get();
  // Keyed by the context, which is all CloseInput is given to find the body again. *pb is set
  // before this, as input is empty after the move.
  memory_inputs_.emplace(*pb, std::move(input));
  return 0;
}

int NetworkAccess::OpenThroughFfmpeg(AVIOContext** pb, const char* url, int flags,
                                     AVDictionary** options) {
  // Stands in when the caller passes no options, and is the only dictionary freed here; the
  // caller's stays the caller's.
  AVDictionary* local = nullptr;
  AVDictionary** used = options != nullptr ? options : &local;
  // Set for a direct route too, so that FFmpeg does not take the
  // environment's http_proxy (the route's login rides in its user-info).
  // Of the browser's headers, only those every host may have: FFmpeg's
  // http follows redirects itself, and the DASH demuxer copies these
  // options to every segment it opens, on any host.
  av_dict_set(used, "http_proxy", route_.ProxyOption().c_str(), 0);
  std::string user_agent;
  std::string referer;
  for (const std::string& line : fetch_.HeadersFor(url)) {
    // 12 and 9 are the lengths of "User-Agent: " and "Referer: ", so only the value is kept.
    if (line.rfind("User-Agent: ", 0) == 0) user_agent = line.substr(12);
    if (line.rfind("Referer: ", 0) == 0) referer = line.substr(9);
  }
  av_dict_set(used, "user_agent", user_agent.c_str(), 0);
  // A null value deletes the entry, so a referer already in the dictionary does not survive when
  // there is none to send.
  av_dict_set(used, "referer", referer.empty() ? nullptr : referer.c_str(), 0);
  av_dict_set(used, "headers", nullptr, 0);
  const int result = avio_open2(pb, url, flags, &interrupt_, used);
  av_dict_free(&local);
  return result;
}

int NetworkAccess::CloseInput(AVFormatContext* context, AVIOContext* pb) {
  auto* access = static_cast<NetworkAccess*>(context->opaque);
  if (const auto it = access->memory_inputs_.find(pb); it != access->memory_inputs_.end()) {
    // Erasing frees the context together with its body. The return matters: avio_close would take
    // the opaque pointer for one of FFmpeg's own connections.
    access->memory_inputs_.erase(it);
    return 0;
  }
  // These checks must come before avio_close, which frees pb. After a cancel an input that stops
  // early is expected and says nothing.
  if (pb != nullptr && !access->Cancelled()) {
    if (pb->error < 0 && pb->error != AVERROR_EOF) {
      access->RecordFailure(pb->error);
    } else {
      const std::int64_t size = avio_size(pb);
      // Reaching the end at byte 600 of a stated 1000 is a cut-off body. The avio_feof test spares
      // an input the demuxer closed early by choice, and a size of 0 or less means the length is
      // not known.
      if (size > 0 && avio_tell(pb) < size && avio_feof(pb)) {
        access->RecordFailure(AVERROR(EIO));
      }
    }
  }
  return avio_close(pb);
}

}  // namespace clipwarden::save
