#pragma once

#include "system/CaptureSession.h"

class QLabel;
class QString;

namespace clipwarden::app {

// What the status bar's proxy panel says once capturing has started: the
// address to give browsers by hand where the desktop setting does not reach
// them, or the user's own proxy that capturing relays through. Writes the
// panel's text and tooltip, and where a command line is advised, a context
// menu whose "Copy" puts it on the clipboard; the panel belongs to the
// window. GUI thread only.
class ProxyHintPanel {
 public:
  explicit ProxyHintPanel(QLabel& panel) : panel_(panel) {}

  // Shows what a successful start asks of the user; `port` is the one the
  // proxy listens on. Leaves the panel as it is when nothing is to be said.
  void Show(const system::CaptureStartResult& result, int port);

 private:
  // Which browsers are to be pointed at the proxy by hand: every one (no
  // desktop setting was switched), or those built on Chromium (they do not
  // follow the setting that was).
  enum class ManualProxyFor { kEveryBrowser, kChromium };
  void ShowManualProxyAddress(ManualProxyFor browsers, int port);
  // Gives the panel a context menu with "Copy", which puts `text` on the
  // clipboard.
  void OfferCopy(const QString& text);
  // The user's own proxy that capturing relays through, or that it cannot
  // follow; nothing when there was none.
  void ShowPreviousProxy(const system::CaptureStartResult& result);

  QLabel& panel_;
};

}  // namespace clipwarden::app
