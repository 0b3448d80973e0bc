/*
 * Turns the way a save ended into a kind for the program and a sentence for the user. Each factory
 * pairs the two, so the wording is kept in one place. FromAvError sorts FFmpeg and errno codes
 * into these factories, and a code it does not list ends in Failed with FFmpeg's own text.
 */
#include "save/SaveOutcome.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace clipwarden::save {

SaveOutcome SaveOutcome::Cancelled() {
  return SaveOutcome(Kind::kCancelled, "The download was cancelled.");
}

// `status` goes into the sentence as it is: "404" gives "(HTTP status 404)", and "5xx" gives
// "(HTTP status 5xx)".
SaveOutcome SaveOutcome::Refused(const std::string& status) {
  return SaveOutcome(Kind::kRefused,
                     "The server refused the download (HTTP status " + status + ").");
}

SaveOutcome SaveOutcome::ConnectionLost() {
  return SaveOutcome(Kind::kConnectionLost,
                     "The server stopped sending before the video was complete.");
}

SaveOutcome SaveOutcome::Unreachable() {
  return SaveOutcome(Kind::kUnreachable, "The server could not be reached.");
}

SaveOutcome SaveOutcome::Untrusted() {
  return SaveOutcome(Kind::kUntrusted,
                     "The server's certificate could not be verified, so the video was not "
                     "saved.");
}

SaveOutcome SaveOutcome::DiskFull() {
  return SaveOutcome(Kind::kDiskFull, "The disk is full, so the video could not be saved.");
}

SaveOutcome SaveOutcome::Live() {
  return SaveOutcome(Kind::kLive, "This is a live stream, which cannot be saved this way.");
}

SaveOutcome SaveOutcome::Encrypted() {
  return SaveOutcome(Kind::kEncrypted, "This stream is encrypted, so it cannot be saved this way.");
}

// `what` is the whole sentence shown, so it brings its own full stop.
SaveOutcome SaveOutcome::Unsupported(const std::string& what) {
  return SaveOutcome(Kind::kUnsupported, what);
}

// `reason` is a fragment without a full stop, since the words around it and the stop are added
// here.
SaveOutcome SaveOutcome::Failed(const std::string& reason) {
  return SaveOutcome(Kind::kFailed, "The video could not be saved: " + reason + ".");
}

SaveOutcome SaveOutcome::ProxyLoginNeeded() {
  return SaveOutcome(Kind::kProxyLogin,
                     "The network's proxy server asks for a user name and password, so the "
                     "video could not be saved.");
}

SaveOutcome SaveOutcome::FromAvError(int error) {
  switch (error) {
    case AVERROR_EXIT:
      return Cancelled();
    // This tag and the next share the switch with FFmpeg's codes, so their values must differ from
    // every other case or the switch does not compile.
    case kProxyLoginError:
      return ProxyLoginNeeded();
    case kUntrustedError:
      return Untrusted();
    case AVERROR_HTTP_BAD_REQUEST:
      return Refused("400");
    case AVERROR_HTTP_UNAUTHORIZED:
      return Refused("401");
    case AVERROR_HTTP_FORBIDDEN:
      return Refused("403");
    case AVERROR_HTTP_NOT_FOUND:
      return Refused("404");
    case AVERROR_HTTP_OTHER_4XX:
      return Refused("4xx");
    case AVERROR_HTTP_SERVER_ERROR:
      return Refused("5xx");
    case AVERROR(ENOSPC):
    case AVERROR(EDQUOT):
      return DiskFull();
    case AVERROR(ECONNREFUSED):
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH):
    case AVERROR(ETIMEDOUT):
      return Unreachable();
    case AVERROR(EIO):
    case AVERROR(ECONNRESET):
    case AVERROR(EPIPE):
    // End of file counts as a lost connection, so a caller must not pass the normal end of a
    // complete input.
    case AVERROR_EOF:
      return ConnectionLost();
    default:
      break;
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // The result needs no check: for a code it does not know, av_strerror still writes a generic
  // text.
  av_strerror(error, text, sizeof text);
  return Failed(text);
}

}  // namespace clipwarden::save
