#pragma once

#include <cstdint>

#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

// Relays a body from one connection's socket to another's through a pipe,
// inside the kernel, never copying it into this process: the same pieces
// and outcomes as ReadIntoStream into a TIdTCPStream over `destination`
// (each piece sent as soon as any bytes of it arrived, at most
// kRecvBufferSize bytes; the source's close ends a body read until close and
// cuts short an announced one with EIdConnClosedGracefully; a failed send
// closes `destination` and raises EIdSocketError). `count` -1 means not given.
//
// Returns false, having moved nothing, where it does not pay or cannot work:
// a body shorter than four pieces (a pipe costs more system calls than the
// copies it saves), bytes of the body already in the source's input buffer,
// a source already closed, or no pipe to be had. The caller then copies.
bool SpliceRelay(TIdTCPConnection& source, TIdTCPConnection& destination, std::int64_t count,
                 bool read_until_close);

}  // namespace clipwarden::proxy
