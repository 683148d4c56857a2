#include "store/instance_registry.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

namespace vantrel {

namespace {

std::atomic<std::int32_t> current_instance_id{0};

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

// The smallest id of the texts read (several entries of one folder could only come from a
// race of two starts, which the working folder's lock prevents).
std::int32_t FirstId(const std::vector<std::string>& ids) {
  std::int32_t first = 0;
  for (const std::string& text : ids) {
    try {
      const std::int32_t id = static_cast<std::int32_t>(std::stol(text));
      if (id > 0 && (first == 0 || id < first)) first = id;
    } catch (const std::exception&) {
      // not a number: not an id
    }
  }
  return first;
}

}  // namespace

std::int32_t CurrentInstanceId() { return current_instance_id.load(); }

std::string InstanceTimeText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

InstanceRegistration::~InstanceRegistration() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
  std::int32_t registered = id_;
  current_instance_id.compare_exchange_strong(registered, 0);
}

bool InstanceRegistration::Register(const std::string& folder) {
  if (id_ != 0) return true;
  if (!session_.ConnectFromConfig()) return false;
  const std::string host = HostName();
  const std::string now = InstanceTimeText(std::chrono::system_clock::now());
  const std::int32_t pid = static_cast<std::int32_t>(::getpid());
  static constexpr char kFind[] = "SELECT ID FROM t_Instance WHERE HostName = ? AND Folder = ?";
  std::int32_t id = FirstId(session_.QueryTextColumn(kFind, {host, folder}, "ID"));
  if (id != 0) {
    // This folder's earlier run, ended or killed: its entry, and so its rows, are ours again.
    if (!session_.Execute("UPDATE t_Instance SET ProcessId = ?, StartTime = ?, Heartbeat = ? WHERE ID = ?",
                          {pid, now, now, id}))
      return false;
  } else {
    if (!session_.Execute(
            "INSERT INTO t_Instance (HostName, Folder, ProcessId, StartTime, Heartbeat) VALUES (?, ?, ?, ?, ?)",
            {host, folder, pid, now, now}))
      return false;
    id = FirstId(session_.QueryTextColumn(kFind, {host, folder}, "ID"));
    if (id == 0) return false;
  }
  id_ = id;
  current_instance_id.store(id);
  heartbeat_ = std::thread([this] { Beat(); });
  return true;
}

void InstanceRegistration::Beat() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kInstanceHeartbeat, [this] { return stop_; })) {
    lock.unlock();
    // A missed beat is harmless: the limit allows many of them before the entry counts as gone.
    session_.Execute("UPDATE t_Instance SET Heartbeat = ? WHERE ID = ?",
                     {InstanceTimeText(std::chrono::system_clock::now()), id_});
    lock.lock();
  }
}

}  // namespace vantrel
