#include "save/PlaylistRemux.h"

#include <algorithm>
#include <array>
#include <vector>

namespace clipwarden::save {
namespace {

// The bytes an output callback is given to write: const from FFmpeg 7 on
// (libavformat 61), where the older signature is gone; plain before it.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

constexpr int kOutputBufferSize = 256 * 1024;
constexpr double kEndSlackSeconds = 1.0;

bool Holds(const AVOutputFormat* format, const std::vector<AVCodecID>& codecs) {
  for (const AVCodecID codec : codecs) {
    if (avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 1) return false;
  }
  return true;
}

// The container named by the destination's extension when it can hold the
// codecs, else MP4, else Matroska (which holds nearly anything).
const AVOutputFormat* PickContainer(const std::filesystem::path& destination,
                                    const std::vector<AVCodecID>& codecs) {
  const std::array<const AVOutputFormat*, 3> candidates = {
      av_guess_format(nullptr, destination.filename().c_str(), nullptr),
      av_guess_format("mp4", nullptr, nullptr), av_guess_format("matroska", nullptr, nullptr)};
  for (const AVOutputFormat* format : candidates) {
    if (format != nullptr && (format->flags & AVFMT_NOFILE) == 0 && Holds(format, codecs)) {
      return format;
    }
  }
  return candidates.back();
}

}  // namespace

int PlaylistRemux::WritePacket(void* self, const std::uint8_t* data, int size) {
  auto* remux = static_cast<PlaylistRemux*>(self);
  if (!remux->target_.Write(data, static_cast<std::size_t>(size))) {
    return AVERROR(remux->target_.WriteErrno());
  }
  remux->bytes_written_ += size;
  return size;
}

std::int64_t PlaylistRemux::SeekOutput(void* self, std::int64_t offset, int whence) {
  auto* remux = static_cast<PlaylistRemux*>(self);
  if (whence == AVSEEK_SIZE) return AVERROR(ENOSYS);
  const std::int64_t at = remux->target_.Seek(offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

int PlaylistRemux::Run(const std::string& url, const char* demuxer,
                       const std::filesystem::path& destination) {
  AVFormatContext* raw_input = avformat_alloc_context();
  if (raw_input == nullptr) return AVERROR(ENOMEM);
  network_.Attach(raw_input);
  Options demuxer_options;
  // One connection per segment: each one's end is then checked on its own.
  demuxer_options.Set("http_persistent", "0");
  int error = avformat_open_input(&raw_input, url.c_str(), av_find_input_format(demuxer),
                                  demuxer_options.Address());
  if (error < 0) return error;
  InputContext input(raw_input);
  if ((error = avformat_find_stream_info(input.get(), nullptr)) < 0) return error;

  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  std::vector<int> output_index(input->nb_streams, -1);
  std::vector<AVCodecID> codecs;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const bool keep = static_cast<int>(i) == video || static_cast<int>(i) == audio;
    input->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (keep) {
      output_index[i] = static_cast<int>(codecs.size());
      codecs.push_back(input->streams[i]->codecpar->codec_id);
    }
  }
  if (codecs.empty()) return AVERROR_STREAM_NOT_FOUND;

  AVFormatContext* raw_output = nullptr;
  error = avformat_alloc_output_context2(&raw_output, PickContainer(destination, codecs), nullptr,
                                         nullptr);
  if (error < 0) return error;
  OutputContext output(raw_output);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferSize));
  if (buffer == nullptr) return AVERROR(ENOMEM);
  auto* write =
      +[](void* self, WriteBuffer data, int size) { return WritePacket(self, data, size); };
  CustomIo io(avio_alloc_context(buffer, kOutputBufferSize, 1, this, nullptr, write,
                                 &PlaylistRemux::SeekOutput));
  if (!io) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  output->pb = io.get();
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (output_index[i] < 0) continue;
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (stream == nullptr) return AVERROR(ENOMEM);
    if ((error = avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar)) < 0) {
      return error;
    }
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[i]->time_base;
  }
  if ((error = avformat_write_header(output.get(), nullptr)) < 0) return error;

  const double duration = input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0.0;
  const double start =
      input->start_time != AV_NOPTS_VALUE ? double(input->start_time) / AV_TIME_BASE : 0.0;
  Packet packet(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  double written_until = 0.0;
  while ((error = av_read_frame(input.get(), packet.get())) >= 0) {
    const unsigned from = static_cast<unsigned>(packet->stream_index);
    if (from >= input->nb_streams || output_index[from] < 0) {
      av_packet_unref(packet.get());
      continue;
    }
    const AVRational from_base = input->streams[from]->time_base;
    if (duration > 0.0 && packet->pts != AV_NOPTS_VALUE) {
      const double at = double(packet->pts + packet->duration) * av_q2d(from_base) - start;
      // Audio and video packets interleave a little out of time order: the
      // share is the furthest point reached, so the bar never steps back.
      written_until = std::max(written_until, at);
      meter_.Share(bytes_written_, written_until / duration);
    }
    AVStream* to = output->streams[output_index[from]];
    av_packet_rescale_ts(packet.get(), from_base, to->time_base);
    packet->stream_index = output_index[from];
    packet->pos = -1;
    if ((error = av_interleaved_write_frame(output.get(), packet.get())) < 0) return error;
  }
  if (error != AVERROR_EOF) return error;
  // The DASH demuxer opens its segments itself, past the hooks, and skips one
  // it cannot read: a stream that stops short of its stated duration by
  // more than a segment's worth lost its end.
  if (duration > 0.0 && written_until < duration - std::max(kEndSlackSeconds, duration / 10)) {
    return AVERROR(EIO);
  }
  if ((error = av_write_trailer(output.get())) < 0) return error;
  avio_flush(io.get());
  return io->error < 0 ? io->error : 0;
}

}  // namespace clipwarden::save
