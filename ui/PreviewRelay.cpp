#include "ui/PreviewRelay.h"

#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <algorithm>
#include <string_view>
#include <utility>

namespace clipwarden::ui {

namespace {

constexpr qsizetype kMaxHeadBytes = 16 * 1024;
constexpr qint64 kMaxHeldBytes = 1024 * 1024;
constexpr qint64 kPieceBytes = 64 * 1024;
// A playlist or manifest larger than this is passed on as it is.
constexpr qint64 kMaxPlaylistBytes = 4 * 1024 * 1024;

// Whether an answer is a playlist or manifest whose addresses may name the
// origin: HLS and DASH by their type or their path's ending.
// Whether an answer holds its whole resource: 200, or a 206 from the
// first byte to the last (the player asks for "bytes=0-").
bool IsWhole(const QNetworkReply& reply, int status) {
  if (status == 200) return true;
  if (status != 206) return false;
  const QList<QByteArray> range =
      reply.rawHeader("Content-Range").simplified().replace('-', ' ').replace('/', ' ').split(' ');
  bool ok_last = false;
  bool ok_size = false;
  return range.size() == 4 && range[0] == "bytes" && range[1] == "0" &&
         range[2].toLongLong(&ok_last) + 1 == range[3].toLongLong(&ok_size) && ok_last && ok_size;
}

bool IsPlaylist(const QNetworkReply& reply) {
  const QByteArray type = reply.rawHeader("Content-Type").toLower();
  const QString path = reply.url().path().toLower();
  return type.contains("mpegurl") || type.contains("dash+xml") ||
         path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mpd"));
}

// Whether the kernel's TCP table names this program's user as the owner of
// the loopback client socket at `peer_port` connected to `server_port`.
bool PeerIsThisUser(quint16 peer_port, quint16 server_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly)) continue;
    // A /proc file tells no size: read to its end, then split.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // line 0 names the columns
      const QList<QByteArray> fields = lines[i].simplified().split(' ');
      if (fields.size() < 8) continue;
      bool ok_local = false;
      bool ok_remote = false;
      bool ok_uid = false;
      const uint local = fields[1].mid(fields[1].lastIndexOf(':') + 1).toUInt(&ok_local, 16);
      const uint remote = fields[2].mid(fields[2].lastIndexOf(':') + 1).toUInt(&ok_remote, 16);
      const uint uid = fields[7].toUInt(&ok_uid);
      if (ok_local && ok_remote && ok_uid && local == peer_port && remote == server_port)
        return uid == ::getuid();
    }
  }
  return false;
}

QUrl OriginOf(const QUrl& url) {
  QUrl origin;
  origin.setScheme(url.scheme().toLower());
  origin.setHost(url.host().toLower());
  origin.setPort(url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80));
  return origin;
}

QSslConfiguration TlsConfiguration() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  const QByteArray extra = qgetenv("SSL_CERT_FILE");
  if (!extra.isEmpty())
    tls.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(extra)));
  return tls;
}

}  // namespace

struct PreviewRelay::Exchange {
  QTcpSocket* socket = nullptr;    // owned; deleted after it closed
  QNetworkReply* reply = nullptr;  // owned; deleted when the exchange ends
  QByteArray head;
  bool head_sent = false;
  bool head_only = false;
  bool upstream_done = false;
  // A playlist held whole until it ends, its origin's addresses then
  // turned into the relay's own.
  bool rewrite = false;
  bool too_big = false;
  QByteArray held;
};

PreviewRelay::PreviewRelay() {
  network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // In memory only, and the relay never keeps what a server sets.
  network_.setCookieJar(nullptr);
  connect(&server_, &QTcpServer::newConnection, this, &PreviewRelay::Accept);
}

PreviewRelay::~PreviewRelay() { Close(); }

bool PreviewRelay::HasSecrets(const base::RequestHeaders& request) {
  return !request.cookie.empty() || !request.origin.empty() || !request.authorization.empty();
}

QString PreviewRelay::Open(const QUrl& url, const base::RequestHeaders& request,
                           const QString& proxy) {
  Close();
  if (!server_.isListening() && !server_.listen(QHostAddress::LocalHost, 0)) return {};
  origin_ = OriginOf(url);
  request_ = request;
  unreachable_.clear();
  proxy_login_ = false;
  const QUrl proxy_url(proxy);
  network_.setProxy(proxy.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy)
                                    : QNetworkProxy(QNetworkProxy::HttpProxy, proxy_url.host(),
                                                    static_cast<quint16>(proxy_url.port(80))));
  QUrl local = url;
  local.setScheme(QStringLiteral("http"));
  local.setHost(QStringLiteral("127.0.0.1"));
  local.setPort(server_.serverPort());
  local.setUserInfo({});
  return local.toString(QUrl::FullyEncoded);
}

void PreviewRelay::Close() {
  while (!exchanges_.empty()) End(exchanges_.back().get());
  origin_.clear();
  request_ = {};
  server_.close();
}

void PreviewRelay::Accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (origin_.isEmpty() || !PeerIsThisUser(socket->peerPort(), server_.serverPort())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto exchange = std::make_unique<Exchange>();
    exchange->socket = socket;
    Exchange* raw = exchange.get();
    exchanges_.push_back(std::move(exchange));
    connect(socket, &QTcpSocket::readyRead, this, [this, raw] { ReadRequest(*raw); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { Pump(*raw); });
    connect(socket, &QTcpSocket::disconnected, this, [this, raw] { End(raw); });
    if (socket->bytesAvailable() > 0) ReadRequest(*raw);
  }
}

void PreviewRelay::ReadRequest(Exchange& exchange) {
  if (exchange.reply != nullptr || exchange.head_sent) return;
  exchange.head.append(exchange.socket->readAll());
  const qsizetype end = exchange.head.indexOf("\r\n\r\n");
  if (end < 0) {
    if (exchange.head.size() > kMaxHeadBytes)
      Refuse(exchange, 431, "Request Header Fields Too Large");
    return;
  }
  const QList<QByteArray> lines = exchange.head.left(end).split('\n');
  const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
  if (words.size() != 3 || !words[1].startsWith('/')) {
    Refuse(exchange, 400, "Bad Request");
    return;
  }
  if (words[0] != "GET" && words[0] != "HEAD") {
    Refuse(exchange, 405, "Method Not Allowed");
    return;
  }
  QByteArray range;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.toLower().startsWith("range:")) range = line.mid(6).trimmed();
  }
  StartUpstream(exchange, words[0], words[1], range);
}

void PreviewRelay::StartUpstream(Exchange& exchange, const QByteArray& method,
                                 const QByteArray& target, const QByteArray& range) {
  QUrl url = origin_;
  url.setPath({});
  url = QUrl(url.toString(QUrl::FullyEncoded) + QString::fromLatin1(target), QUrl::StrictMode);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setSslConfiguration(TlsConfiguration());
  // The bytes as the server sends them: a range means those bytes.
  request.setRawHeader("Accept-Encoding", "identity");
  const auto set = [&request](const char* name, const std::string& value) {
    if (!value.empty()) request.setRawHeader(name, QByteArray::fromStdString(value));
  };
  set("User-Agent", request_.user_agent);
  set("Referer", request_.referer);
  set("Cookie", request_.cookie);
  set("Origin", request_.origin);
  set("Authorization", request_.authorization);
  if (!range.isEmpty()) request.setRawHeader("Range", range);
  exchange.head_only = method == "HEAD";
  exchange.reply = exchange.head_only ? network_.head(request) : network_.get(request);
  exchange.reply->setReadBufferSize(kMaxHeldBytes);
  Exchange* raw = &exchange;
  connect(exchange.reply, &QNetworkReply::metaDataChanged, this, [this, raw] { AnswerHead(*raw); });
  connect(exchange.reply, &QNetworkReply::readyRead, this, [this, raw] { Pump(*raw); });
  connect(exchange.reply, &QNetworkReply::finished, this, [this, raw] {
    QNetworkReply* reply = raw->reply;
    const bool got_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!got_status) {
      if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) proxy_login_ = true;
      if (unreachable_.isEmpty()) unreachable_ = reply->errorString();
      Refuse(*raw, 502, "Bad Gateway");
      return;
    }
    raw->upstream_done = true;
    AnswerHead(*raw);
    Pump(*raw);
  });
}

QByteArray PreviewRelay::RelayLocation(const QUrl& location) const {
  if (OriginOf(location) != origin_) return location.toEncoded();
  QUrl local = location;
  local.setScheme(QStringLiteral("http"));
  local.setHost(QStringLiteral("127.0.0.1"));
  local.setPort(server_.serverPort());
  return local.toEncoded();
}

void PreviewRelay::AnswerHead(Exchange& exchange) {
  if (exchange.head_sent || exchange.reply == nullptr) return;
  QNetworkReply& reply = *exchange.reply;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  exchange.rewrite =
      IsWhole(reply, status.toInt()) && !exchange.head_only && !exchange.too_big &&
      IsPlaylist(reply) &&
      reply.header(QNetworkRequest::ContentLengthHeader).toLongLong() <= kMaxPlaylistBytes;
  // The head of a playlist goes with its rewritten body.
  if (exchange.rewrite && !exchange.upstream_done) return;
  // A rewritten playlist is a new whole: 200, with its own length.
  QByteArray head =
      exchange.rewrite
          ? QByteArray("HTTP/1.1 200 OK\r\n")
          : "HTTP/1.1 " + QByteArray::number(status.toInt()) + ' ' +
                reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
  for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                           "Last-Modified", "ETag"}) {
    if (exchange.rewrite && std::string_view(name) != "Content-Type") continue;
    if (reply.hasRawHeader(name)) head += QByteArray(name) + ": " + reply.rawHeader(name) + "\r\n";
  }
  if (exchange.rewrite) {
    exchange.held = RelayAddresses(exchange.held + reply.readAll());
    head += "Content-Length: " + QByteArray::number(exchange.held.size()) + "\r\n";
  }
  if (reply.hasRawHeader("Location")) {
    const QUrl location = reply.url().resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    head += "Location: " + RelayLocation(location) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  exchange.socket->write(head);
  exchange.head_sent = true;
  if (exchange.rewrite) exchange.socket->write(std::exchange(exchange.held, {}));
}

QByteArray PreviewRelay::RelayAddresses(QByteArray text) const {
  const QByteArray local = "http://127.0.0.1:" + QByteArray::number(server_.serverPort()) + "/";
  const QByteArray scheme = origin_.scheme().toLatin1() + "://";
  const QByteArray host = origin_.host(QUrl::FullyEncoded).toLatin1();
  const int port = origin_.port();
  text.replace(scheme + host + ":" + QByteArray::number(port) + "/", local);
  const bool default_port = port == (origin_.scheme() == QLatin1String("https") ? 443 : 80);
  if (default_port) text.replace(scheme + host + "/", local);
  return text;
}

void PreviewRelay::Pump(Exchange& exchange) {
  if (exchange.reply == nullptr) return;
  if (exchange.rewrite && !exchange.head_sent) {
    exchange.held += exchange.reply->readAll();
    if (exchange.held.size() <= kMaxPlaylistBytes) return;
    // Larger than it said: passed on as it is, what was held first.
    exchange.too_big = true;
    AnswerHead(exchange);
    exchange.socket->write(std::exchange(exchange.held, {}));
  }
  if (!exchange.head_sent) return;
  while (exchange.reply->bytesAvailable() > 0 && exchange.socket->bytesToWrite() < kMaxHeldBytes) {
    const QByteArray piece = exchange.reply->read(kPieceBytes);
    if (!exchange.head_only) exchange.socket->write(piece);
  }
  // Closed once all of the answer is handed to the socket, which sends it
  // before it closes.
  if (exchange.upstream_done && exchange.reply->bytesAvailable() == 0)
    exchange.socket->disconnectFromHost();
}

void PreviewRelay::Refuse(Exchange& exchange, int status, const char* reason) {
  if (!exchange.head_sent) {
    exchange.socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    exchange.head_sent = true;
  }
  exchange.socket->disconnectFromHost();
}

void PreviewRelay::End(Exchange* exchange) {
  const auto found = std::find_if(exchanges_.begin(), exchanges_.end(),
                                  [exchange](const auto& held) { return held.get() == exchange; });
  if (found == exchanges_.end()) return;
  std::unique_ptr<Exchange> ending = std::move(*found);
  exchanges_.erase(found);
  ending->socket->disconnect(this);
  if (ending->reply != nullptr) {
    ending->reply->disconnect(this);
    ending->reply->abort();
    ending->reply->deleteLater();
  }
  if (ending->socket->state() != QAbstractSocket::UnconnectedState) ending->socket->abort();
  ending->socket->deleteLater();
}

}  // namespace clipwarden::ui
