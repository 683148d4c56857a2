// The INI reader over arbitrary file bytes, with the keys the program reads: a value is read
// whole, never past its own line.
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
    const std::string value = vantrel::ReadIniString(path, "SQLConnection-SQLServer", key, "default");
    // A value is read whole, but never past its own line: it is the default or a piece of one
    // line of the file.
    if (value.find('\n') != std::string::npos) abort();
    if (value != "default" && value.size() > size) abort();
  }
  vantrel::ReadIniString(path, "AllocConsole", "OpenConsole", "");
  return 0;
}
