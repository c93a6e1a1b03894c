#include "platform/process.h"

#include <spawn.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace cvx::platform {

core::Result<std::vector<std::string>> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return core::fail("não consegui ler a linha de comando", {std::strerror(errno)});
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program path
  return arguments;
}

core::Result<void> start_process(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(executable.native());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, storage.front().c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return core::fail(std::strerror(error));
  return {};
}

}  // namespace cvx::platform
