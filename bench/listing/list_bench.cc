// Lists 100,000 entries over 100 pages from a loopback fake and writes the JSON answer,
// reporting the CPU time of this process alone: the fake runs in a forked child, so its
// own work is not counted. Usage: list_bench [dropbox|onedrive] [PAGES] [PER_PAGE]
// With dropbox-empty or onedrive-empty and a size in MB instead, the fake answers one page
// of that size whose items are all `{}`: the listing fails, and the line gives the most
// memory the process held and what it holds once the free memory is handed back.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/memory.h"
#include "runtime/runtime.h"

// A checkout from before the provider-independent operations had a folder of their own
// (OLD_ROOT) keeps them in src/provider.
#if __has_include("remote/operations.h")
#include "remote/operations.h"
namespace remote_layer = quarlane::remote;
#else
#include "provider/operations.h"
namespace remote_layer = quarlane::provider;
#endif

namespace {

using namespace quarlane;

// Minor page faults of this process so far; main reports the difference across the listing.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// User plus system CPU seconds of this process alone: RUSAGE_SELF leaves out the forked child
// serving the pages.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The cursor "c<page+1>" is what the continue handler parses back into a page index, and has_more
// is false only on the last page. For example, with 100 pages, page 99 carries cursor "c100" and
// has_more false.
std::string dropbox_page(int page, int pages, int per_page) {
  Json entries = Json::array();
  for (int i = 0; i < per_page; ++i) {
    const std::string name = "file-" + std::to_string(page) + "-" + std::to_string(i) + ".jpg";
    entries.push_back({{".tag", "file"},
                       {"name", name},
                       {"path_lower", "/photos/" + name},
                       {"path_display", "/Photos/" + name},
                       {"id", "id:abcdefghijklmnop" + std::to_string(i)},
                       {"client_modified", "2024-03-01T10:00:00Z"},
                       {"server_modified", "2024-03-01T10:00:01Z"},
                       {"rev", "015f0a0b0c0d0e0f0000000123456789"},
                       {"size", 1048576 + i},
                       {"is_downloadable", true},
                       {"content_hash", std::string(64, 'a')}});
  }
  return to_json_text(Json{{"entries", entries},
                           {"cursor", "c" + std::to_string(page + 1)},
                           {"has_more", page + 1 < pages}});
}

// The nextLink points back at this fake's own /v1.0/page/<n> route. It is left out on the last
// page, which ends the listing.
std::string graph_page(int page, int pages, int per_page, const std::string& origin) {
  Json value = Json::array();
  for (int i = 0; i < per_page; ++i) {
    const std::string name = "file-" + std::to_string(page) + "-" + std::to_string(i) + ".jpg";
    value.push_back({{"name", name},
                     {"size", 1048576 + i},
                     {"lastModifiedDateTime", "2024-03-01T10:00:01Z"},
                     {"file",
                      {{"mimeType", "image/jpeg"},
                       {"hashes", {{"quickXorHash", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="}}}}}});
  }
  Json out{{"value", value}};
  if (page + 1 < pages) out["@odata.nextLink"] = origin + "/v1.0/page/" + std::to_string(page + 1);
  return to_json_text(out);
}

// A page of `mb` megabytes whose items are all `{}`.
std::string empty_items_page(bool dropbox, int mb) {
  // Every item after the first costs three bytes (",{}"), so the item count is the size over
  // three. For example, mb = 63 gives 63 * 1048576 / 3 = 22020096 items; the reserve keeps the
  // string from regrowing.
  const std::size_t items = static_cast<std::size_t>(mb) * 1024 * 1024 / 3;
  std::string page = dropbox ? R"({"cursor":"c","has_more":false,"entries":[)" : R"({"value":[)";
  page.reserve(items * 3 + 64);
  for (std::size_t i = 0; i < items; ++i) page.append(i == 0 ? "{}" : ",{}");
  page.append("]}");
  return page;
}

// The second field of statm is resident pages. It is scaled to KiB by the page size and is 0 when
// the file cannot be read; with 4096-byte pages, 1000 resident pages give 4000 KiB.
long rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child: serves every page from memory until it is killed.
[[noreturn]] void serve(int port_pipe, int pages, int per_page) {
  httplib::Server server;
  // Binds to whatever port is free on loopback; the parent learns it only through the pipe.
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> dropbox, graph;
  // A negative per_page is main's way of selecting the empty-items mode.
  if (per_page < 0) {  // one page of empty items, -per_page megabytes
    dropbox.push_back(empty_items_page(true, -per_page));
    graph.push_back(empty_items_page(false, -per_page));
  }
  // The per_page >= 0 guard keeps the empty-items mode from building regular pages.
  for (int p = 0; p < pages && per_page >= 0; ++p) {
    dropbox.push_back(dropbox_page(p, pages, per_page));
    graph.push_back(graph_page(p, pages, per_page, origin));
  }
  // The handlers capture the page vectors by reference, which holds because serve never returns.
  server.Post("/2/files/list_folder", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(dropbox[0], "application/json");
  });
  server.Post("/2/files/list_folder/continue",
              [&](const httplib::Request& req, httplib::Response& res) {
                // find gives the ':' before the cursor's quote, and +1 lands on the quote. at + 2
                // then skips the quote and the 'c', and stoi stops at the closing quote; for
                // example, "cursor":"c7" serves page 7. at() throws when the page is out of range.
                const auto at = req.body.find(":\"c") + 1;
                const int page = std::stoi(req.body.substr(at + 2));
                res.set_content(dropbox.at(page), "application/json");
              });
  server.Get("/v1.0/me/drive/root:/Photos:/children",
             [&](const httplib::Request&, httplib::Response& res) {
               res.set_content(graph[0], "application/json");
             });
  server.Get(R"(/v1.0/page/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(graph.at(std::stoi(req.matches[1])), "application/json");
  });
  // The port is written only after every page is built, so the parent's read returns only when the
  // server is about to listen. _exit keeps the child from running the parent's exit handlers.
  if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
  server.listen_after_bind();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string provider = argc > 1 ? argv[1] : "dropbox";
  const bool empty_items = provider.ends_with("-empty");
  // Strips the six characters of "-empty", so "onedrive-empty" becomes "onedrive".
  if (empty_items) provider.resize(provider.size() - 6);
  const int pages = empty_items ? 1 : argc > 2 ? std::stoi(argv[2]) : 100;
  // In the empty-items mode, argv[2] is the page size in MB (63 by default). It is passed negated
  // through per_page, which is how serve tells the modes apart.
  const int per_page = empty_items ? -(argc > 2 ? std::stoi(argv[2]) : 63)
                       : argc > 3  ? std::stoi(argv[3])
                                   : 1000;

  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t child = fork();
  // The child never comes back from serve.
  if (child == 0) serve(fds[1], pages, per_page);
  int port = 0;
  // Blocks until the child reports its port.
  if (read(fds[0], &port, sizeof port) != sizeof port) return 1;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  remote_layer::ProviderClient client;
  if (provider == "onedrive") {
    client = onedrive::OneDriveClient::create("token", origin + "/v1.0");
  } else {
    const std::string base = origin + "/2";
    // All three Dropbox base URLs point at the same fake origin.
    client = dropbox::DropboxClient::create("token", {base, base, base});
  }

  // The baselines are taken before the runtime is built, so its thread start-up is counted too.
  const double cpu_before = cpu_seconds();
  const long faults_before = minor_faults();
  const auto wall_before = std::chrono::steady_clock::now();
  runtime::Runtime rt(2);
  std::promise<Result<std::string, std::string>> done;
  double cpu_listed = 0;
  asio::co_spawn(
      rt.executor(),
      [&]() -> Task<Result<std::string, std::string>> {
        auto listing = co_await remote_layer::list_folder(client, "/Photos", false);
        if (!listing) co_return fail(display_text(listing.error()));
        // Taken before the entries are turned into text, so listing_cpu_seconds excludes that
        // serialization while cpu_seconds includes it.
        cpu_listed = cpu_seconds();
        co_return success(provider::entries_json_text(*listing));
      }(),
      [&](std::exception_ptr, Result<std::string, std::string> r) {
        done.set_value(std::move(r));
      });
  auto answer = done.get_future().get();
  const double cpu = cpu_seconds() - cpu_before;
  const long faults = minor_faults() - faults_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  rt.shutdown();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);

  if (empty_items) {
    rusage usage{};
    // ru_maxrss, in KiB here, is the peak and is read before the free memory is handed back.
    getrusage(RUSAGE_SELF, &usage);
    const long before_hand_back = rss_kib();
    platform::hand_back_free_memory();
    OrderedJson report = OrderedJson::object();
    report["provider"] = provider + "-empty";
    report["page_mb"] = -per_page;
    report["max_rss_mb"] = usage.ru_maxrss / 1024;
    // rss_after_mb is the resident size before the hand-back, and rss_handed_back_mb is the size
    // after it.
    report["rss_after_mb"] = before_hand_back / 1024;
    report["rss_handed_back_mb"] = rss_kib() / 1024;
    report["cpu_seconds"] = cpu;
    // The error text is cut to its first 120 characters.
    report["answer"] = answer ? std::string("<listed>") : answer.error().substr(0, 120);
    std::cout << to_json_text(report) << "\n";
    return 0;
  }
  if (!answer) {
    std::cerr << "listing failed: " << answer.error() << "\n";
    return 1;
  }
  // The entry count is the size of the answer's top-level JSON value, parsed again from the text.
  const std::size_t entries = Json::parse(*answer).size();
  OrderedJson report = OrderedJson::object();
  report["provider"] = provider;
  report["pages"] = pages;
  report["entries"] = entries;
  report["answer_bytes"] = answer->size();
  report["cpu_seconds"] = cpu;
  report["listing_cpu_seconds"] = cpu_listed - cpu_before;
  report["wall_seconds"] = wall;
  report["page_faults"] = faults;
  std::cout << to_json_text(report) << "\n";
  return 0;
}
