// The generator's own use of the disk beyond base's file layer: new output
// files written exclusively, listing a tree, hard links. System
// implementation in tree_fs_posix.cc. Errors read "<path>: <reason>"; one
// thread per object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace gengame {

// A new file (it must not exist yet) written in pieces, through the page
// cache; Close reports what closing found.
class Writer {
 public:
  // Creates the missing parent folders too.
  static base::Result<Writer> Create(const std::string& path);
  Writer(Writer&&) noexcept = default;
  base::Status Write(const char* p, size_t n);
  base::Status Close();

 private:
  Writer(base::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::UniqueFd fd_;
  std::string path_;
};

// Creates the folders above `path`.
base::Status MakeParents(const std::string& path);

// Makes `out` a new, empty output folder: created when missing, refused when
// it holds anything.
base::Status PrepareOut(const std::string& out);

// Appends every regular file under `root`/`rel` with its size, paths relative
// to `root`.
base::Status List(const std::string& root, const std::string& rel,
                  std::vector<std::pair<std::string, uint64_t>>& out);

// Links `to` to the file `from`; false when the file system can't.
bool HardLink(const std::string& from, const std::string& to);

}  // namespace gengame
