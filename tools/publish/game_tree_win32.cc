/*
 * Lists a game folder on Windows as a flat vector of relative paths and sizes. ScanGame checks
 * that the path is a folder, Walk recurses through it, and CheckGame gets the list before the
 * caller does. The first link or unreadable folder ends the scan with an error.
 */
#include <windows.h>

#include "base/fs.h"
#include "base/sys_error.h"
#include "base/wide_path.h"
#include "tools/publish/game_tree.h"

namespace publish {
namespace {

// Appends the files under `root`/`rel` to `out`. `rel` is empty or ends with "/".
base::Status Walk(const std::string& root, const std::string& rel, std::vector<GameFile>& out) {
  // The trailing "/" comes off first: root "g" with rel "data/" opens "g/data".
  std::string dirPath = rel.empty() ? root : root + "/" + rel.substr(0, rel.size() - 1);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((base::WidePath(dirPath) + L"\\*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return base::Fail(base::SysError("open", dirPath, GetLastError()));
  base::Status result;
  do {
    std::wstring_view wname = fd.cFileName;
    // In a do-while, continue still runs the condition, so the search moves on.
    if (wname == L"." || wname == L"..") continue;
    std::string path = rel + base::Narrow(wname);
    std::string full = root + "/" + path;
    // Tested before the directory bit, because a linked folder carries both and would otherwise be
    // walked.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      result = base::Fail(base::Errorf(
          "{}: is a link; only plain files and folders can be published", base::ShownPath(full)));
    } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      result = Walk(root, path + "/", out);
    } else {
      // The high half is widened before the shift: high 1, low 0 gives 4294967296.
      out.push_back(
          {std::move(path), (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow});
    }
  } while (result && FindNextFileW(f, &fd));
  FindClose(f);
  return result;
}

}  // namespace

base::Result<bool> IsPlainFile(const std::string& path) {
  auto fi = base::RealFS().Stat(path);
  if (!fi) return base::Fail(fi.error());
  return fi->type == base::FileType::kRegular;
}

base::Result<std::vector<GameFile>> ScanGame(const std::string& dir) {
  auto fi = base::RealFS().Stat(dir);
  if (!fi) return base::Fail(fi.error());
  if (fi->type != base::FileType::kDir)
    return base::Fail(base::Errorf("{}: not a folder", base::ShownPath(dir)));
  std::vector<GameFile> files;
  if (auto s = Walk(dir, "", files); !s) return base::Fail(s.error());
  return CheckGame(dir, std::move(files));
}

}  // namespace publish
