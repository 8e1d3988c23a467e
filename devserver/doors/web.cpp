/*
 * Connects the HTTPS server to the game's Service. Start hands http_ a handler that passes each
 * request through Answer and then counts and times it. Answer gives GETs to the static site and
 * decodes the form of other requests for Route, which matches the path to a Service call. The
 * outcome of that call becomes the HTTP status. ServeSite and AcceptLinks add the web client and
 * the WebSocket door to the same server.
 */
#include "devserver/doors/web.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "devserver/common/metrics.h"
#include "devserver/doors/link_server.h"
#include "devserver/doors/upgraded_stream.h"
#include "wire/form.h"

namespace pd::devserver::doors {

using namespace pd::devserver::service;
using namespace pd::devserver::store;
using namespace pd::devserver::common;
namespace {

bool IsForm(std::string_view content_type) {
  // Compares the 33 characters of the media type, so a parameter after it, as in ";
  // charset=UTF-8", does not matter. The comparison is case-sensitive.
  return content_type.substr(0, 33) == "application/x-www-form-urlencoded";
}

// Returns a pointer into `form`, valid while the form lives. Null means the field is absent, which
// differs from a field sent empty; Field below gives up that difference. With a repeated name the
// first one wins.
const std::string* Find(const wire::Form& form, std::string_view name) {
  for (const auto& [k, v] : form) {
    if (k == name) return &v;
  }
  return nullptr;
}

// The first value of `name`, or empty.
std::string Field(const wire::Form& form, std::string_view name) {
  const std::string* v = Find(form, name);
  return v ? *v : std::string();
}

// Requests by endpoint and status, and their time: a path that is no endpoint
// counts as "other", so that a client cannot make the labels grow.
void CountRequest(const std::string& path, int status, std::chrono::steady_clock::duration took) {
  static const std::set<std::string, std::less<>> kEndpoints = {"/rodorEZ_login_nowgg.php",
                                                                "/rodorEZ_register.php",
                                                                "/rodorEZ_data.php",
                                                                "/rodorEZ_chat.php",
                                                                "/rodorEZ_leaderboard.php",
                                                                "/rodorEZ_results.php",
                                                                "/rodorEZ_fetch_sudoku.php",
                                                                "/rodorEZ_submit_sudoku.php",
                                                                "/rodorEZ_ticket.php",
                                                                "/passwordcheck.php",
                                                                "/rodorEZ_delete.php",
                                                                "/draw_commitment.php",
                                                                "/draw_table.php"};
  // Files of the static site fall under "other" as well, since GETs are counted here too.
  const std::string endpoint = kEndpoints.count(path) ? path : "other";
  common::Metrics::Global().Count("prizedraw_web_requests_total",
                                  {{"endpoint", endpoint}, {"status", std::to_string(status)}});
  common::Metrics::Global().Observe("prizedraw_web_request_seconds", {{"endpoint", endpoint}},
                                    std::chrono::duration<double>(took).count());
}

// The endpoints answered on the connection's loop: they hash no password and
// generate no puzzles, so none of them holds a loop for long (the store's
// look-ups take microseconds). The others go to the workers.
bool AnsweredOnLoop(std::string_view path) {
  return path == "/rodorEZ_data.php" || path == "/rodorEZ_chat.php" ||
         path == "/rodorEZ_leaderboard.php" || path == "/rodorEZ_results.php" ||
         path == "/rodorEZ_ticket.php" || path == "/draw_commitment.php" ||
         path == "/draw_table.php";
}

}  // namespace

WebService::WebService(Service& service) : service_(service) {}

void WebService::ServeSite(StaticSite site) {
  // The site is in place before GETs are let in. Answer reads site_ with no lock, so it must not
  // be replaced while requests are being served.
  site_ = std::move(site);
  http_.ServeGet(true);
}

void WebService::AcceptLinks(LinkServer& link, std::vector<std::string> allowed_origins) {
  // The callback keeps `link` by reference and `this` by pointer, so both must outlive the
  // server's use of it. The list of origins is moved into the callback and needs no such care.
  http_.AcceptUpgrades([this, &link, allowed = std::move(allowed_origins)](UpgradedStream& up) {
    namespace http = boost::beast::http;
    const auto& request = up.request;
    const std::string target(request.target());
    // Cuts the query off: "/link?v=2" compares as "/link". Without a question mark find gives npos
    // and the whole target is compared.
    if (target.substr(0, target.find('?')) != "/link") {
      log_.Warn("upgrade path", "web: a WebSocket upgrade for {:?} from {} refused",
                std::string(target.substr(0, 200)), up.remote_address);
      return false;
    }
    const std::string origin(request[http::field::origin]);
    const std::string same = "https://" + std::string(request[http::field::host]);
    if (origin != same && std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) {
      log_.Warn("upgrade origin", "web: a game link from {} with the origin {:?} refused",
                up.remote_address, origin.substr(0, 200));
      return false;
    }
    // The checks are done by now, because adopt is given the stream itself. A refusal returns
    // before this and leaves `up` untouched.
    link.adopt(up);
    return true;
  });
}

WebService::~WebService() {
  // The server's callbacks hold `this`, so it is stopped before the members they use are
  // destroyed. After an explicit Stop this makes a second call to http_.Stop.
  Stop();
}

Result<void> WebService::Start(const WebOptions& given) {
  WebOptions options = given;
  // A caller's own choice of loop or worker stands; the default fills in when none was given. That
  // is why the options are copied.
  if (!options.on_loop) options.on_loop = AnsweredOnLoop;
  // Refusals made by the server itself use the same words as the replies in Answer.
  HttpRefusalWords words;
  words.bad_request = std::string(kBadRequest);
  words.server_error = std::string(kServerError);
  PD_TRY(http_.Start(
      options,
      [this](const HttpRequest& r) {
        const auto start = std::chrono::steady_clock::now();
        // The scope lasts until the handler returns, so it spans the whole Answer call. It gets
        // the same start time as the request metric.
        common::ChatArrivalScope arrival(common::ChatArrival::kWeb, start);
        HttpReply reply = Answer(r);
        // Measured once the reply is built, so the time covers the work and not the sending.
        CountRequest(r.path, reply.status, std::chrono::steady_clock::now() - start);
        return reply;
      },
      words));
  spdlog::info("web: serving https://{}:{}", options.address, http_.port());
  return Ok();
}

void WebService::Stop() {
  http_.Stop();
}

HttpReply WebService::Answer(const HttpRequest& request) {
  if (request.method == "GET") {
    // A GET does not reach Route, so an endpoint's path asked for with GET is a 404 unless the
    // site has a file of that name. Without a site every GET is a 404.
    if (site_) {
      if (auto reply = site_->Get(request.path, request.accept_encoding)) return std::move(*reply);
    }
    return HttpReply{404, "not found"};
  }
  // A body of another type is not refused: Route still runs, and the fields it looks up come out
  // empty.
  const wire::Form form =
      IsForm(request.content_type) ? wire::DecodeForm(request.body) : wire::Form{};
  // Three outcomes in one value: nullopt is a path Route does not know (404), an error is a failed
  // Service call (500), and a string is the body of a 200. A refusal that Service words as a
  // string therefore goes out as 200.
  std::optional<Result<std::string>> reply = Route(request, form);
  if (!reply) {
    log_.Warn("unknown path", "web: unknown path {:?} from {}", request.path.substr(0, 200),
              request.remote_address);
    return HttpReply{404, std::string(kBadRequest)};
  }
  if (!*reply) {
    common::Metrics::Global().Count("prizedraw_store_errors_total");
    // The cause goes to the log; the client gets the fixed words alone.
    spdlog::error("web: {} failed: {}", request.path, reply->error().message);
    return HttpReply{500, std::string(kServerError)};
  }
  return HttpReply{200, std::move(*reply).value()};
}

// Paths are compared whole and with case. A missing field is passed on as an empty string, so
// telling a missing value from an empty one is not possible for the Service calls that use
// `field`.
std::optional<Result<std::string>> WebService::Route(const HttpRequest& request,
                                                     const wire::Form& f) {
  Service& s = service_;
  const std::string& path = request.path;
  auto field = [&f](std::string_view name) { return Field(f, name); };
  if (path == "/rodorEZ_login_nowgg.php") {
    // Receipts are asked for by exactly "1"; "true" or a missing field means no.
    return s.SignIn(field("email"), field("password"), field("version"), request.remote_address,
                    field("receipts") == "1");
  }
  if (path == "/rodorEZ_register.php") {
    return s.Register(field("username"), field("password"), field("email"), field("code"),
                      request.remote_address);
  }
  if (path == "/rodorEZ_data.php")
    return s.PlayerDataReply(field("email"), field("device_id"), field("session"));
  if (path == "/rodorEZ_chat.php")
    return s.ChatReply(field("player_id"), field("message"), field("session"));
  // The feed alone, posting nothing: what the client reads when the chat opens
  // over the web (the chat post sends its text as a message, an empty one too).
  if (path == "/rodorEZ_chat_feed.php")
    return s.ChatReply(field("player_id"), "", field("session"));
  if (path == "/rodorEZ_leaderboard.php") return s.LeaderboardReply();
  if (path == "/rodorEZ_results.php") return s.ResultsReply();
  if (path == "/rodorEZ_fetch_sudoku.php") return s.FetchSudokuReply();
  if (path == "/rodorEZ_submit_sudoku.php") {
    std::vector<std::string> cells;
    // The cells come as fields named "0" to "80". Reading stops at the first one missing, so
    // fields 0, 1 and 3 give two cells and later ones do not slide into a wrong place. A cell sent
    // empty still counts, which is why this uses Find and not Field. SubmitSudoku may thus receive
    // fewer than 81.
    for (int i = 0; i < 81; ++i) {
      const std::string* cell = Find(f, std::to_string(i));
      if (!cell) break;
      cells.push_back(*cell);
    }
    return s.SubmitSudoku(field("difficulty"), field("player_id"), cells, field("session"));
  }
  if (path == "/rodorEZ_ticket.php") {
    return s.Ticket(field("player_id"), field("type"), field("session"), field("award"),
                    field("receipt"));
  }
  // The advert network's side, which this back end plays under its own key.
  if (path == "/adnet_receipt.php") return s.AdvertNetworkReceipt(field("player"), field("kind"));
  if (path == "/passwordcheck.php")
    return s.PasswordCheck(field("email"), field("sessiontime"), field("password"));
  if (path == "/rodorEZ_delete.php")
    return s.DeleteAccount(field("email"), field("sessiontime"), field("password"));
  if (path == "/draw_commitment.php") return s.DrawCommitmentReply();
  if (path == "/draw_table.php") return s.DrawTableReply(field("period"));
  // Tells Answer that no endpoint matched, as opposed to one that failed.
  return std::nullopt;
}

}  // namespace pd::devserver::doors
