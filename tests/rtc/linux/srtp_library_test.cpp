// The system's SRTP plugin protects through the program's own libsrtp2 (OpenSSL), loaded with the
// program, and not through the system's (NSS), which it would load by itself.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "rtc/peer_connection.h"

namespace cvx::rtc {
namespace {

// The files mapped into this process whose names start with `prefix`.
std::set<std::filesystem::path> mapped_files(const std::string& prefix) {
  std::set<std::filesystem::path> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::filesystem::path file = line.substr(slash);
    if (file.filename().native().starts_with(prefix)) files.insert(std::filesystem::canonical(file));
  }
  return files;
}

TEST(SrtpLibrary, TheSystemsSrtpPluginRunsOnTheProgramsOwnLibsrtp2) {
  (void)make_sample_data({0});  // starts GStreamer
  GstElement* encoder = gst_element_factory_make("srtpenc", nullptr);
  ASSERT_NE(encoder, nullptr);
  gst_object_unref(gst_object_ref_sink(encoder));
  EXPECT_FALSE(mapped_files("libgstsrtp.so").empty());
  EXPECT_EQ(mapped_files("libsrtp2.so"),
            std::set<std::filesystem::path>{std::filesystem::canonical(CVX_PROGRAMS_LIBSRTP2)});
}

}  // namespace
}  // namespace cvx::rtc
