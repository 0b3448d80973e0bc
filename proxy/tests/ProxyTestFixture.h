#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "proxy/TIdHTTPProxyServer.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/ProcessCounts.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::proxy {

using testsupport::DescriptorCount;
using testsupport::ThreadCount;

// Polls `done` every 10 ms for at most `limit`; tells whether it came to hold.
template <typename Predicate>
bool Within(std::chrono::milliseconds limit, Predicate done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A proxy server on 127.0.0.1 with a free port, in streaming mode, started
// in SetUp and stopped in TearDown.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ThreadSanitizer starts a helper thread of its own when a program makes
    // its first thread; making one here keeps it out of the counts a test
    // takes before and after.
    std::thread([] {}).join();
    server_ = std::make_unique<TIdHTTPProxyServer>();
    server_->SetDefaultPort(0);
    server_->DefaultTransferMode = TIdHTTPProxyTransferMode::tmStreaming;
  }
  void TearDown() override { server_->SetActive(false); }

  void Start() {
    server_->SetActive(true);
    ASSERT_TRUE(server_->Active());
  }
  std::uint16_t Port() const { return server_->Bindings().front().Port; }
  std::unique_ptr<testsupport::SocketClient> Connect() const {
    return std::make_unique<testsupport::SocketClient>(Port());
  }

  std::unique_ptr<TIdHTTPProxyServer> server_;
};

}  // namespace clipwarden::proxy
