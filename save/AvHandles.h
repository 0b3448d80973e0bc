#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <memory>

namespace clipwarden::save {

// One owner for each FFmpeg handle a save holds, freed by FFmpeg's own
// function for it.
struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// An output context whose AVIOContext the save made itself (the caller
// frees that one): only the muxer's context is freed here.
struct OutputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct ReaderDeleter {
  void operator()(AVIOContext* reader) const { avio_closep(&reader); }
};
// An AVIOContext opened with avio_open2().
using Reader = std::unique_ptr<AVIOContext, ReaderDeleter>;

struct CustomIoDeleter {
  void operator()(AVIOContext* io) const {
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
// An AVIOContext made with avio_alloc_context() over a buffer of av_malloc.
using CustomIo = std::unique_ptr<AVIOContext, CustomIoDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// A dictionary of options; FFmpeg's calls take its address.
class Options {
 public:
  Options() = default;
  ~Options() { av_dict_free(&dictionary_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  void Set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
  AVDictionary** Address() { return &dictionary_; }

 private:
  AVDictionary* dictionary_ = nullptr;
};

}  // namespace clipwarden::save
