// The running program's entry in t_Instance, so that several programs can crawl into one server
// database: each writes its t_Url and t_Picture rows under its own instance id and looks only at
// them. An instance is a working folder on a host: started again there (after a crash, say) it
// takes its earlier entry and rows back. While the program runs its entry gets a heartbeat every
// few seconds; an entry whose heartbeat is older than kStaleInstanceAge belongs to an instance
// that is gone, and the next start of any instance removes it with its rows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "store/db_session.h"

namespace vantrel {

inline constexpr std::chrono::seconds kInstanceHeartbeat{5};
inline constexpr std::chrono::seconds kStaleInstanceAge{120};

// The id this process writes its t_Url and t_Picture rows under: 0 (the column's default) while
// no InstanceRegistration is registered.
std::int32_t CurrentInstanceId();

// "YYYY-MM-DD HH:MM:SS" in UTC: the form of StartTime and Heartbeat, which sorts as it reads.
std::string InstanceTimeText(std::chrono::system_clock::time_point when);

class InstanceRegistration {
 public:
  InstanceRegistration() = default;
  // Stops the heartbeat. The entry stays: it goes stale, or this folder's next start takes it.
  ~InstanceRegistration();
  InstanceRegistration(const InstanceRegistration&) = delete;
  InstanceRegistration& operator=(const InstanceRegistration&) = delete;

  // Takes this host's entry for `folder` (the working folder's absolute path) or makes one,
  // on a session of its own from SQL_Config.ini; sets CurrentInstanceId and starts the heartbeat.
  // False, quietly, when the database does not answer.
  bool Register(const std::string& folder);
  std::int32_t Id() const { return id_; }

 private:
  void Beat();

  DbSession session_;
  std::int32_t id_ = 0;
  std::thread heartbeat_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace vantrel
