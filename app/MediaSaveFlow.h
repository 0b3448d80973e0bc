#pragma once

#include <QString>
#include <filesystem>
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

// Saving a listed media entry to a file, for the window's media option:
// Save() asks where with a save dialog (the user's download folder and a
// name from the URL), then the save runs on a thread of its own (a
// save::SaveQueue of one thread that lives only while it saves) through
// the route the browser takes, while the window and the capture go on. The
// panel shows its progress and offers Cancel; a save that ends without a
// file says why in one sentence, in a box, except when the user cancelled.
// One save at a time: a second request while one runs says so and waits
// for nothing. Destroying the flow cancels a running save and waits for
// its thread, which leaves no file. GUI thread only.
class MediaSaveFlow {
 public:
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
  // Saves `entry` to `destination` without asking.
  void SaveTo(const capture::CatalogueEntry& entry, const std::filesystem::path& destination);
  // From SaveTo until the window has shown the save's end.
  bool Saving() const { return saving_; }
  void Cancel();

  // Where the save dialog starts: the user's download folder and the name
  // the URL suggests.
  static QString SuggestedPath(const capture::CatalogueEntry& entry);

 private:
  void Progressed(const save::SaveProgress& progress);
  void Finished(const save::SaveOutcome& outcome);

  QWidget& window_;
  SaveProgressPanel& panel_;
  bool saving_ = false;
  // The user cancelled the running save: its late progress is not drawn.
  bool cancel_requested_ = false;
  // The saving thread's reports are posted to this object on the GUI
  // thread; they die with it. Made before the queue, which posts to it.
  std::unique_ptr<QObject> receiver_;
  save::SaveQueue queue_;
};

}  // namespace clipwarden::app
