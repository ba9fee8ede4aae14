// Where a distribution is served from, seen as a flat set of objects under
// slash-separated keys ("chunks/ab/ab12...", "channels/main/latest.json"):
// an update server's folder or an S3 bucket (s3_store.h). Upload writes into
// one, prune reads and deletes in either. Every operation may be called from
// several threads at once. Errors name the store and the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace publish {

// A hidden temporary name in `dir`, unique per process and call, so two
// publishers sharing a folder never write into the same file.
std::string TempPath(std::string_view dir);

struct ObjectInfo {
  std::string key;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // last written, nanoseconds since 1970-01-01 UTC
};

// What a CDN in front of the store needs to know about an object. A folder
// keeps none of it: its web server sets the headers (docs/cdn.md).
struct ObjectHeaders {
  std::string content_type;
  std::string cache_control;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  // "folder <path>" or "s3://<bucket>/<prefix>", for messages.
  virtual std::string Describe() const = 0;
  // The object's size and time, or nothing when there is no such object.
  virtual base::Result<std::optional<ObjectInfo>> Head(const std::string& key) = 0;
  // The object's bytes, or nothing when there is no such object.
  virtual base::Result<std::optional<std::string>> Get(const std::string& key) = 0;
  // Creates or replaces the object whole: a reader sees the old bytes or the
  // new ones, never a part.
  virtual base::Status Put(const std::string& key, std::string_view data,
                           const ObjectHeaders& headers) = 0;
  // Removes the object; one that isn't there is no error.
  virtual base::Status Delete(const std::string& key) = 0;
  // Every object whose key starts with `prefix`, in key order. Names that
  // start with '.' (a publisher's unfinished files) are left out.
  virtual base::Result<std::vector<ObjectInfo>> List(const std::string& prefix) = 0;
};

// The store of an update server's folder. Writes go through a temporary
// file and a rename, so a reader never sees a part.
class FolderStore final : public ObjectStore {
 public:
  explicit FolderStore(std::string root) : root_(std::move(root)) {}
  std::string Describe() const override;
  base::Result<std::optional<ObjectInfo>> Head(const std::string& key) override;
  base::Result<std::optional<std::string>> Get(const std::string& key) override;
  base::Status Put(const std::string& key, std::string_view data,
                   const ObjectHeaders& headers) override;
  base::Status Delete(const std::string& key) override;
  base::Result<std::vector<ObjectInfo>> List(const std::string& prefix) override;

 private:
  std::string root_;
};

}  // namespace publish
