/*
 * Runs the node test server in a fresh temporary folder and learns its port from a file the server
 * writes there. configure then posts JSON to the server's control endpoint through the app's own
 * HTTP client. The destructor stops the process before removing the folder.
 */
#include "app/community_server.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "app/http_client.h"

namespace cvx::test {

CommunityServer::CommunityServer() {
  // mkdtemp replaces the XXXXXX in place, so the pattern string becomes the new folder's name.
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-community-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  const std::filesystem::path port_file = folder_ / "port";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"node", std::string(CVX_TOOLS_DIR) + "/community-server/server.js",
                               "--port-file", port_file.string()},
      EnvChanges{}, folder_ / "server.log");
  // The port file appearing is the only sign that the server is ready; eventually gives up after
  // its default 20 seconds.
  if (!eventually([&] { return std::filesystem::exists(port_file); }))
    throw std::runtime_error("the community server did not start");
  std::ifstream in(port_file);
  int port = 0;
  in >> port;
  site_ = "http://127.0.0.1:" + std::to_string(port);
}

CommunityServer::~CommunityServer() {
  // The process is ended first so that its log and port file are no longer in use when the folder
  // is removed; errors from remove_all are ignored.
  process_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

bool CommunityServer::configure(const std::string& json) const {
  app::HttpRequest request;
  request.method = "POST";
  request.url = site_ + "/control/config";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json;
  request.timeout = std::chrono::seconds(5);
  auto response = app::http_request(request);
  return response && response->status == 200;
}

}  // namespace cvx::test
