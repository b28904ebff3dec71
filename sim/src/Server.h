// The Qt shell around the plain sessions: a listening socket and one Connection object per
// client. Everything runs on one event loop; a reply split by --split waits on a timer, so
// no client ever waits for another.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <memory>

#include "Model.h"
#include "Options.h"
#include "Session.h"

class QTcpSocket;

namespace vsim {

class ClientConnection : public QObject {
  Q_OBJECT
 public:
  ClientConnection(QTcpSocket* socket, const Controller& controller, const Options& options,
                   std::uint32_t sessionHandle, std::uint32_t connectionIdBase, QObject* parent);

 private:
  void readIncoming();
  void releaseDelayed();
  void idleTimedOut();
  void queue(const Session::Output& out);
  void sendNext();
  void finish();

  QTcpSocket* m_socket;
  const Options& m_options;
  Session m_session;
  std::deque<Bytes> m_outgoing;  // pieces still to send
  bool m_closeAfterSend = false;
  QTimer m_pause;
  // With --delay: what the session answered, held until it is due.
  struct Delayed {
    qint64 due = 0;  // on m_clock, in ms
    Session::Output out;
  };
  std::deque<Delayed> m_delayed;
  QElapsedTimer m_clock;
  QTimer m_delayTimer;
  QTimer m_idle;  // runs from the last bytes received
};

class Server : public QObject {
  Q_OBJECT
 public:
  Server(const Controller& controller, const Options& options, QObject* parent = nullptr);
  // Returns false with a message when the address cannot be listened on.
  bool listen(QString* error);
  QHostAddress address() const { return m_server.serverAddress(); }
  quint16 port() const { return m_server.serverPort(); }

 private:
  void accept();

  const Controller& m_controller;
  const Options& m_options;
  QTcpServer m_server;
  std::uint32_t m_nextHandle;
  std::uint32_t m_nextConnectionBase;
};

}  // namespace vsim
