#include "save/PlaylistRemux.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace clipwarden::save {

// One opened input: its demuxer, where each of its streams goes in the
// output (-1: dropped), and how far it has come.
struct RemuxSource {
  InputContext input;
  std::vector<int> output_index;
  double duration = 0.0;  // seconds, 0 when unknown
  double reached = 0.0;   // the furthest end written, from the file's start
  double last_read = -std::numeric_limits<double>::infinity();
  bool ended = false;
};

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

// The stream of `input` that `want` asks for, or -1.
int PickVideo(AVFormatContext* input, const RemuxInput& want) {
  if (!want.video) return -1;
  if (!want.representation.empty()) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* stream = input->streams[i];
      const AVDictionaryEntry* id = av_dict_get(stream->metadata, "id", nullptr, 0);
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && id != nullptr &&
          want.representation == id->value) {
        return static_cast<int>(i);
      }
    }
  }
  return av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

// The earliest start of the kept streams, in AV_TIME_BASE units.
std::optional<std::int64_t> EarliestStart(const std::vector<RemuxSource>& sources) {
  std::optional<std::int64_t> earliest;
  for (const RemuxSource& source : sources) {
    for (unsigned i = 0; i < source.input->nb_streams; ++i) {
      const AVStream* stream = source.input->streams[i];
      if (source.output_index[i] < 0 || stream->start_time == AV_NOPTS_VALUE) continue;
      const std::int64_t start =
          av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
      if (!earliest || start < *earliest) earliest = start;
    }
  }
  return earliest;
}

// The source to read next: the one furthest behind in time, so that a video
// and a separate audio rendition reach the muxer interleaved.
RemuxSource* Behind(std::vector<RemuxSource>& sources) {
  RemuxSource* behind = nullptr;
  for (RemuxSource& source : sources) {
    if (!source.ended && (behind == nullptr || source.last_read < behind->last_read)) {
      behind = &source;
    }
  }
  return behind;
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

int PlaylistRemux::OpenSource(const RemuxInput& want, RemuxSource& source,
                              std::vector<AVCodecID>& codecs) {
  AVFormatContext* raw_input = avformat_alloc_context();
  if (raw_input == nullptr) return AVERROR(ENOMEM);
  network_.Attach(raw_input);
  Options demuxer_options;
  int error = 0;
  if (!want.segments.empty()) {
    if ((error = network_.OpenSegments(want.segments, &raw_input->pb)) < 0) {
      avformat_free_context(raw_input);
      return error;
    }
    raw_input->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else {
    // One connection per segment: each one's end is then checked on its own.
    demuxer_options.Set("http_persistent", "0");
  }
  const AVInputFormat* format =
      want.demuxer != nullptr ? av_find_input_format(want.demuxer) : nullptr;
  // Segments are named by their first (an initialization segment): the
  // manifest's ".mpd" would count for the DASH demuxer when the bytes are
  // probed.
  const std::string& name = want.segments.empty() ? want.url : want.segments.front().url;
  error = avformat_open_input(&raw_input, name.c_str(), format, demuxer_options.Address());
  if (error < 0) return error;
  source.input.reset(raw_input);
  AVFormatContext* input = source.input.get();
  if ((error = avformat_find_stream_info(input, nullptr)) < 0) return error;

  const int video = PickVideo(input, want);
  const int audio =
      want.audio ? av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
  source.output_index.assign(input->nb_streams, -1);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const bool keep = (video >= 0 && static_cast<int>(i) == video) ||
                      (audio >= 0 && static_cast<int>(i) == audio);
    input->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (keep) {
      source.output_index[i] = static_cast<int>(codecs.size());
      codecs.push_back(input->streams[i]->codecpar->codec_id);
    }
  }
  source.duration = want.duration > 0.0   ? want.duration
                    : input->duration > 0 ? double(input->duration) / AV_TIME_BASE
                                          : 0.0;
  return 0;
}

int PlaylistRemux::Run(const std::vector<RemuxInput>& inputs,
                       const std::filesystem::path& destination) {
  std::vector<RemuxSource> sources(inputs.size());
  std::vector<AVCodecID> codecs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (const int error = OpenSource(inputs[i], sources[i], codecs); error < 0) return error;
  }
  if (codecs.empty()) return AVERROR_STREAM_NOT_FOUND;

  AVFormatContext* raw_output = nullptr;
  int error = avformat_alloc_output_context2(&raw_output, PickContainer(destination, codecs),
                                             nullptr, nullptr);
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
  for (const RemuxSource& source : sources) {
    for (unsigned i = 0; i < source.input->nb_streams; ++i) {
      if (source.output_index[i] < 0) continue;
      AVStream* stream = avformat_new_stream(output.get(), nullptr);
      if (stream == nullptr) return AVERROR(ENOMEM);
      const AVStream* from = source.input->streams[i];
      if ((error = avcodec_parameters_copy(stream->codecpar, from->codecpar)) < 0) return error;
      stream->codecpar->codec_tag = 0;
      stream->time_base = from->time_base;
    }
  }
  if ((error = avformat_write_header(output.get(), nullptr)) < 0) return error;
  if ((error = CopyPackets(sources, output.get())) < 0) return error;
  // The DASH demuxer opens its segments itself, past the hooks, and skips one
  // it cannot read: a stream that stops short of its stated duration by
  // more than a segment's worth lost its end (a DASH stream read from its
  // segments here checks the same against its manifest's duration).
  for (const RemuxSource& source : sources) {
    const double slack = std::max(kEndSlackSeconds, source.duration / 10);
    if (source.duration > 0.0 && source.reached < source.duration - slack) return AVERROR(EIO);
  }
  if ((error = av_write_trailer(output.get())) < 0) return error;
  avio_flush(io.get());
  return io->error < 0 ? io->error : 0;
}

int PlaylistRemux::CopyPackets(std::vector<RemuxSource>& sources, AVFormatContext* output) {
  double duration = 0.0;
  for (const RemuxSource& source : sources) duration = std::max(duration, source.duration);
  // What every timestamp loses; known before the first packet where the
  // demuxers could tell each stream's start, else the first packet's.
  std::optional<std::int64_t> offset = EarliestStart(sources);
  Packet packet(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  double written_until = 0.0;
  while (RemuxSource* source = Behind(sources)) {
    AVFormatContext* input = source->input.get();
    const int error = av_read_frame(input, packet.get());
    if (error == AVERROR_EOF) {
      source->ended = true;
      continue;
    }
    if (error < 0) return error;
    const unsigned from = static_cast<unsigned>(packet->stream_index);
    if (from >= input->nb_streams || source->output_index[from] < 0) {
      av_packet_unref(packet.get());
      continue;
    }
    const AVRational from_base = input->streams[from]->time_base;
    const std::int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (!offset && stamp != AV_NOPTS_VALUE) offset = av_rescale_q(stamp, from_base, AV_TIME_BASE_Q);
    const std::int64_t shift = av_rescale_q(offset.value_or(0), AV_TIME_BASE_Q, from_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    if (stamp != AV_NOPTS_VALUE) source->last_read = double(stamp - shift) * av_q2d(from_base);
    if (packet->pts != AV_NOPTS_VALUE) {
      const double at = double(packet->pts + packet->duration) * av_q2d(from_base);
      source->reached = std::max(source->reached, at);
      // Audio and video packets interleave a little out of time order: the
      // share is the furthest point reached, so the bar never steps back.
      written_until = std::max(written_until, at);
      if (duration > 0.0) meter_.Share(bytes_written_, written_until / duration);
    }
    AVStream* to = output->streams[source->output_index[from]];
    av_packet_rescale_ts(packet.get(), from_base, to->time_base);
    packet->stream_index = source->output_index[from];
    packet->pos = -1;
    if (const int written = av_interleaved_write_frame(output, packet.get()); written < 0) {
      return written;
    }
  }
  return 0;
}

}  // namespace clipwarden::save
