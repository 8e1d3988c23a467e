// The built web client as the web service serves it at /: the files of one
// folder (scripts/web_site.py lays it out), read into memory when the service
// starts. Each reply has its file's type (application/wasm included), the
// precompressed copy where the client takes gzip, cache headers (a name with a
// content hash is kept for a year; the page, its manifest and its service
// worker are asked for again each time) and a Content-Security-Policy that lets
// the page run its own scripts and WebAssembly and reach only its own origin.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "devserver/doors/http_server.h"

namespace pd::devserver::doors {

class StaticSite {
 public:
  // Reads every file of `folder` (not its subfolders); fails when it cannot be
  // read. A folder of more than `max_bytes` in all is refused.
  static Result<StaticSite> Load(const std::filesystem::path& folder, size_t max_bytes = 64u << 20);

  // The reply for a GET of `path` ("/" is the page), or nullopt when the site
  // has no such file.
  std::optional<HttpReply> Get(const std::string& path, const std::string& accept_encoding) const;

  size_t file_count() const { return files_.size(); }

  // The type a file name is served with.
  static std::string ContentType(const std::string& name);
  // The policy every page reply carries.
  static const char* kContentSecurityPolicy;

 private:
  struct File {
    std::string body;
    std::optional<std::string> gzip;  // the precompressed copy, when there is one
  };
  std::map<std::string, File> files_;
};

}  // namespace pd::devserver::doors
