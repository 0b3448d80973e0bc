#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <optional>

namespace clipwarden::ui {

// The player movie: the player's initial settings, as the file
// "pvFLVPlayer.dat" holds them. The defaults are the player's state before
// any movie was loaded: window mode, high quality, the whole video shown
// with its proportions kept, a black background, own menu enabled.
//
// The file is text: "key=value" lines, keys in any letter case; blank
// lines, '#' or ';' comments and "[section]" lines are skipped; an unknown
// key, a line without a key and a value that does not read keep the
// defaults. Parsing never fails.
struct PlayerMovie {
  QString window_mode = QStringLiteral("Window");
  QString quality = QStringLiteral("High");
  QString scale = QStringLiteral("ShowAll");
  QColor background = QColor(0, 0, 0);
  bool menu = true;

  static PlayerMovie Parse(const QByteArray& text);
  // Reads and parses the file at `path`. Nothing when it cannot be read,
  // with the reason, naming the file, in `error`.
  static std::optional<PlayerMovie> Read(const QString& path, QString& error);
};

}  // namespace clipwarden::ui
