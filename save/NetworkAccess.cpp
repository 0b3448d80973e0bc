#include "save/NetworkAccess.h"

#include <cerrno>
#include <utility>

namespace clipwarden::save {

NetworkAccess::NetworkAccess(SaveRoute route, const std::atomic<bool>& cancel)
    : route_(std::move(route)),
      cancel_(cancel),
      interrupt_{&NetworkAccess::InterruptRequested, this} {}

int NetworkAccess::InterruptRequested(void* self) {
  const auto* access = static_cast<const NetworkAccess*>(self);
  return access->Cancelled() || access->failure_.has_value() ? 1 : 0;
}

void NetworkAccess::RecordFailure(int error) {
  if (!failure_ && !Cancelled() && error != AVERROR_EXIT) failure_ = error;
}

void NetworkAccess::SetRoute(AVDictionary** options) const {
  // Set for a direct route too, so that FFmpeg does not take the
  // environment's http_proxy.
  av_dict_set(options, "http_proxy", route_.ProxyOption().c_str(), 0);
}

Reader NetworkAccess::Open(const std::string& url, int& error) {
  Options options;
  SetRoute(options.Address());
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
  access->SetRoute(used);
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
