#pragma once

#include <stdexcept>
#include <string>

namespace clipwarden::proxy {

// The proxy engine's failures. Every error carries the message text that the
// engine's callers show or compare; inside the engine an error ends the
// affected connection silently.
class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer closed the connection before the expected bytes arrived.
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

// A line (or a header block) exceeded the connection's limit.
class EIdReadLnMaxLineLengthExceeded : public EIdException {
 public:
  EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// A socket call failed: "Socket Error # <number>" CR LF <system text>.
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int error_number, const std::string& text)
      : EIdException("Socket Error # " + std::to_string(error_number) + "\r\n" + text),
        error_number_(error_number) {}
  int LastError() const { return error_number_; }

 private:
  int error_number_;
};

// Any failure to bind a listening socket, whatever the cause.
class EIdCouldNotBindSocket : public EIdException {
 public:
  EIdCouldNotBindSocket()
      : EIdException("Could not bind socket. Address and port are already in use.") {}
};

// Connecting without a host name.
class EIdHostRequired : public EIdException {
 public:
  EIdHostRequired() : EIdException("") {}
};

// Connecting to port 0.
class EIdPortRequired : public EIdException {
 public:
  EIdPortRequired() : EIdException("") {}
};

// More sockets added to a socket list than it can wait on.
class EIdStackSetSizeExceeded : public EIdException {
 public:
  EIdStackSetSizeExceeded() : EIdException("Set Size Exceeded.") {}
};

// An index outside a list's bounds, e.g. the URL of a command without parameters.
class EIdListIndexOutOfBounds : public EIdException {
 public:
  explicit EIdListIndexOutOfBounds(long index)
      : EIdException("List index out of bounds (" + std::to_string(index) + ")") {}
};

// Host name resolution failure keeps the classic resolver code and text.
inline constexpr int kHostNotFoundError = 11001;
inline constexpr const char* kHostNotFoundText = "Host not found.";

}  // namespace clipwarden::proxy
