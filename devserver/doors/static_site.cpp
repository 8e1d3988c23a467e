/*
 * Loads a folder into a map keyed by served file name and answers GETs from that map, with no disk
 * access after loading. Load folds "app.js" and "app.js.gz" into one entry with a plain and a
 * compressed body. Get looks the name up, picks one of the two bodies by the Accept-Encoding
 * header and derives the reply's headers from the name. Get changes nothing, so an edited file on
 * disk shows up only after another Load.
 */
#include "devserver/doors/static_site.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace pd::devserver::doors {

namespace {

bool EndsWith(const std::string& s, std::string_view suffix) {
  // The size test has to come first: for a name shorter than the suffix the unsigned subtraction
  // would wrap around.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "name.0123456789abcdef.ext": a name that changes whenever the content does.
bool HasContentHash(const std::string& name) {
  // Works backwards from the last dot. In "app.0123456789abcdef.js" the dots are at 20 and 3, and
  // 20 - 3 - 1 = 16 digits lie between them. Upper-case digits do not count as a hash. The test
  // for a dot at 0 keeps last - 1 from wrapping.
  const size_t last = name.rfind('.');
  if (last == std::string::npos || last == 0) return false;
  const size_t before = name.rfind('.', last - 1);
  if (before == std::string::npos || last - before - 1 != 16) return false;
  for (size_t i = before + 1; i < last; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the Accept-Encoding header lets gzip through (a "gzip;q=0" refuses it).
bool TakesGzip(const std::string& accept_encoding) {
  std::stringstream in(accept_encoding);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t start = item.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    item.erase(0, start);
    const size_t semi = item.find(';');
    // Without a semicolon semi is npos, and substr then takes the whole item.
    const std::string coding = item.substr(0, semi);
    if (coding != "gzip" && coding != "*") continue;
    if (semi != std::string::npos) {
      const std::string params = item.substr(semi + 1);
      const size_t q = params.find("q=");
      // An item without q counts as accepted. For "gzip;q=0.5" strtod reads 0.5 and gzip is taken;
      // text that is no number reads as 0 and is passed over like q=0.
      if (q != std::string::npos && std::strtod(params.c_str() + q + 2, nullptr) <= 0) continue;
    }
    return true;
  }
  return false;
}

}  // namespace

const char* StaticSite::kContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string StaticSite::ContentType(const std::string& name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".data", "application/octet-stream"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (EndsWith(name, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

Result<StaticSite> StaticSite::Load(const std::filesystem::path& folder, size_t max_bytes) {
  StaticSite site;
  std::error_code ec;
  size_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A file that could not be opened has its fail bit set without end-of-file, so it ends the
    // load with an error instead of being served empty.
    if (!in && !in.eof()) return Fail(fmt::format("cannot read {}", entry.path().string()));
    std::string body = bytes.str();
    total += body.size();
    // Both copies count towards the limit, since both stay in memory.
    if (total > max_bytes)
      return Fail(
          fmt::format("the site in {} is larger than {} bytes", folder.string(), max_bytes));
    if (EndsWith(name, ".gz")) {
      // "app.js.gz" less its three last characters is the key "app.js". The directory's order is
      // unspecified, so either copy may come first; operator[] makes the entry and the other copy
      // joins it.
      site.files_[name.substr(0, name.size() - 3)].gzip = std::move(body);
    } else {
      site.files_[name].body = std::move(body);
    }
  }
  if (ec)
    return Fail(fmt::format("cannot read the site folder {}: {}", folder.string(), ec.message()));
  // A compressed copy without its file is no file of the site.
  std::erase_if(site.files_, [](const auto& f) { return f.second.body.empty() && f.second.gzip; });
  // Get turns "/" into this name, so a site without it would have no front page.
  if (!site.files_.count("index.html"))
    return Fail(fmt::format("{} has no index.html: is it the built web client?", folder.string()));
  return site;
}

std::optional<HttpReply> StaticSite::Get(const std::string& path,
                                         const std::string& accept_encoding) const {
  if (path.empty() || path[0] != '/') return std::nullopt;
  const std::string name = path == "/" ? "index.html" : path.substr(1);
  // Only the folder's own files: no subfolders, so no "..", no "/".
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.rfind("..", 0) == 0)
    return std::nullopt;
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  HttpReply reply;
  reply.content_type = ContentType(name);
  const bool gzip = it->second.gzip && TakesGzip(accept_encoding);
  reply.body = gzip ? *it->second.gzip : it->second.body;
  if (gzip) reply.headers.emplace_back("Content-Encoding", "gzip");
  // Sent with the plain body too, so that a shared cache keeps the two forms apart and does not
  // hand gzip to a client that refuses it.
  reply.headers.emplace_back("Vary", "Accept-Encoding");
  reply.headers.emplace_back(
      "Cache-Control", HasContentHash(name) ? "public, max-age=31536000, immutable" : "no-cache");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  // Tests the name and not the path, so "/" gets the policy as well.
  if (EndsWith(name, ".html")) {
    reply.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  }
  if (name == "sw.js") reply.headers.emplace_back("Service-Worker-Allowed", "/");
  return reply;
}

}  // namespace pd::devserver::doors
