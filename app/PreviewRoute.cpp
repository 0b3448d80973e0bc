#include "app/PreviewRoute.h"

namespace clipwarden::app {

QString PreviewRoute(const proxy::ParentProxy& parent, const QString& url) {
  if (!parent.ServesUrl(url.toStdString())) return {};
  return QStringLiteral("http://") + QString::fromStdString(parent.Address());
}

save::SaveRoute SaveRouteFor(const proxy::ParentProxy& parent, const QString& url) {
  if (!parent.ServesUrl(url.toStdString())) return save::SaveRoute::Direct();
  return save::SaveRoute::Proxy(parent.host, parent.port);
}

}  // namespace clipwarden::app
