/*
 * Runs the keyword and marker commands by driving the same kind of manager objects for one command
 * and turning their results into an exit status. The command picks a handler, which opens its
 * manager first and gives up with 1 if that fails, then lists, adds or deletes. Listings go to
 * standard output, while refusals go through the shared message sink to standard error. That sink
 * answers yes to any question, so a delete never waits for input.
 */
#include "cli/manager_commands.h"

#include <cstdio>

#include "cli/terminal_front_end.h"
#include "app/block_marker_manager.h"
#include "pictures/keyword_manager.h"
#include "text/encoding.h"

namespace vantrel::cli {

namespace {

// Shown when a lookup here finds nothing, before the manager is asked to change anything.
constexpr char kNoSuchMain[] = "未选择主关键字！";
constexpr char kNoSuchSub[] = "未选择子关键字！";
constexpr char kNoSuchMarker[] = "删除失败！";

void PrintLine(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Selects MAIN in whichever language list holds it.
bool SelectMain(KeywordManager& manager, const std::string& main) {
  // The search order matters: a word present in both lists resolves to the non-English one. The
  // manager stays in the language of the match, so the add or delete that follows acts there,
  // whatever options.english says.
  for (bool english : {false, true}) {
    manager.SetEnglish(english);
    if (manager.SelectMainByText(main)) return true;
  }
  return false;
}

int KeywordsCommand(const CrawlOptions& options, TerminalMessages& messages) {
  KeywordManager manager(messages);
  if (!manager.Open()) return 1;
  std::vector<std::string> args;
  for (const auto& a : options.arguments) args.push_back(std::string(a));

  switch (options.command) {
    case Command::kKeywordsList: {
      manager.SetEnglish(options.english);
      const auto mains = manager.MainList();
      for (std::size_t i = 0; i < mains.size(); ++i) {
        // SubList follows the selected main keyword, so the selection has to come first. A main
        // "cat" with subs "a" and "b" prints "cat: a b"; without subs it prints just "cat".
        manager.SelectMain(static_cast<int>(i));
        std::string line = mains[i];
        const auto& subs = manager.SubList();
        if (!subs.empty()) {
          line += ":";
          for (const auto& sub : subs) line += " " + sub;
        }
        PrintLine(line);
      }
      return 0;
    }
    case Command::kKeywordsAdd: {
      // One word is a new main keyword for the list chosen by options.english; with two, the first
      // must already exist and the second goes under it.
      if (args.size() == 1) {
        manager.SetEnglish(options.english);
        std::string edit = args[0];
        manager.LimitMainEdit(edit);
        return manager.AddMainKeyword(edit) ? 0 : 1;
      }
      if (!SelectMain(manager, args[0])) {
        messages.ShowMessage(kNoSuchMain);
        return 1;
      }
      std::string edit = args[1];
      manager.LimitSubEdit(edit);
      return manager.AddSubKeyword(edit) ? 0 : 1;
    }
    case Command::kKeywordsDelete: {
      if (!SelectMain(manager, args[0])) {
        messages.ShowMessage(kNoSuchMain);
        return 1;
      }
      if (args.size() == 1) return manager.DeleteMainKeyword() ? 0 : 1;
      const auto& subs = manager.SubList();
      // Deletion works by position, so the text is first turned into its index; returning at once
      // means the list isn't read again after the change.
      for (std::size_t i = 0; i < subs.size(); ++i)
        if (subs[i] == args[1]) return manager.DeleteSubKeyword(static_cast<int>(i)) ? 0 : 1;
      messages.ShowMessage(kNoSuchSub);
      return 1;
    }
    default:
      return 2;
  }
}

int MarkersCommand(const CrawlOptions& options, TerminalMessages& messages) {
  BlockMarkerManager manager(messages);
  if (!manager.Open()) return 1;
  std::vector<std::string> args;
  for (const auto& a : options.arguments) args.push_back(std::string(a));

  switch (options.command) {
    case Command::kMarkersList: {
      int n = 0;
      // The number is only for display, counted from 1; deleting takes the three texts instead.
      for (const auto& row : manager.Fill())
        PrintLine(std::to_string(++n) + "\t" + row.host + "\t" + row.head + "\t" + row.tail);
      return 0;
    }
    case Command::kMarkersAdd: {
      std::string host = args[0], head = args[1], tail = args[2];
      manager.LimitHost(host);
      manager.LimitHead(head);
      manager.LimitTail(tail);
      return manager.Add(host, head, tail) ? 0 : 1;
    }
    case Command::kMarkersDelete: {
      BlockMarker wanted{args[0], args[1], args[2]};
      // All three texts must equal a listed row exactly, as typed: the limits applied when adding
      // are not applied here.
      for (const auto& row : manager.Fill())
        if (row.host == wanted.host && row.head == wanted.head && row.tail == wanted.tail)
          return manager.Delete(wanted) ? 0 : 1;
      // Like the window, a delete needs a listed row to act on.
      messages.ShowMessage(kNoSuchMarker);
      return 1;
    }
    default:
      return 2;
  }
}

}  // namespace

int RunManagerCommand(const CrawlOptions& options) {
  TerminalMessages messages;
  switch (options.command) {
    case Command::kKeywordsList:
    case Command::kKeywordsAdd:
    case Command::kKeywordsDelete:
      return KeywordsCommand(options, messages);
    // Every command that isn't a keyword one lands here, and MarkersCommand answers 2 to those it
    // doesn't know.
    default:
      return MarkersCommand(options, messages);
  }
}

}  // namespace vantrel::cli
