#pragma once

#include <QStandardPaths>
#include <QString>

namespace clipwarden::testsupport {

// KDE's configuration tool of one kind ("write" or "read") as the desktop
// ships it: k<kind>config6 (KDE Frameworks 6, Debian 13's libkf6config-bin),
// else k<kind>config5 (KDE Frameworks 5, Debian 12's libkf5config-bin), found
// on PATH; empty when neither is there. Both read and write the same files.
inline QString KdeConfigTool(const QString& kind) {
  for (const char* version : {"6", "5"}) {
    const QString tool = QStandardPaths::findExecutable(
        QStringLiteral("k") + kind + QStringLiteral("config") + QLatin1String(version));
    if (!tool.isEmpty()) return tool;
  }
  return {};
}

// What a test that needs the tool says when it is missing.
inline QString KdeConfigToolMissing(const QString& kind) {
  return QStringLiteral("needs k") + kind + QStringLiteral("config6 or k") + kind +
         QStringLiteral("config5 (Debian libkf6config-bin or libkf5config-bin)");
}

}  // namespace clipwarden::testsupport
