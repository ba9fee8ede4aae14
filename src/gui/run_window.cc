#include "gui/run_window.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gui/window.h"

namespace gui {
namespace {

// Room for the one result, so the worker never waits to hand it over.
struct ResultSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> value;
};

}  // namespace

int runWindow(WindowHost& host, TextRenderer& renderer, std::string footer,
              std::function<int(hub::Hub&)> body, HeaderSource header,
              std::chrono::milliseconds linger) {
  // Shared with the worker, which may outlive this call when the user closes
  // the window mid-update.
  auto ui = std::make_shared<winUI>(host, renderer, std::move(footer), std::move(header));
  auto result = std::make_shared<ResultSlot>();

  std::thread worker([ui, result, body = std::move(body), linger] {
    const int code = body(*ui);
    {
      std::lock_guard lock(result->mu);
      result->value = code;
    }
    result->cv.notify_one();
    if (code == 0 && !ui->closed) std::this_thread::sleep_for(linger);
    ui->Close();
  });

  ui->redraw();
  host.Run(*ui);
  ui->detachHost();

  if (ui->closed) {
    worker.detach();
    return 1;
  }
  int code;
  {
    std::unique_lock lock(result->mu);
    result->cv.wait(lock, [&] { return result->value.has_value(); });
    code = *result->value;
  }
  worker.join();
  return code;
}

}  // namespace gui
