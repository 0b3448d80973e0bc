#include "testsupport/FakeNameServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace clipwarden::testsupport {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr int kTypeA = 1;
constexpr int kNoSuchName = 3;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The question's name ("a.b.c") and where the question ends; {"", 0} when the
// message is malformed.
std::pair<std::string, std::size_t> ReadQuestion(const std::string& message) {
  std::string name;
  std::size_t at = kHeaderSize;
  while (at < message.size()) {
    const auto length = static_cast<unsigned char>(message[at++]);
    if (length == 0) {
      if (at + 4 > message.size()) break;
      return {Lower(name), at + 4};  // type and class follow
    }
    if (length > 63 || at + length > message.size()) break;
    if (!name.empty()) name += '.';
    name.append(message, at, length);
    at += length;
  }
  return {"", 0};
}

}  // namespace

FakeNameServer::FakeNameServer(const std::string& address, int port,
                               std::map<std::string, std::string> addresses,
                               std::set<std::string> silent) {
  for (const auto& [name, value] : addresses) addresses_[Lower(name)] = value;
  for (const std::string& name : silent) silent_.insert(Lower(name));
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    error_ = std::string("name server on ") + address + ": " + std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

FakeNameServer::~FakeNameServer() {
  if (stop_[1] >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(stop_[1], "x", 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {fd_, stop_[0], stop_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

int FakeNameServer::QueriesFor(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(queries_.begin(), queries_.end(), Lower(name)));
}

bool FakeNameServer::WaitForQuery(const std::string& name) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (QueriesFor(name) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeNameServer::SetTtl(std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  ttl_ = seconds;
}

void FakeNameServer::SetAddress(const std::string& name, const std::string& address) {
  std::lock_guard lock(mutex_);
  addresses_[Lower(name)] = address;
}

void FakeNameServer::Hold(const std::string& name) {
  std::lock_guard lock(mutex_);
  held_.insert(Lower(name));
}

void FakeNameServer::Release(const std::string& name) {
  std::vector<std::pair<std::string, std::string>> replies;
  {
    std::lock_guard lock(mutex_);
    held_.erase(Lower(name));
    std::vector<HeldQuery> still_held;
    for (HeldQuery& held : held_queries_) {
      if (ReadQuestion(held.query).first == Lower(name)) {
        replies.emplace_back(Answer(held.query), held.peer);
      } else {
        still_held.push_back(std::move(held));
      }
    }
    held_queries_ = std::move(still_held);
  }
  for (const auto& [reply, peer] : replies) SendTo(reply, peer);
}

void FakeNameServer::SendTo(const std::string& reply, const std::string& peer) const {
  if (reply.empty()) return;
  ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(peer.data()),
           static_cast<socklen_t>(peer.size()));
}

void FakeNameServer::Serve() {
  for (;;) {
    pollfd entries[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    if (entries[1].revents != 0) return;
    if (entries[0].revents == 0) continue;
    char buffer[1500];
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const ssize_t received =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (received < static_cast<ssize_t>(kHeaderSize)) continue;
    const std::string query(buffer, static_cast<std::size_t>(received));
    const std::string peer_bytes(reinterpret_cast<const char*>(&peer), peer_length);
    const auto [name, question_end] = ReadQuestion(query);
    if (question_end == 0) continue;
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      queries_.push_back(name);
      if (held_.count(name) != 0) {
        held_queries_.push_back({query, peer_bytes});
        continue;
      }
      reply = Answer(query);
    }
    SendTo(reply, peer_bytes);
  }
}

std::string FakeNameServer::Answer(const std::string& query) const {
  const auto [name, question_end] = ReadQuestion(query);
  if (question_end == 0) return "";
  if (silent_.count(name) != 0) return "";
  const int type = (static_cast<unsigned char>(query[question_end - 4]) << 8) |
                   static_cast<unsigned char>(query[question_end - 3]);
  const auto found = addresses_.find(name);
  const bool answer = found != addresses_.end() && type == kTypeA;

  std::string reply = query.substr(0, question_end);       // id, flags, counts, question
  reply[2] = static_cast<char>(0x80 | (query[2] & 0x79));  // a response; opcode and RD kept
  reply[3] = static_cast<char>(0x80 | (found == addresses_.end() ? kNoSuchName : 0));
  const char counts[8] = {0, 1, 0, static_cast<char>(answer ? 1 : 0), 0, 0, 0, 0};
  reply.replace(4, 8, counts, 8);
  if (answer) {
    in_addr address{};
    ::inet_pton(AF_INET, found->second.c_str(), &address);
    // The question's name by pointer, type A, class IN, the time to live, 4
    // bytes of address.
    const char record[12] = {'\xc0',
                             '\x0c',
                             0,
                             1,
                             0,
                             1,
                             static_cast<char>(ttl_ >> 24),
                             static_cast<char>(ttl_ >> 16),
                             static_cast<char>(ttl_ >> 8),
                             static_cast<char>(ttl_),
                             0,
                             4};
    reply.append(record, sizeof record);
    reply.append(reinterpret_cast<const char*>(&address), 4);
  }
  return reply;
}

}  // namespace clipwarden::testsupport
