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

  // A fresh cluster on 127.0.0.1 and a free port. The driver and driver list (ODBCSYSINI) of the
  // shared test run are used when they are in the environment; otherwise the cluster's own, and
  // ODBCSYSINI is set for this process.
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
  bool set_odbc_ini_ = false;  // ODBCSYSINI was set by Start(): unset again at the end
};

}  // namespace vantrel::testing
