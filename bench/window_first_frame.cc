// From the launcher's start to its first frame on screen: starts the real
// launcher in window mode again and again on the X display in DISPLAY (with
// an update server that can't be reached, so only start-up and the window
// count) and watches the display until the window shows painted pixels.
// Nothing inside the launcher is instrumented.
//   window_first_frame LAUNCHER [RUNS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }  // the window may go between two calls

// The launcher's window once it shows something other than black at a
// point of its header art, else 0.
Window Painted(::Display* x) {
  Window root = DefaultRootWindow(x), parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, root, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (!XFetchName(x, kids[i], &name) || !name) continue;
    bool ours = std::strcmp(name, "Vantorra") == 0;
    XFree(name);
    XWindowAttributes a{};
    if (!ours || !XGetWindowAttributes(x, kids[i], &a) || a.map_state != IsViewable) continue;
    if (XImage* img = XGetImage(x, kids[i], a.width / 2, a.height / 8, 1, 1, AllPlanes, ZPixmap)) {
      if ((XGetPixel(img, 0, 0) & 0xFFFFFF) != 0) found = kids[i];
      XDestroyImage(img);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// CPU time the process's threads have run and have waited for a CPU so far,
// in milliseconds: on a busy machine the wall time is mostly the latter.
std::pair<double, double> SchedMs(pid_t pid) {
  double run = 0, wait = 0;
  std::error_code ec;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    double r = 0, w = 0;
    if (f >> r >> w) {
      run += r / 1e6;
      wait += w / 1e6;
    }
  }
  return {run, wait};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_first_frame LAUNCHER [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  ::Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "window_first_frame: can't open the display (DISPLAY=%s)\n",
                 getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  std::vector<double> ms, cpu;
  for (int r = 0; r < runs; ++r) {
    char dir[] = "/tmp/first-frame-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::vector<std::string> args = {argv[1], "-dir", dir, "-cdn", "https://127.0.0.1:1/"};
    std::vector<char*> a;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      std::fprintf(stderr, "window_first_frame: can't start %s\n", argv[1]);
      return 1;
    }
    bool seen = false;
    while (Clock::now() - t0 < std::chrono::seconds(10)) {
      if (Painted(x)) {
        seen = true;
        break;
      }
      usleep(200);
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    auto [run, wait] = SchedMs(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    if (!seen) {
      std::fprintf(stderr, "window_first_frame: run %d: no painted window within 10 s\n", r + 1);
      return 1;
    }
    ms.push_back(took);
    cpu.push_back(run);
    std::printf("run %2d: %.1f ms (on a CPU %.1f ms, waiting for one %.1f ms)\n", r + 1, took, run,
                wait);
    usleep(100000);  // let the server forget the last window
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf(
      "first frame: min %.1f ms, median %.1f ms, max %.1f ms over %d runs; CPU time median %.1f "
      "ms\n",
      ms.front(), ms[ms.size() / 2], ms.back(), runs, cpu[cpu.size() / 2]);
  XCloseDisplay(x);
  return 0;
}
