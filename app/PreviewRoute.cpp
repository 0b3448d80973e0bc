#include "app/PreviewRoute.h"

#include <QUrl>
#include <cstdint>

namespace clipwarden::app {

QString PreviewRoute(const proxy::ParentProxy& parent, const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString host = parsed.host(QUrl::FullyEncoded);
  if (!parsed.isValid() || host.isEmpty()) return {};
  const int default_port =
      parsed.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
  const auto port = static_cast<std::uint16_t>(parsed.port(default_port));
  if (!parent.Serves(host.toStdString(), port)) return {};
  return QStringLiteral("http://") + QString::fromStdString(parent.Address());
}

save::SaveRoute SaveRouteFor(const proxy::ParentProxy& parent, const QString& url) {
  if (PreviewRoute(parent, url).isEmpty()) return save::SaveRoute::Direct();
  return save::SaveRoute::Proxy(parent.host, parent.port);
}

}  // namespace clipwarden::app
