#include "app/ProxyHintPanel.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <cstdint>

#include "system/SessionDesktop.h"

namespace clipwarden::app {

void ProxyHintPanel::Show(const system::CaptureStartResult& result, int port) {
  if (!result.desktop_switched) {
    ShowManualProxyAddress(ManualProxyFor::kEveryBrowser, port);
  } else if (!result.chromium_follows) {
    ShowManualProxyAddress(ManualProxyFor::kChromium, port);
  } else {
    ShowPreviousProxy(result);
  }
}

void ProxyHintPanel::ShowManualProxyAddress(ManualProxyFor browsers, int port) {
  // Short enough for the panel at the window's usual width; the whole
  // sentence is in the tooltip.
  panel_.setText(QStringLiteral("HTTP proxy: 127.0.0.1:%1").arg(port));
  if (browsers == ManualProxyFor::kEveryBrowser) {
    panel_.setToolTip(
        QStringLiteral("Set your browser's HTTP proxy to 127.0.0.1 port %1").arg(port));
    return;
  }
  // A rule that falls back to a direct connection, never a fixed proxy: the
  // browser must still load pages once this program has ended.
  const std::string rule = system::ChromiumProxyAutoConfigUrl(static_cast<std::uint16_t>(port));
  const QString command =
      QStringLiteral("chromium --proxy-pac-url=\"%1\"").arg(QString::fromStdString(rule));
  OfferCopy(command);
  panel_.setToolTip(
      QStringLiteral("Chromium, Google Chrome and other Chromium-based browsers do not follow "
                     "the proxy setting on this desktop.\n"
                     "To capture their videos, start them with this proxy rule, which goes "
                     "direct whenever Clipwarden is not running (google-chrome takes the "
                     "same option; right-click here to copy it):\n%1")
          .arg(command));
}

void ProxyHintPanel::OfferCopy(const QString& text) {
  // The label's own context menu, holding this one action; the window's
  // menus stay as they are.
  auto* copy = new QAction(QStringLiteral("Copy"), &panel_);
  QObject::connect(copy, &QAction::triggered,
                   [text] { QGuiApplication::clipboard()->setText(text); });
  for (QAction* old : panel_.actions()) {
    panel_.removeAction(old);
    old->deleteLater();
  }
  panel_.addAction(copy);
  panel_.setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ProxyHintPanel::ShowPreviousProxy(const system::CaptureStartResult& result) {
  if (!result.parent_proxy.empty()) {
    const QString address = QString::fromStdString(result.parent_proxy);
    panel_.setText(QStringLiteral("Via proxy %1").arg(address));
    panel_.setToolTip(
        QStringLiteral("Pages go through your proxy %1 while capturing").arg(address));
  } else if (result.previous_proxy_not_followed) {
    panel_.setText(QStringLiteral("Proxy script not followed"));
    panel_.setToolTip(QStringLiteral(
        "Your desktop chose its proxy automatically. Clipwarden cannot follow that: pages that "
        "need your network's proxy may fail while capturing."));
  }
}

}  // namespace clipwarden::app
