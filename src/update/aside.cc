/*
 * Renames files and folders inside the game folder to free sibling names and keeps a map from
 * aside name to original path, mirrored in a JSON journal. Recover fills the map from an earlier
 * run's journal, Move adds to it, and Where translates paths through it. PutBack and Finish shrink
 * it after a failed or completed run.
 */
#include "update/aside.h"

#include <string>
#include <utility>

#include "base/json.h"
#include "base/unicode.h"
#include "update/updater.h"
#include "update/write_atomic.h"

namespace update {

void Aside::Recover() {
  if (!fs_.Stat(journal_)) return;
  if (auto data = fs_.ReadFile(journal_)) (void)base::DecodeJsonLenient(*data, moved_);
  std::erase_if(moved_, [&](const auto& e) {
    const auto& [to, from] = e;
    // A hand-edited journal must never lead outside the game folder.
    if (!manifest::CheckPath(to) || !manifest::CheckPath(from)) return true;
    if (!fs_.Stat(full(to))) return true;
    // An occupied place or a failed rename keeps the entry, so Where still finds the old file.
    return vacant(from) && fs_.Rename(full(to), full(from));
  });
  (void)save();
}

base::Status Aside::Move(const std::string& rel,
                         const std::function<bool(const std::string&)>& taken) {
  std::string to;
  for (int k = 1;; ++k) {
    if (k > 100) return base::Fail(base::Errorf("no free name beside {}", rel));
    to = base::SiblingName(rel, ".shold" + (k > 1 ? std::to_string(k) : ""));
    if (!taken(base::ToLower(to)) && vacant(to)) break;
  }
  moved_[to] = rel;
  if (auto s = save(); !s) {
    moved_.erase(to);
    return s;
  }
  if (auto s = fs_.Rename(full(rel), full(to)); !s) {
    // Nothing moved, so the entry goes. If the save below fails, a later Recover drops the stale
    // entry, as nothing exists under its aside name.
    moved_.erase(to);
    (void)save();
    return s;
  }
  return {};
}

std::string Aside::Where(const std::string& rel) const {
  for (const auto& [to, from] : moved_) {
    if (rel == from) return full(to);
    // The slash check keeps siblings apart: with b moved to b.shold, b/sub becomes b.shold/sub,
    // while bc is no match.
    if (rel.size() > from.size() && rel.starts_with(from) && rel[from.size()] == '/')
      return full(to + rel.substr(from.size()));
  }
  return full(rel);
}

std::string Aside::WhereFull(const std::string& path) const {
  if (moved_.empty() || !path.starts_with(game_ + "/")) return path;
  return Where(path.substr(game_.size() + 1));
}

void Aside::PutBack(const std::vector<const manifest::File*>& files,
                    const std::function<std::string(const manifest::File&)>& tmpOf) {
  if (moved_.empty()) return;
  for (const auto& [to, from] : moved_) {
    std::string dest = full(from);
    for (const manifest::File* f : files) {
      const std::string tmp = tmpOf(*f);
      // Folders left under dest would keep it from being vacant and so block the rename below.
      if (tmp.starts_with(dest + "/"))
        removeEmptyParents(fs_, std::string(base::Dir(tmp)), std::string(base::Dir(dest)));
    }
  }
  std::erase_if(moved_, [&](const auto& e) {
    return vacant(e.second) && fs_.Rename(full(e.first), full(e.second));
  });
  (void)save();
}

void Aside::Finish(base::Logger& log, const std::function<bool(const std::string&)>& stillOld) {
  std::erase_if(moved_, [&](const auto& e) {
    const auto& [to, from] = e;
    if (!fs_.Stat(full(to))) return true;
    // The entry stays in the journal, so the next run's Recover takes it up again.
    if (stillOld(from)) return false;
    log.Logf("kept {}: it holds files that aren't the game's", to);
    return true;
  });
  (void)save();
}

bool Aside::vacant(const std::string& rel) {
  auto fi = fs_.Stat(full(rel));
  // Any other Stat error counts as occupied: nothing is renamed onto a place that couldn't be
  // checked.
  return !fi && fi.error().Is(base::ErrorKind::kNotFound);
}

base::Status Aside::save() {
  if (moved_.empty()) {
    auto s = fs_.Remove(journal_);
    return s || s.error().Is(base::ErrorKind::kNotFound) ? base::Status{} : s;
  }
  std::string text = "{";
  for (const auto& [to, from] : moved_)
    text += (text.size() > 1 ? ",\n " : "\n ") + base::JsonQuote(to) + ": " + base::JsonQuote(from);
  text += "\n}";
  return writeAtomic(fs_, journal_, text, /*durable=*/true);
}

}  // namespace update
