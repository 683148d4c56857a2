// A PostgreSQL cluster of one test's own (tests/support/private-postgres.sh), which the test may
// stop and start again without disturbing the shared server that the other ODBC tests use.
#pragma once

#include <string>

namespace vantrel::testing {

class PrivatePostgres {
 public:
  enum class Outcome { kStarted, kNotInstalled, kFailed };

  PrivatePostgres() = default;
  ~PrivatePostgres();  // stops the cluster and deletes its folder
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // A fresh cluster on 127.0.0.1 and a free port. The driver name of the shared test run
  // (VANTREL_PG_DRIVER) is used when it is in the environment, otherwise the one the script found.
  // ODBCSYSINI is left as it is: the driver manager keeps the driver list it read first, so a
  // list in this cluster's folder would outlive the folder in a process that runs several cases.
  Outcome Start();
  // mode: "immediate" (the server's processes die at once) or "fast" (clients are told first).
  bool Stop(const std::string& mode);
  bool StartAgain();  // same data, same port

  // The configuration file's section for this cluster (OpenConsole off).
  std::string ConfigText() const;
  // "Provider=...;Server=127.0.0.1,PORT;Database=...;uid=...;pwd=...".
  std::string ConnectionString() const;
  const std::string& error() const { return error_; }

 private:
  bool Run(const std::string& arguments, std::string* out);

  std::string dir_;
  std::string port_, database_, user_, password_, driver_;
  std::string error_;
};

}  // namespace vantrel::testing
