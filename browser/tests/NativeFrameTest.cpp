// Cutting a byte stream into native-messaging frames, fed in pieces of
// every size.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browser/NativeFrame.h"

namespace clipwarden::browser {
namespace {

std::string Header(std::uint32_t length) {
  std::string header(kFrameHeaderBytes, '\0');
  std::memcpy(header.data(), &length, kFrameHeaderBytes);
  return header;
}

// The events of `stream` fed `piece` bytes at a time, written as
// "frame:<body>", "oversized:<length>" or "unreadable:<length>".
std::vector<std::string> Events(FrameDecoder& decoder, const std::string& stream,
                                std::size_t piece) {
  std::vector<std::string> events;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    decoder.Feed(std::string_view(stream).substr(at, piece));
    while (auto event = decoder.Next()) {
      switch (event->kind) {
        case FrameDecoder::Event::Kind::kFrame:
          events.push_back("frame:" + event->body);
          break;
        case FrameDecoder::Event::Kind::kOversized:
          events.push_back("oversized:" + std::to_string(event->length));
          break;
        case FrameDecoder::Event::Kind::kUnreadable:
          events.push_back("unreadable:" + std::to_string(event->length));
          break;
      }
    }
  }
  return events;
}

class FrameDecoderTest : public testing::TestWithParam<std::size_t> {};

TEST_P(FrameDecoderTest, CutsFramesWhateverThePieces) {
  FrameDecoder decoder(16, 64);
  const std::string stream = EncodeFrame("{}") + EncodeFrame("") + EncodeFrame("0123456789abcdef") +
                             Header(17) + std::string(17, 'x') + EncodeFrame("after") + Header(64) +
                             std::string(64, 'y') + EncodeFrame("last");
  EXPECT_EQ(
      Events(decoder, stream, GetParam()),
      (std::vector<std::string>{"frame:{}", "frame:", "frame:0123456789abcdef", "oversized:17",
                                "frame:after", "oversized:64", "frame:last"}));
  EXPECT_FALSE(decoder.InsideFrame());
}

TEST_P(FrameDecoderTest, ALengthPastTheSkipLimitEndsTheStream) {
  FrameDecoder decoder(16, 64);
  const std::string stream = EncodeFrame("a") + Header(65) + EncodeFrame("never");
  EXPECT_EQ(Events(decoder, stream, GetParam()),
            (std::vector<std::string>{"frame:a", "unreadable:65"}));
  EXPECT_TRUE(decoder.Ended());
}

TEST_P(FrameDecoderTest, KnowsWhenTheStreamStopsInsideAFrame) {
  for (const std::string& cut : {Header(5) + "abc", Header(5).substr(0, 2), Header(40) + "x"}) {
    FrameDecoder decoder(16, 64);
    Events(decoder, cut, GetParam());
    EXPECT_TRUE(decoder.InsideFrame()) << cut.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, FrameDecoderTest, testing::Values(1, 3, 7, 4096),
                         [](const testing::TestParamInfo<std::size_t>& param_info) {
                           return "Piece" + std::to_string(param_info.param);
                         });

TEST(FrameDecoderLimits, TheDefaultsAreTheBrowsers) {
  FrameDecoder decoder;
  decoder.Feed(Header(kMaxFrameBytes) + std::string(kMaxFrameBytes, ' '));
  auto event = decoder.Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, FrameDecoder::Event::Kind::kFrame);
  decoder.Feed(Header(kMaxFrameBytes + 1));
  event = decoder.Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, FrameDecoder::Event::Kind::kOversized);
  FrameDecoder fresh;
  fresh.Feed(Header(0xFFFFFFFFu));
  event = fresh.Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, FrameDecoder::Event::Kind::kUnreadable);
}

}  // namespace
}  // namespace clipwarden::browser
