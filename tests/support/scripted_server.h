// A raw TCP server on 127.0.0.1 for the responses a well-behaved HTTP library will not send:
// malformed headers, bodies shorter than declared, stalls, drips, resets. Each connection runs
// the script on its own thread with the socket and the request head already read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::testing {

class ScriptedServer {
 public:
  // `request` is the request head up to the blank line (empty when the client sent none).
  using Script = std::function<void(ScriptedServer& server, int fd, const std::string& request)>;

  explicit ScriptedServer(Script script);
  // Stops accepting, tells running scripts to end (stopping()), and joins them.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const;

  // For scripts: true once the server is being destroyed; long scripts must poll it.
  bool stopping() const { return stopping_.load(); }
  // Sends all of `bytes`; false when the peer has gone.
  static bool Send(int fd, std::string_view bytes);
  // Waits up to `how_long` in short steps, ending early when the server stops; false then.
  bool Wait(std::chrono::milliseconds how_long) const;
  // Closes the connection with a reset instead of an orderly end.
  static void Reset(int fd);

 private:
  void AcceptLoop();

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vantrel::testing
