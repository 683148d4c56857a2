// The desktop program's answer to a second launch: the running program listens on a local socket
// named after its instance lock, and a second launch asks it there to bring its window forward
// (from the tray too) instead of only saying that the program runs.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QLocalServer;

namespace vantrel::ui {

// The socket's name for the instance lock at `lock_path` (a digest of the path: one socket per
// database, in the user's temporary folder).
QString ShowRequestName(const std::string& lock_path);

// Asks the program listening on `name` to show its window; true when the request was delivered.
bool AskRunningInstanceToShow(const QString& name);

// Listens for show requests while it lives; each one emits showRequested on the GUI thread.
class ShowRequestListener : public QObject {
  Q_OBJECT

 public:
  explicit ShowRequestListener(QObject* parent = nullptr);
  // False when the socket cannot be made (a second launch then gets the old message).
  bool Listen(const QString& name);

 Q_SIGNALS:
  void showRequested();

 private:
  QLocalServer* server_ = nullptr;
};

}  // namespace vantrel::ui
