#pragma once

#include <string>

namespace clipwarden::save {

// How a save ended, with the one plain sentence the user reads. Every kind
// but kSaved means no file was left at the destination.
class SaveOutcome {
 public:
  enum class Kind {
    kSaved,
    kCancelled,
    kRefused,         // the server answered with an HTTP error status
    kConnectionLost,  // the server stopped before the end
    kUnreachable,     // no connection to the server or the proxy
    kUntrusted,       // the server's certificate could not be verified
    kDiskFull,
    kLive,       // a live playlist: it has no end to save
    kEncrypted,  // an encrypted playlist
    kUnsupported,
    kFailed,      // anything else, with FFmpeg's or the system's reason
    kProxyLogin,  // the proxy asked for a login (407), or refused the one given
  };

  static SaveOutcome Saved() { return SaveOutcome(Kind::kSaved, "The video was saved."); }
  static SaveOutcome Cancelled();
  // `status` is the HTTP status, or a class such as "4xx" or "5xx" where
  // only the class is known.
  static SaveOutcome Refused(const std::string& status);
  static SaveOutcome ConnectionLost();
  static SaveOutcome Unreachable();
  static SaveOutcome Untrusted();
  static SaveOutcome DiskFull();
  static SaveOutcome Live();
  static SaveOutcome Encrypted();
  static SaveOutcome Unsupported(const std::string& what);
  static SaveOutcome Failed(const std::string& reason);
  static SaveOutcome ProxyLoginNeeded();
  // The error code, in FFmpeg's manner (FFERRTAG), of a proxy's 407.
  static constexpr int kProxyLoginError =
      -static_cast<int>('P' | ('4' << 8) | ('0' << 16) | (static_cast<unsigned>('7') << 24));
  // The error code, in the same manner, of a certificate that no trusted
  // authority signed or that names another host.
  static constexpr int kUntrustedError =
      -static_cast<int>('C' | ('E' << 8) | ('R' << 16) | (static_cast<unsigned>('T') << 24));

  // The outcome an FFmpeg error code stands for (AVERROR_HTTP_*, ENOSPC,
  // ECONNREFUSED, EIO, AVERROR_EXIT for a cancel, ...).
  static SaveOutcome FromAvError(int error);

  Kind GetKind() const { return kind_; }
  bool Ok() const { return kind_ == Kind::kSaved; }
  const std::string& Sentence() const { return sentence_; }

 private:
  SaveOutcome(Kind kind, std::string sentence) : kind_(kind), sentence_(std::move(sentence)) {}
  Kind kind_;
  std::string sentence_;
};

}  // namespace clipwarden::save
