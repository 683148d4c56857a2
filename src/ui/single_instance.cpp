#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace vantrel::ui {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kWaitMs = 2000;

}  // namespace

QString ShowRequestName(const std::string& lock_path) {
  // One socket per lock, named after it: a lock path can be longer than a socket path may be, so
  // the name is a digest of it (Qt puts a plain name in the user's temporary folder).
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(lock_path), QCryptographicHash::Sha256);
  return QStringLiteral("vantrel-picture-") + QString::fromLatin1(digest.toHex().left(24)) + QStringLiteral(".show");
}

bool AskRunningInstanceToShow(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kWaitMs)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kWaitMs)) return false;
  socket.disconnectFromServer();
  return true;
}

ShowRequestListener::ShowRequestListener(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  // Only this user reaches the socket (its folder is the user's own as well).
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->readAll().contains(kShowRequest.trimmed())) Q_EMIT showRequested();
      });
    }
  });
}

bool ShowRequestListener::Listen(const QString& name) {
  // The lock is held, so a socket left by an instance that crashed is stale.
  QLocalServer::removeServer(name);
  return server_->listen(name);
}

}  // namespace vantrel::ui
