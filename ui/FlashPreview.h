#pragma once

#include <QString>
#include <memory>
#include <string>

#include "base/RequestHeaders.h"

namespace clipwarden::ui {

class TShockwaveFlash;

// The main window's preview: what its list's selection handler and the
// player's click handler do, so that the window only wires them.
//
// SelectItem runs for every selection change of an entry, gained or lost:
// it loads the player movie beside the executable anew and hands it the
// entry's URL text exactly as stored, trailing CR LF included; PlayerClick
// pauses or resumes. PreviewPlaying is this program's own account of the
// playback and is set only after the player calls succeeded, so a
// PlayerError leaves it as it was and propagates to the caller. The player
// must outlive this object. GUI thread only.
class FlashPreview {
 public:
  explicit FlashPreview(TShockwaveFlash& player) : player_(player) {}

  // The player movie's path: the running executable's directory followed
  // by "/pvFLVPlayer.dat".
  static QString MoviePath();

  // `request` is what the browser sent for the entry (null for the proxy's
  // entries); the player keeps its secrets to the entry's own origin.
  void SelectItem(const std::string& url_text,
                  std::shared_ptr<const base::RequestHeaders> request = nullptr);
  void PlayerClick();
  bool PreviewPlaying() const { return preview_playing_; }

 private:
  TShockwaveFlash& player_;
  bool preview_playing_ = false;
};

}  // namespace clipwarden::ui
