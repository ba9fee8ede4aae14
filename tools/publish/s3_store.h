// An S3 bucket (AWS S3 or any store that speaks its protocol: Ceph's gateway,
// R2, B2, GCS's interoperability) as an ObjectStore, over libcurl with AWS
// Signature Version 4. Objects are addressed path-style:
// <endpoint>/<bucket>/<prefix><key>. Failures of the network and answers
// that say "try again" (HTTP 429, 500, 502, 503, 504) are retried with
// growing pauses; any other answer fails at once. Secrets never appear in a
// message. Thread-safe: each call takes a connection of its own from a pool.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tools/publish/object_store.h"

namespace publish {

struct S3Config {
  std::string endpoint;  // "https://s3.example.com" or "http://127.0.0.1:7480"
  std::string bucket;
  std::string region = "us-east-1";
  std::string prefix;  // put before every key; "" or ending in '/'
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;                   // sent as x-amz-security-token when not empty
  bool public_read = false;                    // objects written with the canned ACL public-read
  int attempts = 5;                            // tries of one request, the first included
  std::chrono::milliseconds first_pause{250};  // doubled after every failed try
};

class S3Store final : public ObjectStore {
 public:
  // Errors: "--endpoint: ...", "--bucket: ...", "--prefix: ..." for a
  // configuration no request could be made with.
  static base::Result<std::unique_ptr<S3Store>> Make(S3Config config);
  ~S3Store() override;

  std::string Describe() const override;
  base::Result<std::optional<ObjectInfo>> Head(const std::string& key) override;
  base::Result<std::optional<std::string>> Get(const std::string& key) override;
  base::Status Put(const std::string& key, std::string_view data,
                   const ObjectHeaders& headers) override;
  base::Status Delete(const std::string& key) override;
  base::Result<std::vector<ObjectInfo>> List(const std::string& prefix) override;

  // Creates the bucket; one the caller already owns is no error.
  base::Status CreateBucket();

  struct Impl;

 private:
  explicit S3Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text between <tag> and </tag> of each element `tag` in `xml`, with the
// five predefined entities and character references decoded.
std::vector<std::string> XmlElements(std::string_view xml, std::string_view tag);

}  // namespace publish
