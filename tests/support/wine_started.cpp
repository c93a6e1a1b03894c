// Linked into every Windows test program: creates the file named by CVX_WINE_STARTED before
// anything else of the program runs, so that scripts/windows/wine-run can tell a start that Wine
// never completed (made again) from a program that ran and failed (never run twice).
#include <cstdio>
#include <cstdlib>

namespace {

const bool kStartMarked = [] {
  if (const char* path = std::getenv("CVX_WINE_STARTED"); path && *path) {
    if (std::FILE* file = std::fopen(path, "w")) std::fclose(file);
  }
  return true;
}();

}  // namespace
