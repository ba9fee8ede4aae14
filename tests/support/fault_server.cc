/*
 * Answers GET requests through httplib, with the scripts, counts and records kept in one State
 * under mu. Script stores a fault under a path; for each request Answer records it, copies its
 * path's fault and then waits, fails or sends a body as that copy says. Start binds a free port,
 * runs the listener on its own thread and returns once it is running. The destructor wakes waiting
 * answers before it stops the server and joins that thread.
 */
#include "support/fault_server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace support {

struct FaultServer::State {
  std::filesystem::path root;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Fault> faults;
  std::map<std::string, int> counts;  // requests per path
  std::vector<Request> requests;
  int in_flight = 0;
  int peak = 0;

  void Answer(const httplib::Request& req, httplib::Response& res);
};

namespace {

// Names httplib adds to a request's headers itself; the client never sent them.
bool Pseudo(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

void FaultServer::State::Answer(const httplib::Request& req, httplib::Response& res) {
  Fault fault;
  int nth = 0;
  {
    std::lock_guard lock(mu);
    Request r{req.target, {}, req.remote_port};
    for (const auto& [name, value] : req.headers) {
      if (!Pseudo(name)) r.headers.emplace_back(name, value);
    }
    requests.push_back(std::move(r));
    // The path has no query, so /a?x=1 and /a share a count. Counting starts with the server:
    // requests made before Script use up fail_first too.
    nth = ++counts[req.path];
    if (auto it = faults.find(req.path); it != faults.end()) fault = it->second;
    peak = std::max(peak, ++in_flight);
  }
  // Lowers in_flight on every return below. The early returns in the next block release their own
  // lock first, as that scope ends before leave's destructor locks mu, which isn't recursive.
  struct Leave {
    State* s;
    ~Leave() {
      std::lock_guard lock(s->mu);
      --s->in_flight;
    }
  } leave{this};

  {
    std::unique_lock lock(mu);
    if (fault.hang) {
      stopping_cv.wait(lock, [&] { return stopping; });
      return;
    }
    if (fault.head_delay.count() > 0 &&
        stopping_cv.wait_for(lock, fault.head_delay, [&] { return stopping; })) {
      return;
    }
  }
  if (nth <= fault.fail_first) {
    res.status = 500;
    return;
  }
  std::string content;
  if (fault.body) {
    content = *fault.body;
  } else if (req.path.find("..") == std::string::npos &&
             std::filesystem::is_regular_file(root / req.path.substr(1))) {
    // substr(1) drops the leading slash; joined with it, the path would count as absolute and
    // replace root.
    content = ReadFile(root / req.path.substr(1));
  } else if (fault.status == 200) {
    // A missing file turns into 404 only under the default status; with status 503 the 503 goes
    // out with an empty body.
    res.status = 404;
    return;
  }
  res.status = fault.status;
  for (const auto& [name, value] : fault.headers) res.set_header(name, value);
  if (fault.cut_after) {
    size_t cut = std::min(*fault.cut_after, content.size());
    // httplib calls the provider after Answer has returned, hence the captured copy of content.
    // With 100 bytes and cut_after 10, the head announces 100 and 10 are sent.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content, cut](size_t, size_t, httplib::DataSink& sink) {
                               sink.write(content.data(), cut);
                               return false;  // httplib drops the connection mid-body
                             });
    return;
  }
  res.set_content(content, "application/octet-stream");
}

base::Result<std::unique_ptr<FaultServer>> FaultServer::Start(const std::filesystem::path& root) {
  std::unique_ptr<FaultServer> f(new FaultServer());
  f->s_ = std::make_unique<State>();
  State* s = f->s_.get();
  s->root = root;
  // Enough threads that the client's own limits, not ours, decide concurrency.
  s->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s->server.set_keep_alive_max_count(100000);
  s->server.set_keep_alive_timeout(1);
  s->server.Get(".*",
                [s](const httplib::Request& req, httplib::Response& res) { s->Answer(req, res); });
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return base::Fail(base::Error("fault server: can't bind 127.0.0.1"));
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!s->server.is_running()) {
    if (std::chrono::steady_clock::now() >= giveUp) {
      return base::Fail(base::Error("fault server: didn't start"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f;
}

FaultServer::~FaultServer() {
  if (s_ == nullptr) return;
  {
    // stopping changes under mu so that an answer between its check and its wait can't miss the
    // wake-up. Without this step a hanging answer would keep join waiting.
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
  }
  s_->stopping_cv.notify_all();
  s_->server.stop();
  if (s_->thread.joinable()) s_->thread.join();
}

int FaultServer::port() const { return s_->port; }

std::string FaultServer::url() const { return fmt::format("http://127.0.0.1:{}", s_->port); }

void FaultServer::Script(const std::string& path, Fault fault) {
  std::lock_guard lock(s_->mu);
  s_->faults[path] = std::move(fault);
}

std::vector<FaultServer::Request> FaultServer::Requests() const {
  std::lock_guard lock(s_->mu);
  return s_->requests;
}

int FaultServer::PeakInFlight() const {
  std::lock_guard lock(s_->mu);
  return s_->peak;
}

}  // namespace support
