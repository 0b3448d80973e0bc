#include "save/NetworkAccess.h"

#include <cctype>
#include <cerrno>
#include <string_view>
#include <utility>

namespace clipwarden::save {

namespace {

// "scheme://host:port" of an absolute URL, lowered, without user-info, or
// empty when it names none: the one origin the browser's secrets may go to.
std::string AuthorityOf(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::size_t start = scheme_end + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string text(url.substr(0, start));
  text.append(authority);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

NetworkAccess::NetworkAccess(SaveRoute route, const std::atomic<bool>& cancel,
                             const base::RequestHeaders* request, const std::string& url)
    : route_(std::move(route)),
      cancel_(cancel),
      request_(request),
      own_authority_(AuthorityOf(url)),
      interrupt_{&NetworkAccess::InterruptRequested, this} {}

int NetworkAccess::InterruptRequested(void* self) {
  const auto* access = static_cast<const NetworkAccess*>(self);
  return access->Cancelled() || access->failure_.has_value() ? 1 : 0;
}

void NetworkAccess::RecordFailure(int error) {
  if (!failure_ && !Cancelled() && error != AVERROR_EXIT) failure_ = error;
}

void NetworkAccess::SetRoute(AVDictionary** options, const char* url) const {
  // Set for a direct route too, so that FFmpeg does not take the
  // environment's http_proxy.
  av_dict_set(options, "http_proxy", route_.ProxyOption().c_str(), 0);
  if (request_ == nullptr) return;
  if (!request_->user_agent.empty()) {
    av_dict_set(options, "user_agent", request_->user_agent.c_str(), 0);
  }
  if (!request_->referer.empty()) av_dict_set(options, "referer", request_->referer.c_str(), 0);
  if (own_authority_.empty() || AuthorityOf(url) != own_authority_) {
    // A demuxer hands on the headers of the playlist it came from: another
    // host gets none of them.
    av_dict_set(options, "headers", nullptr, 0);
    return;
  }
  std::string headers;
  const auto add = [&headers](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    headers.append(name).append(": ").append(value).append("\r\n");
  };
  add("Cookie", request_->cookie);
  add("Origin", request_->origin);
  add("Authorization", request_->authorization);
  if (!headers.empty()) av_dict_set(options, "headers", headers.c_str(), 0);
}

Reader NetworkAccess::Open(const std::string& url, int& error) {
  Options options;
  SetRoute(options.Address(), url.c_str());
  AVIOContext* reader = nullptr;
  error = avio_open2(&reader, url.c_str(), AVIO_FLAG_READ, &interrupt_, options.Address());
  if (error < 0) return nullptr;
  return Reader(reader);
}

void NetworkAccess::Attach(AVFormatContext* context) {
  context->opaque = this;
  context->interrupt_callback = interrupt_;
  context->io_open = &NetworkAccess::OpenInput;
  context->io_close2 = &NetworkAccess::CloseInput;
}

int NetworkAccess::OpenInput(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                             AVDictionary** options) {
  auto* access = static_cast<NetworkAccess*>(context->opaque);
  AVDictionary* local = nullptr;
  AVDictionary** used = options != nullptr ? options : &local;
  access->SetRoute(used, url);
  const int result = avio_open2(pb, url, flags, &access->interrupt_, used);
  av_dict_free(&local);
  if (result < 0) access->RecordFailure(result);
  return result;
}

int NetworkAccess::CloseInput(AVFormatContext* context, AVIOContext* pb) {
  auto* access = static_cast<NetworkAccess*>(context->opaque);
  if (pb != nullptr && !access->Cancelled()) {
    if (pb->error < 0 && pb->error != AVERROR_EOF) {
      access->RecordFailure(pb->error);
    } else {
      const std::int64_t size = avio_size(pb);
      if (size > 0 && avio_tell(pb) < size && avio_feof(pb)) {
        access->RecordFailure(AVERROR(EIO));
      }
    }
  }
  return avio_close(pb);
}

}  // namespace clipwarden::save
