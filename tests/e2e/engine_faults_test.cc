// The update engine with its real HTTP client against an in-process server
// that misbehaves on request. Waits between chunk attempts are shortened
// through the engine's seam; everything else is as in production.
#include <gtest/gtest.h>

#include "fixtures/dist_builder.h"
#include "fixtures/updater_fixture.h"
#include "support/bytes.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/recording_ui.h"
#include "update/offline.h"
#include "update/updater.h"

namespace {

// Publishes one small version into a folder, puts a fault-scripting server in front of it and
// hands out updaters pointed at that server. A test scripts faults by request path before it
// updates, then judges the outcome by the error and by the requests the server recorded.
class EngineFaults : public fixtures::UpdaterTest {
 protected:
  void SetUp() override {
    // The second file has to split into at least four chunks, because AChunk() takes its fourth.
    files_ = {{"bin/game", support::RandomBytes(3000, 1)},
              {"data/a.pak", support::RandomBytes(70000, 2)}};
    manifestPath_ = fixtures::Publish(server_, "1.0.0", files_, "bin/game", 4096);
    auto s = support::FaultServer::Start(server_);
    ASSERT_TRUE(s) << s.error().message();
    fault_ = std::move(*s);
  }
  void TearDown() override { fault_.reset(); }

  std::unique_ptr<update::Updater> New(update::Timeouts t = {}) {
    auto u = NewUpdater(fault_->url());
    u->ui = ui_;
    u->retryUnit = std::chrono::milliseconds(5);
    // The timeouts are captured by value because the updater calls this after New() has returned.
    // The version given here is the one the User-Agent check expects.
    u->newClient = [t] { return std::make_unique<update::CurlClient>("1.2.0", t); };
    return u;
  }
  // Reads the manifest from the published folder, not through the server, so picking a chunk adds
  // nothing to the request counts.
  std::string AChunk() {
    auto m = *manifest::DecodeManifest(support::ReadFile(server_ + "/" + manifestPath_));
    return manifest::ChunkKey(m.Files[1].Chunks[3].Hash.text());
  }
  // Compares targets without their query, so "/channels/main/latest.json?t=5" counts for
  // "/channels/main/latest.json". A target with no "?" is compared whole, as find() then gives
  // npos.
  int Requests(const std::string& path) {
    int n = 0;
    for (const auto& r : fault_->Requests()) n += r.target.substr(0, r.target.find('?')) == path;
    return n;
  }

  // Relative to the server folder and without a leading slash; request paths need one put in
  // front.
  std::string manifestPath_;
  std::vector<fixtures::DistFile> files_;
  std::unique_ptr<support::FaultServer> fault_;
  support::RecordingUI ui_;
};

TEST_F(EngineFaults, InstallsWithAtMostEightChunksInFlightAndOnlyTheUserAgentHeader) {
  auto u = New();
  ASSERT_TRUE(Update(*u));
  for (const auto& f : files_) EXPECT_EQ(support::ReadFile(u->GameDir + "/" + f.path), f.content);
  EXPECT_LE(fault_->PeakInFlight(), 8);
  for (const auto& r : fault_->Requests()) {
    for (const auto& [name, value] : r.headers) {
      std::string n = name;
      // Header names are case-insensitive, so they are lowered before comparing. The check also
      // catches headers libcurl adds by itself, such as Accept.
      for (auto& c : n) c = static_cast<char>(std::tolower(c));
      EXPECT_TRUE(n == "host" || n == "user-agent") << name << ": " << value;
      if (n == "user-agent") {
        EXPECT_EQ(value, "VantorraLauncher/1.2.0");
      }
    }
  }
}

TEST_F(EngineFaults, ChunkThatFailsTwiceThenArrives) {
  std::string chunk = "/" + AChunk();
  fault_->Script(chunk, {.fail_first = 2});
  auto u = New();
  ASSERT_TRUE(Update(*u));
  // Two scripted failures and the attempt that succeeds make three requests.
  EXPECT_EQ(Requests(chunk), 3);
}

TEST_F(EngineFaults, FaultsOfTheServer) {
  struct Case {
    const char* name;
    std::string path;  // "" for a chunk
    support::FaultServer::Fault fault;
    std::string messageStart;
    int attempts;
  } cases[] = {
      {"chunk always 404", "", {.status = 404}, "can't reach the update server: chunk ", 6},
      {"chunk cut short", "", {.cut_after = 100}, "can't reach the update server: chunk ", 6},
      {"chunk oversize",
       "",
       {.body = std::string(5000 + 1025, 'x')},
       "can't reach the update server: chunk ",
       6},
      {"pointer 204",
       "/channels/main/latest.json",
       {.status = 204},
       "can't reach the update server: GET channels/main/latest.json?t=",
       1},
      {"pointer oversize",
       "/channels/main/latest.json",
       {.body = std::string((1 << 20) + 1, ' ')},
       "can't reach the update server: GET channels/main/latest.json?t=",
       1},
      {"manifest cut short", "", {.cut_after = 10}, "can't reach the update server: ", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh server, since requests are counted per server: on a shared one the
    // second pointer case would count 2 requests instead of 1.
    TearDown();
    SetUp();
    std::string path = c.path;
    // An empty path is filled in here because the manifest and chunk paths are known only after
    // SetUp() has published. The case's name decides: one starting with "manifest" hits the
    // manifest, the others a chunk.
    if (path.empty())
      path = std::string(c.name).starts_with("manifest") ? "/" + manifestPath_ : "/" + AChunk();
    fault_->Script(path, c.fault);
    auto u = New();
    auto s = Update(*u);
    ASSERT_FALSE(s);
    EXPECT_TRUE(update::IsOffline(s.error()));
    // Only the start is compared, because what follows "?t=" isn't fixed.
    EXPECT_TRUE(s.error().message().starts_with(c.messageStart)) << s.error().message();
    EXPECT_EQ(Requests(path), c.attempts);
  }
}

TEST_F(EngineFaults, SlowOrMissingResponseHeadsTimeOut) {
  fault_->Script("/channels/main/latest.json", {.hang = true});
  auto u = New({.connect = std::chrono::milliseconds(2000),
                .tls_handshake = std::chrono::milliseconds(2000),
                .response_head = std::chrono::milliseconds(300)});
  auto t0 = std::chrono::steady_clock::now();
  auto latest = u->FetchLatest(base::Context::Background());
  ASSERT_FALSE(latest);
  EXPECT_TRUE(update::IsOffline(latest.error()));
  // A loose bound: the head limit is 300 ms, so five seconds leaves room for a slow machine yet
  // still shows that the hang was cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  // Here the head would arrive, but after 1000 ms, well past the 300 ms limit, so it must fail
  // like a head that never comes.
  fault_->Script("/channels/main/latest.json", {.head_delay = std::chrono::milliseconds(1000)});
  latest = u->FetchLatest(base::Context::Background());
  ASSERT_FALSE(latest);
  EXPECT_TRUE(update::IsOffline(latest.error()));
}

}  // namespace
