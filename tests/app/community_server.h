#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/child_process.h"

namespace cvx::test {

// The community server stand-in (tools/community-server) on 127.0.0.1, ended with the scope.
class CommunityServer {
 public:
  CommunityServer();
  ~CommunityServer();

  const std::string& site() const { return site_; }
  // POST /control/config with this JSON object; false when the server refused it.
  bool configure(const std::string& json) const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> process_;
  std::string site_;
};

}  // namespace cvx::test
