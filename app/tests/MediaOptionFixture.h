#pragma once

// The window with the media option: one run of the program over origins on
// loopback that serve media made by the ffmpeg program, its save dialog
// answered as a user answers it, and the list of saves read.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MediaSaveFlow.h"
#include "app/SaveProgressPanel.h"
#include "app/tests/MainFormFixture.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"

namespace clipwarden::app {

// How the user turns the option on, if at all.
enum class Option { kOff, kSetting, kCommandLine };

inline void PrintTo(Option option, std::ostream* os) {
  switch (option) {
    case Option::kOff:
      *os << "Off";
      return;
    case Option::kSetting:
      *os << "ListAllMediaSetting";
      return;
    case Option::kCommandLine:
      *os << "MediaOption";
      return;
  }
}

inline std::string OptionName(const ::testing::TestParamInfo<Option>& info) {
  return ::testing::PrintToString(info.param);
}

// Serves MediaFiles' clip.mp4 at any path: the head and a quarter of the
// body at once, then a trickle (1 KB every 50 ms, up to three quarters)
// that keeps its save reporting progress, and the rest only after
// Release(). A held connection lets go when the client closes it (a
// cancel) or the origin goes. Only the saves' requests are counted, not
// the preview's.
class GatedOrigin {
 public:
  GatedOrigin()
      : body_(testsupport::ReadFileBytes(testsupport::MediaFiles::Get().Root() / "clip.mp4")),
        server_([this](int fd) { Serve(fd); }) {}
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + name;
  }
  void Release() { released_ = true; }
  std::size_t SaveRequests() const { return server_.Requests().size(); }
  const std::string& Body() const { return body_; }

 private:
  void Serve(int fd) {
    const std::string head = testsupport::ReadHttpMessage(fd);
    if (head.empty()) return;
    // FFmpeg's own name: the saves; the preview's player names itself.
    if (head.find("User-Agent: Lavf") != std::string::npos) {
      server_.Record(head.substr(0, head.find("\r\n")));
    }
    std::size_t sent = body_.size() / 4;
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n\r\n" + body_.substr(0, sent);
    if (!SendAll(fd, answer)) return;
    constexpr std::size_t kTrickle = 1024;
    while (!released_) {
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, 50) != 0) return;
      if (sent + kTrickle > body_.size() * 3 / 4) continue;
      if (!SendAll(fd, body_.substr(sent, kTrickle))) return;
      sent += kTrickle;
    }
    SendAll(fd, body_.substr(sent));
  }
  static bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<std::size_t>(put);
    }
    return true;
  }

  const std::string body_;
  std::atomic<bool> released_ = false;
  testsupport::LoopbackOrigin server_;
};

class MediaOptionTest : public TMainFormTest {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    ASSERT_TRUE(testsupport::MediaFiles::Get().Ready())
        << "the ffmpeg program could not make the test media";
  }

  // One run of the program with the option as `option` turns it.
  void StartRun(Option option) {
    if (option == Option::kSetting) WriteSetting("ListAllMedia", 1);
    capture_ = std::make_unique<CaptureApp>(".", option == Option::kCommandLine);
    listed_word_ = option == Option::kOff ? QStringLiteral("Videos") : QStringLiteral("Media");
  }

  // Answers the save dialog with `destination`.
  ModalDriver& DriverSavingTo(const std::filesystem::path& destination) {
    return DriverSavingTo(std::vector<std::filesystem::path>{destination});
  }
  // Answers each save dialog with the next of `destinations` (the last one
  // again once they run out); any other dialog goes to `on_other`.
  ModalDriver& DriverSavingTo(std::vector<std::filesystem::path> destinations,
                              ModalDriver::DialogAction on_other = {}) {
    modal_ = std::make_unique<ModalDriver>(
        [destinations = std::move(destinations), on_other, this](QDialog& dialog) {
          auto* files = qobject_cast<QFileDialog*>(&dialog);
          if (files == nullptr && on_other) {
            on_other(dialog);
            return;
          }
          ASSERT_NE(files, nullptr) << dialog.metaObject()->className();
          const std::filesystem::path destination =
              destinations.at(std::min(dialogs_answered_++, destinations.size() - 1));
          dialog_start_ = files->selectedFiles().value(0).toStdString();
          // As a user does: types the path into the name field and accepts.
          auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          ASSERT_NE(name, nullptr);
          name->setText(QString::fromStdString(destination.string()));
          static_cast<QDialog*>(files)->accept();
        });
    return *modal_;
  }

  // Clicks the button of the question box captioned `caption`'s button
  // whose text is `button` whenever one opens.
  static void AnswerQuestionsWith(ModalDriver& driver, const QString& button) {
    driver.OnMessage([button](QMessageBox& box) {
      for (QAbstractButton* candidate : box.buttons()) {
        if (candidate->text() == button) {
          candidate->click();
          return;
        }
      }
    });
  }

  // The first row of the list of saves.
  SaveRow* FirstRow() {
    EXPECT_GT(Form().SavePanel()->RowCount(), 0);
    return Form().SavePanel()->RowCount() > 0 ? Form().SavePanel()->Row(0) : nullptr;
  }

  // Waits for every save to end; the first row's bar values seen on the way.
  std::vector<int> WaitForSaveEnd() {
    std::vector<int> values;
    const QPointer<QProgressBar> bar =
        Form().SavePanel()->RowCount() > 0 ? Form().SavePanel()->Row(0)->Bar() : nullptr;
    EXPECT_TRUE(WaitRunningEvents(
        [&] {
          if (bar && bar->maximum() > 0) values.push_back(bar->value());
          return !Form().SaveFlow()->Saving();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5)));
    return values;
  }

  std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  const testsupport::MediaFiles& media_ = testsupport::MediaFiles::Get();
  testsupport::TempDir out_;
  std::string dialog_start_;
  std::size_t dialogs_answered_ = 0;
};

}  // namespace clipwarden::app
