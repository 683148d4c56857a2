/*
 * Listens on a loopback port and gives every accepted connection to a function supplied by the
 * test. The constructor opens the socket and starts an acceptor thread, which polls for
 * connections and starts one worker per connection. The worker reads the request head, records it,
 * runs the script and closes the socket. The destructor raises a stop flag that the loops look at
 * between short waits. One mutex guards the lists of requests and workers.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel::testing {

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    close(listen_fd_);
    throw std::runtime_error("bind/listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_.store(true);
  // Joined before the swap below, so that no worker can be added after the list is taken.
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Workers lock this mutex to record their request; joining them while holding it could
    // deadlock.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.fetch_add(1);
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      // The request head, read with a bound on size and time.
      std::string head;
      char buffer[4096];
      // Only empty polls count: 100 of 20 ms allow about two seconds of silence in total. The last
      // read may also bring bytes from after the blank line, and they stay in `head`.
      for (int waited = 0; head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
                           waited < 100 && !stopping_.load();) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
          ++waited;
          continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      script_(*this, fd, head);
      close(fd);
    });
  }
}

bool ScriptedServer::Send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ScriptedServer::Wait(std::chrono::milliseconds how_long) const {
  const auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stopping_.load();
}

void ScriptedServer::Reset(int fd) {
  // Lingering for zero seconds makes the worker's later close send a reset and drop unsent data.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace vantrel::testing
