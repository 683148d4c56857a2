// One running program per database. For the embedded SQLite database the guard is an advisory
// lock (flock) on "<database file>.lock" beside the file: two programs on two databases run side
// by side, two on one file refuse each other. Several programs may share a server database
// (PostgreSQL, SQL Server): each registers itself there (store/instance_registry.h) and keeps to
// its own rows, and the lock is "Vantrel-Picture.lock" in the working folder, which holds the
// program's log.log and task folders. The lock file is opened without following a link, and
// names the holder's process and working folder while it is held.
#pragma once

#include <memory>
#include <string>

#include "store/db_session.h"

namespace vantrel {

class InstanceRegistration;

class InstanceGuard {
 public:
  enum class Result {
    kAcquired,     // this process now holds the lock
    kTaken,        // another program holds it; Problem() says which
    kUnavailable,  // the lock cannot be taken safely; Problem() says why, and the caller refuses to run
  };

  InstanceGuard();
  ~InstanceGuard();  // stops the registration's heartbeat, then gives the lock back
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // For the database SQL_Config.ini in the working folder names.
  Result Acquire();
  Result Acquire(const ConnectionParts& parts);
  bool Held() const { return fd_ >= 0; }
  // After kTaken or kUnavailable: the message for the user. A second program in the same
  // working folder gets "程序已经运行！"; one elsewhere on the same database file also gets the
  // database and the folder of the program that holds it.
  const std::string& Problem() const { return problem_; }
  const std::string& LockPath() const { return lock_path_; }

  // Once the database answers: enters this program (this host and working folder) in the
  // database's running instances, for as long as the guard lives. False when that fails.
  bool Register();

 private:
  int fd_ = -1;
  std::string lock_path_;
  std::string database_;  // the SQLite file, for the message; empty for a server database
  std::string problem_;
  std::unique_ptr<InstanceRegistration> registration_;
};

// The absolute path of the lock for a database configured by `parts`, with the working folder
// as it is now.
std::string InstanceLockPath(const ConnectionParts& parts);

}  // namespace vantrel
