#include "app/startup.h"

#include "app/instance_guard.h"
#include "app/task_host.h"
#include "base/front_end.h"
#include "log/run_log.h"
#include "store/db_session.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kStartupDbFailed[] = "连接数据库失败:请检查配置文件或者联系管理人员！";
constexpr char kConfigBroken[] = "配置文件被破坏！";
constexpr char kSystemStarting[] = "系统启动...";

}  // namespace

bool ClaimInstanceAndDatabase(InstanceGuard& guard, DbSession& session, MessageSink& messages,
                              const std::function<bool()>& hand_over) {
  switch (guard.Acquire()) {
    case InstanceGuard::Result::kAcquired:
      break;
    case InstanceGuard::Result::kTaken:
      if (hand_over && hand_over()) return false;
      messages.ShowMessage(guard.Problem());
      return false;
    case InstanceGuard::Result::kUnavailable:
      // Running without the lock could let a second instance run beside this one.
      messages.ShowMessage(guard.Problem());
      return false;
  }
  // The registration writes to the database too: a login that may read but not write it, or a
  // server database without t_Instance that the login may not create, cannot crawl either.
  if (!session.ConnectFromConfig() || !guard.Register()) {
    messages.ShowMessage(kStartupDbFailed);
    return false;
  }
  return true;
}

TaskRunStart StartTaskRun(TaskHost& host, ConsoleSink& console) {
  host.app_console_enabled.store(false);
  if (!ClearTaskTables()) return TaskRunStart::kTablesNotEmptied;
  host.delayed_queue.Clear();
  host.waiting_queue.Clear();
  host.running_tasks = 0;

  const std::string console_switch = ReadConsoleSwitch();
  if (console_switch == "true") {
    host.app_console_enabled.store(true);
    console.Open();
    WriteAppConsole(host, kSystemStarting);
  } else if (console_switch != "false") {
    host.messages().ShowMessage(kConfigBroken);
    return TaskRunStart::kConfigBroken;
  }
  DeleteLogFile();
  return TaskRunStart::kReady;
}

}  // namespace vantrel
