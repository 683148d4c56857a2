// The INI reader over arbitrary file bytes, with the keys the program reads: the value is never
// longer than the buffer would hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/vantrel-ini-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    return std::string(name);
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) abort();
  if (size && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);
  for (const char* key : {"Provider", "Server", "database", "UID", "pwd"}) {
    const std::string value =
        vantrel::ReadIniString(path, "SQLConnection-SQLServer", key, "default", 32);
    if (value.size() > 31) abort();
  }
  if (!vantrel::ReadIniString(path, "AllocConsole", "OpenConsole", "", 1).empty()) abort();
  return 0;
}
