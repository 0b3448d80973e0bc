#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <memory>
#include <vector>

#include "base/RequestHeaders.h"

class QNetworkReply;
class QTcpSocket;

namespace clipwarden::ui {

// Carries the preview's requests for one video's own origin
// (scheme://host:port) with what the browser sent for it, secrets
// included, so that the player itself never holds them. The player asks
// http://127.0.0.1:PORT/<path> for https://host:port/<path>; every request
// that arrives there goes to that origin alone, with the entry's
// User-Agent, Referer, Cookie, Origin and Authorization, through the
// proxy the route names or directly. Redirects are not followed here: a
// Location on the same origin is handed back as the relay's own address,
// any other as it is, so the player follows it without the secrets. A
// playlist or manifest (HLS, DASH; up to 4 MiB) is held whole and its
// absolute addresses on the same origin are turned into the relay's, so
// that its segments come here too; a segment on another host never comes
// here at all.
//
// It listens on 127.0.0.1 only, and answers only connections whose client
// socket belongs to this program's user (read from the kernel's TCP
// table): another user on the machine cannot borrow the login. One request
// per connection (the answer says Connection: close); GET and HEAD only; a
// request head over 16 KiB is refused. The answer's body is passed on as
// it arrives, with at most 1 MiB held for a slow reader. The upstream's
// certificate is checked against the system's authorities, and those of
// the file SSL_CERT_FILE names, as OpenSSL's own clients read it.
//
// Nothing it carries is written anywhere. GUI thread only (Qt's network
// objects run on its event loop).
class PreviewRelay : public QObject {
  Q_OBJECT

 public:
  PreviewRelay();
  ~PreviewRelay() override;
  PreviewRelay(const PreviewRelay&) = delete;
  PreviewRelay& operator=(const PreviewRelay&) = delete;

  // Serves the origin of `url` (http or https) with `request`, through the
  // HTTP proxy `proxy` ("http://host:port", empty for direct), in place of
  // any video before; requests still running for that one are cut off.
  // Returns the loopback URL the player loads for `url`, or an empty text
  // when the relay cannot listen.
  QString Open(const QUrl& url, const base::RequestHeaders& request, const QString& proxy);
  // Forgets the current video: every request is cut off and the loopback
  // port answers nothing more.
  void Close();

  // The first failure to reach the origin since Open (Qt's words), empty
  // while there was none.
  QString UnreachableReason() const { return unreachable_; }
  // Whether the route's proxy asked for a login (407) since Open.
  bool ProxyLoginWanted() const { return proxy_login_; }

  // Whether `request` has a Cookie, Origin or Authorization to keep to its
  // own origin: the videos that need this relay.
  static bool HasSecrets(const base::RequestHeaders& request);

 private:
  struct Exchange;

  void Accept();
  void ReadRequest(Exchange& exchange);
  void StartUpstream(Exchange& exchange, const QByteArray& method, const QByteArray& target,
                     const QByteArray& range);
  void AnswerHead(Exchange& exchange);
  void Pump(Exchange& exchange);
  void Refuse(Exchange& exchange, int status, const char* reason);
  void End(Exchange* exchange);
  QByteArray RelayLocation(const QUrl& location) const;
  // `text` with every address on the origin turned into the relay's own.
  QByteArray RelayAddresses(QByteArray text) const;

  QTcpServer server_;
  QNetworkAccessManager network_;
  QUrl origin_;  // scheme://host:port of the current video; empty when closed
  base::RequestHeaders request_;
  QString unreachable_;
  bool proxy_login_ = false;
  std::vector<std::unique_ptr<Exchange>> exchanges_;
};

}  // namespace clipwarden::ui
