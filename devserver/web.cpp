/*
 * Turns each HTTPS request into one call on Service: the server that Start launches hands requests
 * to Answer, which reads a form body into fields and picks the call by exact path. Whatever text
 * Service returns goes out with status 200, so the status does not tell a refusal from a success;
 * an unknown path gets 404. The server's handler keeps a pointer to this object, so Stop must
 * finish before the members go.
 */
#include "devserver/web.h"

#include <spdlog/spdlog.h>

#include <string_view>
#include <utility>
#include <vector>

#include "session/web_reply.h"

namespace pd::devserver {
namespace {

// The fields of an URL-encoded form body, in order; a name may repeat.
class FormFields {
 public:
  explicit FormFields(std::string_view body) {
    while (!body.empty()) {
      // Without another '&', amp is npos: the pair is the whole rest and body becomes empty, which
      // ends the loop. "a=1&&b=2" gives two fields, the empty piece between them being skipped.
      size_t amp = body.find('&');
      std::string_view pair = body.substr(0, amp);
      body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      // Splitting comes before decoding, so an escaped '&' or '=' stays inside its value. "a" and
      // "a=" both store an empty value.
      fields_.emplace_back(UrlDecode(pair.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1)));
    }
  }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The first value of `name`, or empty.
  std::string operator[](std::string_view name) const {
    const std::string* v = Find(name);
    return v ? *v : std::string();
  }

 private:
  const std::string* Find(std::string_view name) const {
    for (const auto& [k, v] : fields_) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool IsForm(std::string_view content_type) {
  return content_type.substr(0, 33) == "application/x-www-form-urlencoded";
}

}  // namespace

WebService::WebService(Service& service) : service_(service) {}

// Members are destroyed in reverse order, log_ before http_, so the server's threads must end
// first: Answer uses log_.
WebService::~WebService() { Stop(); }

bool WebService::Start(const WebOptions& options) {
  HttpRefusalWords words;
  words.bad_request = std::string(kBadRequest);
  auto started = http_.Start(options, [this](const HttpRequest& r) { return Answer(r); }, words);
  if (!started) {
    spdlog::error("web: {}", started.error().message);
    return false;
  }
  spdlog::info("web: serving https://{}:{}", options.address, http_.port());
  return true;
}

void WebService::Stop() { http_.Stop(); }

HttpReply WebService::Answer(const HttpRequest& request) {
  // A body of another content type reads as an empty form; the path is still answered, with every
  // field empty.
  const FormFields f(IsForm(request.content_type) ? std::string_view(request.body) : std::string_view());
  Service& s = service_;
  const std::string& path = request.path;
  auto ok = [](std::string body) { return HttpReply{200, std::move(body)}; };
  if (path == "/rodorEZ_login_nowgg.php") return ok(s.SignIn(f["email"], f["password"], f["version"]));
  if (path == "/rodorEZ_register.php") return ok(s.Register(f["username"], f["password"], f["email"], f["code"]));
  if (path == "/rodorEZ_data.php") return ok(s.PlayerDataReply(f["email"], f["device_id"], f["session"]));
  if (path == "/rodorEZ_chat.php") return ok(s.ChatReply(f["player_id"], f["message"], f["session"]));
  if (path == "/rodorEZ_leaderboard.php") return ok(s.LeaderboardReply());
  if (path == "/rodorEZ_results.php") return ok(s.ResultsReply());
  if (path == "/rodorEZ_fetch_sudoku.php") return ok(s.FetchSudokuReply());
  if (path == "/rodorEZ_submit_sudoku.php") {
    // Cells are named "0" to "80" and reading stops at the first gap: a form lacking "5" passes
    // five cells even if "6" is there.
    std::vector<std::string> cells;
    for (int i = 0; i < 81; ++i) {
      std::string key = std::to_string(i);
      if (!f.Has(key)) break;
      cells.push_back(f[key]);
    }
    return ok(s.SubmitSudoku(f["difficulty"], f["player_id"], cells, f["session"]));
  }
  if (path == "/rodorEZ_ticket.php") return ok(s.Ticket(f["player_id"], f["type"], f["session"]));
  if (path == "/passwordcheck.php") return ok(s.PasswordCheck(f["email"], f["sessiontime"], f["password"]));
  if (path == "/rodorEZ_delete.php") return ok(s.DeleteAccount(f["email"], f["sessiontime"], f["password"]));
  log_.Warn("unknown path", "web: unknown path {:?} from {}", path.substr(0, 200), request.remote_address);
  return HttpReply{404, std::string(kBadRequest)};
}

}  // namespace pd::devserver
