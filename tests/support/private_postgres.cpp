#include "support/private_postgres.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

namespace vantrel::testing {

namespace {

const std::string kScript = std::string(VANTREL_SOURCE_DIR) + "/tests/support/private-postgres.sh";

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// The value of an "export NAME=VALUE" line as bash's printf %q wrote it: backslashes escape.
std::string Unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

PrivatePostgres::~PrivatePostgres() {
  if (!dir_.empty()) Run("remove " + Quoted(dir_), nullptr);
}

bool PrivatePostgres::Run(const std::string& arguments, std::string* out) {
  const std::string command = Quoted(kScript) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    error_ = "cannot run " + kScript;
    return false;
  }
  std::string text;
  char buffer[512];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out != nullptr) *out = text;
  if (!WIFEXITED(status)) {
    error_ = command + " ended abnormally";
    return false;
  }
  if (WEXITSTATUS(status) != 0) {
    error_ = command + " exited with " + std::to_string(WEXITSTATUS(status));
    return false;
  }
  return true;
}

PrivatePostgres::Outcome PrivatePostgres::Start() {
  // Straight under /tmp: the server runs as the postgres account when the tests run as root, and
  // that account must reach the folder.
  char pattern[] = "/tmp/vantrel-pgprivate.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "mkdtemp failed";
    return Outcome::kFailed;
  }
  dir_ = pattern;
  std::string out;
  if (!Run("start " + Quoted(dir_), &out)) {
    // The script says 3 when no server is installed.
    return error_.ends_with("exited with 3") ? Outcome::kNotInstalled : Outcome::kFailed;
  }
  std::string own_driver;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("export ")) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(7, eq - 7);
    const std::string value = Unescape(line.substr(eq + 1));
    if (name == "VANTREL_PG_PORT") port_ = value;
    if (name == "VANTREL_PG_DB") database_ = value;
    if (name == "VANTREL_PG_USER") user_ = value;
    if (name == "VANTREL_PG_PASSWORD") password_ = value;
    if (name == "VANTREL_PG_DRIVER") own_driver = value;
  }
  if (port_.empty() || password_.empty() || own_driver.empty()) {
    error_ = "the script printed no address: " + out;
    return Outcome::kFailed;
  }
  // Without the shared run's driver list the system's is read; the session switches the
  // driver's communication log off in its connection string either way.
  driver_ = Env("VANTREL_PG_DRIVER").empty() ? own_driver : Env("VANTREL_PG_DRIVER");
  return Outcome::kStarted;
}

bool PrivatePostgres::Stop(const std::string& mode) {
  return Run("stop " + Quoted(dir_) + " " + Quoted(mode), nullptr);
}

bool PrivatePostgres::StartAgain() { return Run("start-again " + Quoted(dir_), nullptr); }

std::string PrivatePostgres::ConfigText() const {
  return "[SQLConnection-SQLServer]\nProvider=" + driver_ + "\nServer=127.0.0.1," + port_ + "\nDatabase=" +
         database_ + "\nuid=" + user_ + "\npwd=" + password_ + "\n[AllocConsole]\nOpenConsole=false\n";
}

std::string PrivatePostgres::ConnectionString() const {
  return "Provider=" + driver_ + ";Server=127.0.0.1," + port_ + ";Database=" + database_ + ";uid=" + user_ +
         ";pwd=" + password_;
}

}  // namespace vantrel::testing
