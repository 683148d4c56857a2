// Local network fixtures for the tests: an in-process HTTP server, a real tinyproxy, and
// loopback ports with nothing behind them. Everything listens on 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/test_support.h"

namespace vantrel::testing {

// A cpp-httplib server on 127.0.0.1 and an ephemeral port, served from its own thread.
// Register handlers on server() before Start(), or pass them to the constructor that takes a
// setup function (that one starts the server itself). Once Start() or that constructor has
// returned, the port accepts connections. The destructor stops the server and joins its thread.
class LocalHttpServer {
 public:
  LocalHttpServer();
  explicit LocalHttpServer(const std::function<void(httplib::Server&)>& setup);
  // An HTTPS server with the given PEM certificate and key files.
  LocalHttpServer(const std::string& cert_path, const std::string& key_path,
                  const std::function<void(httplib::Server&)>& setup);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return *server_; }
  void Start();
  int port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT" ("https://" for a TLS server)
  std::string Url(const std::string& path) const { return BaseUrl() + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir` (cert.pem, key.pem)
// with the openssl command. False when that fails.
bool MakeSelfSignedCertificate(const std::filesystem::path& dir);

// Makes a throw-away certificate authority and a certificate it signs for 127.0.0.1 in `dir`
// with the openssl command: ca.pem (the authority, to be trusted by the test alone), cert.pem and
// key.pem (for the server). False when that fails.
bool MakeLocalCertificateAuthority(const std::filesystem::path& dir);

// A real tinyproxy on 127.0.0.1 and a free port, run in the foreground from a private
// temporary folder (its configuration, pid file and log live there). The constructor returns
// once the proxy accepts connections; the destructor kills and reaps it.
class LocalProxy {
 public:
  LocalProxy();
  ~LocalProxy();
  LocalProxy(const LocalProxy&) = delete;
  LocalProxy& operator=(const LocalProxy&) = delete;

  int port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:PORT"
  // The proxy's log file (errors only), for a failing test to print.
  std::string LogPath() const { return (dir_.path() / "tinyproxy.log").string(); }

 private:
  bool Launch(int port);
  void Kill();

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 that never accepts nor answers: connections complete in the
// kernel's backlog and then hear nothing, the shape of a hung server.
class SilentLocalServer {
 public:
  SilentLocalServer();
  ~SilentLocalServer();
  SilentLocalServer(const SilentLocalServer&) = delete;
  SilentLocalServer& operator=(const SilentLocalServer&) = delete;

  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string BaseUrl() const { return "http://" + Address(); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that was free a moment ago (bound and released).
int FreeLocalPort();
// "127.0.0.1:PORT" with nothing listening: connections are refused.
std::string DeadLocalAddress();
// True when a TCP connection to 127.0.0.1:port succeeds.
bool LocalPortAccepts(int port);

}  // namespace vantrel::testing
