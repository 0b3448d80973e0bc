#include "ui/tests/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "testsupport/MainSteps.h"

namespace clipwarden::ui::test {

void PreviewPanel::ShowPanel(const QStringList& codecs, QSize size) {
  QString error;
  const QByteArray flv = MakeFlv(codecs, error);
  ASSERT_FALSE(flv.isEmpty()) << error.toStdString();
  server_.Serve("/clip.flv", "video/x-flv", flv);
  auto* layout = new QVBoxLayout(&panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(&player_);
  player_.OnClick = [this](QObject*) { preview_.PlayerClick(); };
  panel_.resize(size);
  panel_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
}

}  // namespace clipwarden::ui::test

namespace clipwarden::ui::test {
namespace {

// The player tests play without sound unless a run asks for it.
const testsupport::MainSteps kSilentAudio{{
    .before_start =
        [] {
          if (qEnvironmentVariableIsEmpty("CLIPWARDEN_AUDIO_NULL")) {
            qputenv("CLIPWARDEN_AUDIO_NULL", "1");
          }
        },
}};

}  // namespace
}  // namespace clipwarden::ui::test
