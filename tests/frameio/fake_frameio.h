// A loopback Frame.io service for tests: POST /graphql answered by operation name (queued
// replies, or folder contents and download addresses by id), and a storage host that
// serves byte ranges of stored files. Every GraphQL body is kept, parsed, per operation.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fake_server.h"

namespace quarlane::testing {

class FakeFrameio {
 public:
  FakeFrameio() {
    graphql.handle("POST", "/graphql", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
    });
  }

  std::string graphql_url() const { return graphql.origin() + "/graphql"; }

  // Replies for one operation, used in order; the last keeps answering.
  void reply(const std::string& operation, Reply r) {
    std::lock_guard lock(mutex_);
    replies_[operation].push_back(std::move(r));
  }
  // From now on, this reply alone answers the operation.
  void set_reply(const std::string& operation, Reply r) {
    std::lock_guard lock(mutex_);
    replies_[operation] = {std::move(r)};
  }
  // The nodes GetShareAssets answers for a folder id ("" for the top), on one page.
  void folder(const std::string& id, Json nodes) {
    std::lock_guard lock(mutex_);
    folders_[id] = std::move(nodes);
  }
  // The address GetAssetsForDownload answers for an asset.
  void download_url(const std::string& asset_id, const std::string& url) {
    std::lock_guard lock(mutex_);
    urls_[asset_id] = url;
  }
  // Serves `content` at GET path on the storage host, honouring "Range: bytes=a-b".
  void stored_file(const std::string& path, std::string content) {
    storage.handle("GET", path, [content](const httplib::Request& req, httplib::Response& res) {
      no_server_ranges(req);
      const std::string range = req.get_header_value("Range");
      unsigned long long a = 0, b = 0;
      if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b) == 2 && a < content.size()) {
        b = std::min<unsigned long long>(b, content.size() - 1);
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) +
                                            "/" + std::to_string(content.size()));
        res.set_content(content.substr(a, b - a + 1), "application/octet-stream");
        return;
      }
      res.status = 200;
      res.set_content(content, "application/octet-stream");
    });
  }

  // Replies of the storage host for GET path, exactly as given (the last keeps answering).
  void storage_reply(const std::string& path, Reply r) {
    auto queue = std::make_shared<std::pair<std::mutex, std::deque<Reply>>>();
    {
      std::lock_guard lock(mutex_);
      auto& slot = storage_queues_[path];
      if (!slot) {
        slot = queue;
        storage.handle("GET", path, [slot](const httplib::Request& req, httplib::Response& res) {
          no_server_ranges(req);
          std::lock_guard lock(slot->first);
          Reply r = slot->second.front();
          if (slot->second.size() > 1) slot->second.pop_front();
          serve_reply(r, res);
        });
      }
      queue = slot;
    }
    std::lock_guard lock(queue->first);
    queue->second.push_back(std::move(r));
  }

  std::vector<Json> bodies(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(operation);
    return it == bodies_.end() ? std::vector<Json>{} : it->second;
  }
  std::size_t count(const std::string& operation) const { return bodies(operation).size(); }

  static Json node(const std::string& id, const std::string& name, bool folder,
                   Json size = nullptr) {
    Json n = {{"id", id}, {"__typename", folder ? "FolderAsset" : "VideoAsset"}, {"name", name}};
    if (!folder) n["media"] = {{"original", {{"filesizeInBytes", size}}}};
    return n;
  }

 private:
  // The test server would otherwise cut the body to the asked range by itself.
  static void no_server_ranges(const httplib::Request& req) {
    const_cast<httplib::Request&>(req).ranges.clear();
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body);
    const std::string op = body.value("operationName", "");
    std::lock_guard lock(mutex_);
    bodies_[op].push_back(body);
    if (auto it = replies_.find(op); it != replies_.end() && !it->second.empty()) {
      Reply r = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      res.status = r.status;
      for (const auto& [k, v] : r.headers) res.set_header(k, v);
      res.set_content(r.body, r.content_type);
      return;
    }
    const Json& vars = body["variables"];
    if (op == "GetShareAssets") {
      const std::string id =
          vars["folderId"].is_string() ? vars["folderId"].get<std::string>() : "";
      if (auto f = folders_.find(id); f != folders_.end()) {
        const Json data = {{"data",
                            {{"share",
                              {{"id", "s"},
                               {"__typename", "Share"},
                               {"assets",
                                {{"nodes", f->second},
                                 {"pageInfo", {{"hasNextPage", false}, {"endOffset", nullptr}}},
                                 {"totalCount", f->second.size()}}}}}}}};
        res.set_content(data.dump(), "application/json");
        return;
      }
    }
    if (op == "GetAssetsForDownload") {
      const std::string id = vars["assetIds"][0].get<std::string>();
      if (auto u = urls_.find(id); u != urls_.end()) {
        const Json data = {
            {"data",
             {{"assets",
               Json::array({{{"id", id},
                             {"__typename", "VideoAsset"},
                             {"media", {{"original", {{"downloadUrl", u->second}}}}}}})}}}};
        res.set_content(data.dump(), "application/json");
        return;
      }
    }
    res.status = 200;
    res.set_content(R"({"errors":[{"code":"NOT_FOUND","message":"no fake answer"}]})",
                    "application/json");
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::map<std::string, Json> folders_;
  std::map<std::string, std::string> urls_;
  std::map<std::string, std::vector<Json>> bodies_;
  std::map<std::string, std::shared_ptr<std::pair<std::mutex, std::deque<Reply>>>> storage_queues_;

 public:
  // Declared after the state their handlers use, so that they stop, and their handlers
  // end, before it goes.
  FakeServer graphql;
  FakeServer storage;
};

}  // namespace quarlane::testing
