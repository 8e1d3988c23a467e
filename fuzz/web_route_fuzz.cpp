// libFuzzer target: the web service's endpoints as their requests arrive
// (WebService::Answer: the form's decoding, the routing, every endpoint's
// reading of its fields) over a real store. The input's first byte picks the
// path (or, past the list, the rest of the input up to a newline is the path),
// the rest is the body; placeholders name the fuzz player's session and id.
// Invariants: every reply is 200, 404 or 500 with a body that is not empty (an
// empty body is what the client takes for a lost connection and posts again at
// once, for ever), and the player's counters stay within the period's bounds.
#include <cstdint>
#include <string>

#include "backend_fixture_fuzz.h"

using pd::fuzz::Check;

namespace {

constexpr const char* kPaths[] = {
    "/rodorEZ_login_nowgg.php",  "/rodorEZ_register.php",      "/rodorEZ_data.php",
    "/rodorEZ_chat.php",         "/rodorEZ_leaderboard.php",   "/rodorEZ_results.php",
    "/rodorEZ_fetch_sudoku.php", "/rodorEZ_submit_sudoku.php", "/rodorEZ_ticket.php",
    "/passwordcheck.php",        "/rodorEZ_delete.php",        "/draw_commitment.php",
    "/draw_table.php",           "/adnet_receipt.php",
};
constexpr size_t kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  pd::fuzz::FuzzBackend& backend = pd::fuzz::FuzzBackend::Next();
  std::string_view rest = pd::fuzz::AsText(data + 1, size - 1);
  pd::devserver::doors::HttpRequest request;
  request.method = "POST";
  request.remote_address = "203.0.113.9";
  request.content_type = "application/x-www-form-urlencoded";
  if (data[0] < kPathCount) {
    request.path = kPaths[data[0]];
  } else {
    const size_t end = rest.find('\n');
    request.path = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (data[0] & 1) request.content_type = "text/plain";
  }
  request.body = backend.Fill(rest);
  const pd::devserver::doors::HttpReply reply = backend.web().Answer(request);
  Check(reply.status == 200 || reply.status == 404 || reply.status == 500,
        "a reply is an answer, an unknown path or a server error");
  Check(!reply.body.empty(), "no reply body is empty");
  auto counters = backend.db().GetCounters(backend.player_id());
  Check(counters.ok(), "the store still answers");
  const auto settings = backend.settings().Get();
  Check(counters->audio <= settings.max_audio && counters->video <= settings.max_video,
        "adverts stay within the period's maximum");
  return 0;
}
