// The proxy list file ".//ProxyServer.txt": a random pick for the settings dialog, a task's pool
// loaded at initialisation, and the switch to the next proxy of the pool after a failed fetch.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

class CrawlTask;
class MessageSink;

// Appends the file's lines to `lines` and picks one at random into `proxy`. On false the message
// has been shown through `messages` and `proxy` is empty.
bool PickRandomProxy(std::vector<std::string>& lines, std::string& proxy, MessageSink& messages);

// In proxy mode 1, loads the file's lines into the task's pool (silently nothing on failure).
void LoadProxyPool(CrawlTask& task);

// Moves the task to the next proxy of its pool, or to no proxy when the pool is used up.
void SwitchProxy(CrawlTask& task);

}  // namespace vantrel
