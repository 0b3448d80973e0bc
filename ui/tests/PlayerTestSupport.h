#pragma once

#include <QSize>
#include <QWidget>

#include "testsupport/LoopbackOrigin.h"
#include "testsupport/qt/LoopbackFileServer.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::ui::test {

using testsupport::LoopbackFileServer;
using testsupport::MakeFlv;

// The preview as the main window wires it, for a test fixture to derive
// from: the control fills a panel and its click toggles the preview; the
// origin serves one short FLV at /clip.flv.
class PreviewPanel {
 protected:
  // Serves a clip made with `codecs` (see MakeFlv) and shows the panel at
  // `size`. A failure is a fatal failure of the running test.
  void ShowPanel(const QStringList& codecs, QSize size);

  LoopbackFileServer server_;
  QWidget panel_;
  TShockwaveFlashEx player_{&panel_};
  FlashPreview preview_{player_};
};

// A closed port on 127.0.0.1.
using testsupport::UnusedPort;

}  // namespace clipwarden::ui::test
