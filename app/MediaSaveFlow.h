#pragma once

#include <QString>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <string>

#include "capture/VideoCatalogue.h"
#include "save/SaveOutcome.h"
#include "save/SaveProgress.h"
#include "save/SaveQueue.h"
#include "save/SaveRoute.h"

class QObject;
class QWidget;

namespace clipwarden::app {

class SaveProgressPanel;
class SaveRow;

// Saving listed media entries to files, for the window's media option:
// Save() asks which quality of a stream that offers several (AskQuality),
// then where with a save dialog (the user's download folder and a
// name from the URL), then the save runs on a thread of its own (a
// save::SaveQueue of kSavesAtOnce threads that live only while they save)
// through the route the browser takes, while the window and the capture go
// on. Each save is a row of the panel, in the order asked: up to
// kSavesAtOnce run at once and the rest wait, saying so. A row has its own
// Cancel, which ends that save alone (its row goes); an ended row shows
// "saved" or its failure's sentence until the user clears it. A failure
// also says its sentence in a box, except when the user cancelled; boxes
// come one after another, never two at once. A second save to a file that
// is already being saved is declined in plain words.
//
// Behind a proxy that asks for a login, the save asks the user for one
// (ProxyLoginDialog), once for the run: the login is held here in memory
// only, and every later save through the proxy carries it. A login the
// proxy refuses asks again, at most kLoginAsks times per save; Cancel gives
// the save up with its sentence. Saves that meet the proxy's question while
// it is asked wait for the answer.
//
// Destroying the flow cancels every save and waits for their threads,
// which leaves no file. GUI thread only.
class MediaSaveFlow {
 public:
  static constexpr int kSavesAtOnce = 3;
  static constexpr int kLoginAsks = 5;

  // The route to the server of `url` (through the user's proxy or direct).
  using RouteFor = save::SaveQueue::RouteFor;

  // `connections`: segments of a stream fetched at once (1 to 16).
  MediaSaveFlow(QWidget& window, SaveProgressPanel& panel, RouteFor route_for,
                int connections = save::SaveQueue::kDefaultConnections);
  ~MediaSaveFlow();
  MediaSaveFlow(const MediaSaveFlow&) = delete;
  MediaSaveFlow& operator=(const MediaSaveFlow&) = delete;

  // Asks for the file, then saves `entry` there.
  void Save(const capture::CatalogueEntry& entry);
  // Saves `entry` to `destination` without asking, at `quality` when it
  // offers several variants.
  void SaveTo(const capture::CatalogueEntry& entry, const std::filesystem::path& destination,
              save::Quality quality = {});
  // Some save waits or runs: from SaveTo until the window has shown its end.
  bool Saving() const;
  // How many saves wait or run.
  int Unfinished() const;
  // Cancels every save that waits or runs.
  void Cancel();
  // Asks whether to cancel the saves that wait or run and quit (true), or
  // keep the window open (false); true at once when none does.
  bool ConfirmQuit();

  // Where the save dialog starts: the user's download folder and the name
  // the URL suggests.
  static QString SuggestedPath(const capture::CatalogueEntry& entry);

 private:
  struct Item {
    std::string url;
    std::filesystem::path destination;
    std::shared_ptr<const base::RequestHeaders> request;
    save::Quality quality;
    SaveRow* row = nullptr;
    bool ended = false;
    bool cancel_requested = false;
    bool awaiting_login = false;  // out of the queue until the login is answered
    int login_asks = 0;
    int login_used = 0;  // the login_generation_ it was queued with
  };

  save::SaveRoute RouteWithLogin(const std::string& url) const;
  Item* Find(const std::filesystem::path& destination);
  void Queue(Item& item);
  void CancelItem(Item& item);
  void Clear(SaveRow* row);
  // Rows of the saves the queue runs now begin; the rest say they wait.
  void ShowRunning();
  void Progressed(const std::filesystem::path& destination, const save::SaveProgress& progress);
  void Finished(const std::filesystem::path& destination, const save::SaveOutcome& outcome);
  void NeedsLogin(Item& item);
  void AskForLogin(const save::SaveRoute& route, bool again);
  // Queues again, with the login now held, the saves that waited for the
  // answer (`retry`), or gives them up with the proxy's sentence.
  void AnswerSavesAwaitingLogin(bool retry);
  void Fail(Item& item, const QString& sentence);
  void ShowFailures();

  QWidget& window_;
  SaveProgressPanel& panel_;
  RouteFor route_for_;  // also for the listing of a stream's variants
  // In the order the queue takes them: a save queued again goes last.
  std::list<Item> items_;
  std::string login_user_;
  std::string login_password_;
  int login_generation_ = 0;  // 0: no login yet
  bool asking_login_ = false;
  std::deque<QString> failures_to_show_;
  bool showing_failure_ = false;
  // Expires with the flow: code after a modal loop checks it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The saving threads' reports are posted to this object on the GUI
  // thread; they die with it. Made before the queue, which posts to it.
  std::unique_ptr<QObject> receiver_;
  save::SaveQueue queue_;
};

}  // namespace clipwarden::app
