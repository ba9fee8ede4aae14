// state.json's quick reader beside the general JSON rules: whenever the quick
// pass takes a text, whole or as its header and then its files on several
// threads, the general rules read the same State from it.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "update/state.h"
#include "update/state_reader.h"

namespace {

bool SameFiles(const std::map<std::string, update::FileState>& a,
               const std::map<std::string, update::FileState>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.Size != j->second.Size ||
        i->second.ModTime != j->second.ModTime || !(i->second.SHA256 == j->second.SHA256)) {
      return false;
    }
  }
  return true;
}

bool SameHeader(const update::StateHeader& a, const update::StateHeader& b) {
  return a.Version == b.Version && a.Channel == b.Channel && a.ManifestSHA == b.ManifestSHA &&
         a.Launch == b.Launch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  update::State general;
  bool generalRead = base::DecodeJsonLenient(text, general);

  update::State quick;
  if (update::DecodeStateQuick(text, quick)) {
    if (!generalRead || !SameHeader(quick, general) || !SameFiles(quick.Files, general.Files)) {
      __builtin_trap();
    }
  }

  update::StateHeader header;
  std::string_view files;
  if (!update::ReadStateHeader(text, header, files)) return 0;
  std::map<std::string, update::FileState> seen;
  // Small pieces, so that even a short text is cut and read on two threads.
  bool all = update::ForEachStateFile(
      files, 2,
      [&](size_t, const std::string& path, const update::FileState& f) {
        static std::mutex mu;
        std::lock_guard lock(mu);
        seen.emplace(path, f);
        return true;
      },
      nullptr, 16);
  if (all && (!generalRead || !SameHeader(header, general) || !SameFiles(seen, general.Files))) {
    __builtin_trap();
  }
  return 0;
}
