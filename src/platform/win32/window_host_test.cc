#include "platform/win32/window_host.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gui/dpi.h"

namespace platform::win32 {
namespace {

// Records what the loop delivers; ends it on the close request, as the hub does.
struct Recorder : gui::EventSink {
  Win32WindowHost* host = nullptr;
  bool closeAsked = false;
  std::vector<gui::Event> events;
  void Handle(const gui::Event& e) override {
    events.push_back(e);
    // The first paint asks for the close from another thread, as the hub's
    // worker does.
    if (e.kind == gui::Event::Kind::kPaint && !closeAsked) {
      closeAsked = true;
      std::thread([h = host] { h->PostClose(); }).join();
    }
    if (e.kind == gui::Event::Kind::kAppClose) host->Destroy();
  }
  bool saw(gui::Event::Kind k) const {
    for (const auto& e : events) {
      if (e.kind == k) return true;
    }
    return false;
  }
};

// Wine without an X display has no windows to make; Windows always has a desktop.
bool WineWithoutDisplay() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  return wine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0;
}

TEST(Win32WindowHost, MakesTheHubWindowAtItsSizeAndStyle) {
  if (WineWithoutDisplay()) GTEST_SKIP() << "Wine without DISPLAY";
  auto made = Win32WindowHost::Create();
  ASSERT_TRUE(made) << made.error().message();
  Win32WindowHost& host = **made;
  HWND hwnd = host.hwnd();

  wchar_t text[64] = {};
  GetClassNameW(hwnd, text, 64);
  EXPECT_STREQ(text, L"VantorraLauncher");
  GetWindowTextW(hwnd, text, 64);
  EXPECT_STREQ(text, L"Vantorra");
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), DWORD(0xCA0000));
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), DWORD(0));

  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, gui::px(560, host.Dpi()));
  EXPECT_EQ(client.bottom, gui::px(600, host.Dpi()));
  EXPECT_EQ(host.ClientHeight(), client.bottom);
}

TEST(Win32WindowHost, PaintsOnRequestAndEndsOnACloseFromAnotherThread) {
  if (WineWithoutDisplay()) GTEST_SKIP() << "Wine without DISPLAY";
  // An earlier test's window leaves its quit message in this thread's queue.
  MSG left;
  while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
  }
  auto made = Win32WindowHost::Create();
  ASSERT_TRUE(made) << made.error().message();
  Win32WindowHost& host = **made;
  Recorder sink;
  sink.host = &host;
  // The back buffer is the DIB section the host presents from.
  uint8_t* bits = host.BackBufferMemory(gui::px(560, host.Dpi()), host.ClientHeight());
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits, host.surface().bits());

  std::thread([&] { host.Invalidate(); }).join();
  host.Run(sink);

  EXPECT_TRUE(sink.saw(gui::Event::Kind::kPaint));
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().kind, gui::Event::Kind::kAppClose);
  EXPECT_FALSE(IsWindow(host.hwnd()));
  // Requests after the window is gone do nothing.
  host.Invalidate();
  host.PostClose();
}

}  // namespace
}  // namespace platform::win32
