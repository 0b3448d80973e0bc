#include "ui/PlayerMovie.h"

#include <QFile>
#include <QStringList>

namespace clipwarden::ui {

namespace {

bool SwitchValue(const QString& text, bool fallback) {
  const QString value = text.trimmed().toLower();
  if (value == "true" || value == "yes" || value == "on" || value == "-1" || value == "1")
    return true;
  if (value == "false" || value == "no" || value == "off" || value == "0") return false;
  return fallback;
}

void ApplyLine(const QString& key, const QString& value, PlayerMovie& movie) {
  if (key == "windowmode") {
    movie.window_mode = value;
  } else if (key == "quality") {
    movie.quality = value;
  } else if (key == "scale") {
    movie.scale = value;
  } else if (key == "background") {
    const QColor colour(value.startsWith('#') ? value : "#" + value);
    if (colour.isValid()) movie.background = colour;
  } else if (key == "menu") {
    movie.menu = SwitchValue(value, movie.menu);
  }
}

}  // namespace

PlayerMovie PlayerMovie::Parse(const QByteArray& text) {
  PlayerMovie movie;
  const QStringList lines = QString::fromUtf8(text).split('\n');
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#') || line.startsWith(';') || line.startsWith('['))
      continue;
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) continue;
    ApplyLine(line.left(equals).trimmed().toLower(), line.mid(equals + 1).trimmed(), movie);
  }
  return movie;
}

std::optional<PlayerMovie> PlayerMovie::Read(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot load the player movie \"%1\": %2").arg(path, file.errorString());
    return std::nullopt;
  }
  const QByteArray text = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = QStringLiteral("cannot read the player movie \"%1\": %2").arg(path, file.errorString());
    return std::nullopt;
  }
  return Parse(text);
}

}  // namespace clipwarden::ui
