#include "platform/process.h"

#include "platform/child_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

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
  return start_detached_child(executable, arguments);
}

void end_process(int code) {
  (void)std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace cvx::platform
