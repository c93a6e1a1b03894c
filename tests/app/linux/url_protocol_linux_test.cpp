// The URL scheme's Linux side: a desktop entry and the default handler.

#include <gtest/gtest.h>

#include <string>

#include "app/link.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

TEST(UrlProtocol, RegistersTheRunningExecutable) {
  test::TempDir home;
  test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  ASSERT_TRUE(register_url_protocol());
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  const std::string entry = test::read_text(home.path() / "data" / "applications" / "corvalumetrix.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + exe->string() + "\" %u\n"), std::string::npos) << entry;
  EXPECT_EQ(test::read_text(home.path() / "config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/corvalumetrix=corvalumetrix.desktop;\n");
}

}  // namespace
}  // namespace cvx::app
