/*
 * TempDir makes a randomly named folder under the system temporary folder and removes it with all
 * its contents at the end of the scope. read_text and write_text read and write whole files as raw
 * bytes. entries gives a folder's names as sorted UTF-8 strings, so the order does not depend on
 * the directory.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cvx::test {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::mt19937_64 generator{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so a clash draws a new random
    // name; after 100 clashes the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "cvx-test-" + std::to_string(generator());
      if (std::filesystem::create_directory(base / name)) {
        path_ = base / name;
        return;
      }
    }
    throw std::runtime_error("no fresh temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, because the stream simply delivers no
  // bytes.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // Missing parent folders are created first. The temporary stream is flushed and closed at the
  // end of the statement.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file name as UTF-8 text on every system.
inline std::string name_text(const std::filesystem::path& name) {
  const std::u8string text = name.u8string();
  return std::string(text.begin(), text.end());
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(name_text(entry.path().filename()));
  // directory_iterator's order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace cvx::test
