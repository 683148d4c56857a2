/*
 * Runs the network peers that tests talk to over loopback: plain and TLS HTTP servers, a tinyproxy
 * child process, a socket that never answers, and ports that refuse connections. Each fixture lets
 * the kernel pick its port by binding port 0 and reading the number back, so tests need no fixed
 * ports. The HTTP server keeps its port from binding onwards, while the proxy receives a number
 * that was released beforehand and therefore retries. Start-up waits poll against a deadline, and
 * destructors end the thread, process or socket that was started. The certificate helpers run
 * openssl through the shell and leave PEM files for the TLS server to load.
 */
#include "support/local_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; it is handed to posix_spawnp so that tinyproxy
// inherits the tests' environment.
extern char** environ;

namespace vantrel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 makes bind() choose a free port, which getsockname() then reports.
sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The bare name in the fallback has no slash, so posix_spawnp searches PATH for it.
const char* TinyproxyPath() {
  return access("/usr/bin/tinyproxy", X_OK) == 0 ? "/usr/bin/tinyproxy" : "tinyproxy";
}

}  // namespace

// The socket is bound but never listens, and closing it gives the port up: the number is a hint,
// not a reservation.
int FreeLocalPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

std::string DeadLocalAddress() { return "127.0.0.1:" + std::to_string(FreeLocalPort()); }

// The probe is a real connection, so the server behind the port sees one that opens and closes
// without sending data.
bool LocalPortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// ---- SilentLocalServer ----------------------------------------------------------------------

SilentLocalServer::SilentLocalServer() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    close(fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

SilentLocalServer::~SilentLocalServer() { close(fd_); }

// ---- LocalHttpServer ------------------------------------------------------------------------

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {
  // Idle keep-alive connections must not hold the server's worker threads for long at exit.
  server_->set_keep_alive_timeout(1);
}

// Because it delegates, the object counts as constructed before setup runs: if setup or Start()
// throws, the destructor still runs.
LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server&)>& setup)
    : LocalHttpServer() {
  setup(*server_);
  Start();
}

LocalHttpServer::LocalHttpServer(const std::string& cert_path, const std::string& key_path,
                                 const std::function<void(httplib::Server&)>& setup)
    : server_(std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str())),
      tls_(true) {
  // SSLServer reports unusable certificate or key files through is_valid() and not by throwing, so
  // this check comes before any handler is registered.
  if (!server_->is_valid()) throw std::runtime_error("cannot load the TLS certificate");
  server_->set_keep_alive_timeout(1);
  setup(*server_);
  Start();
}

void LocalHttpServer::Start() {
  // A second call does nothing, so the port and thread stay as they are.
  if (thread_.joinable()) return;
  // Binding also listens, so connections queue from here on even before the accept loop runs.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the local HTTP server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so wait for the accept loop before handing out.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
  // A server that was never started has no thread to join.
  if (!thread_.joinable()) return;
  // stop() makes listen_after_bind() return, which lets join() finish; the thread uses server_, so
  // it must end before the members are destroyed.
  server_->stop();
  thread_.join();
}

std::string LocalHttpServer::BaseUrl() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// -nodes leaves the key unencrypted, so no passphrase is asked for. The address is also a
// subjectAltName because clients match an IP address against that entry.
bool MakeSelfSignedCertificate(const std::filesystem::path& dir) {
  // Fixed arguments; only the folder (made by TempDir) is filled in.
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                        " -keyout '" + (dir / "key.pem").string() + "' -out '" +
                        (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool MakeLocalCertificateAuthority(const std::filesystem::path& dir) {
  // Appended rather than "'" + ...: GCC 12 at -O3 reports a false -Wrestrict in operator+.
  const auto q = [&dir](const char* name) {
    std::string quoted = "'";
    quoted += (dir / name).string();
    quoted += '\'';
    return quoted;
  };
  {
    // The inner block closes the file before openssl reads it as -extfile.
    std::ofstream ext(dir / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    if (!ext) return false;
  }
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands[] = {
      "openssl req -x509" + key + " -days 2 -subj /CN=Vantrel-Picture-test-CA"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " -keyout " + q("ca-key.pem") + " -out " + q("ca.pem"),
      "openssl req" + key + " -subj /CN=127.0.0.1 -keyout " + q("key.pem") + " -out " + q("server.csr"),
      "openssl x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca-key.pem") +
      " -CAcreateserial -days 2 -extfile " + q("server.ext") + " -out " + q("cert.pem"),
  };
  // Order matters: the third command signs server.csr from the second with ca.pem and ca-key.pem
  // from the first, so the first failure ends the run.
  for (const std::string& command : commands)
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
  return true;
}

// ---- LocalProxy -----------------------------------------------------------------------------

LocalProxy::LocalProxy() {
  // The port is chosen before tinyproxy binds it, so another process may take it in between:
  // try a few ports before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // False means this port did not work out and another is tried; a failed spawn throws instead,
    // since a new port would not help.
    if (Launch(FreeLocalPort())) return;
  }
  throw std::runtime_error("tinyproxy did not start; see " + LogPath());
}

// The body runs before dir_ is destroyed, so the proxy is gone before its folder is.
LocalProxy::~LocalProxy() { Kill(); }

std::string LocalProxy::Address() const { return "127.0.0.1:" + std::to_string(port_); }

bool LocalProxy::Launch(int port) {
  std::string conf = (dir_.path() / "tinyproxy.conf").string();
  {
    std::ofstream out(conf, std::ios::trunc);
    // No "User": as root tinyproxy keeps running as root, and dropping privileges would lock it
    // out of its own pid and log files in this folder. No Upstream: it connects directly. Its Via
    // header stays on, so a server can tell a proxied request.
    out << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Allow 127.0.0.1\n"
        << "Timeout 30\n"
        << "MaxClients 50\n"
        << "LogLevel Error\n"
        << "LogFile \"" << LogPath() << "\"\n"
        << "PidFile \"" << (dir_.path() / "tinyproxy.pid").string() << "\"\n";
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child in the order added: stderr is duplicated after stdout is
  // redirected, so both reach tinyproxy.out. O_APPEND keeps the output of earlier attempts.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string out_path = (dir_.path() / "tinyproxy.out").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = TinyproxyPath();
  // In the foreground the spawned pid is the proxy itself, which waitpid() and Kill() rely on.
  std::string foreground = "-d";
  std::string config_flag = "-c";
  char* argv[] = {program.data(), foreground.data(), config_flag.data(), conf.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run tinyproxy");
  pid_ = pid;
  port_ = port;

  auto deadline = Clock::now() + std::chrono::seconds(10);
  // The exit check comes before the port probe, because another process holding the port would
  // accept the probe too.
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: most likely the port was taken
      // The child is reaped and its pid may be reused, so Kill() must find nothing to signal.
      pid_ = -1;
      return false;
    }
    if (LocalPortAccepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child still runs but never accepted; it is ended here before a further attempt overwrites
  // pid_.
  Kill();
  return false;
}

void LocalProxy::Kill() {
  // kill() with 0 or -1 would signal a whole process group or every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  // With WNOHANG, 0 means still running; the pid (now reaped) or -1 ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      // SIGKILL cannot be caught or ignored, so the blocking wait after it can finish.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace vantrel::testing
