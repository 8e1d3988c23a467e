#include "app/web_host.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "app/render/keyboard.h"
#include "app/render/renderer.h"
#include "app/render/scene_query.h"
#include "app/render/theme.h"
#include "app/webgl_surface.h"
#include "platform/browser.h"
#include "platform/desktop_notifications.h"
#include "platform/engine.h"
#include "platform/notification_delivery.h"
#include "platform/simulated_adverts.h"

namespace pd::app {

namespace {

constexpr const char* kDataDir = "/data";
constexpr const char* kAssetsDir = "/assets";

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
//
// The page's events go into a queue that each frame takes (JavaScript never
// calls into the module). Entries: [kind, x, y, text] with kind 1 move, 2
// press, 3 release, 4 wheel (y: lines), 5 key (text: the key's name, x: 1 with
// Shift, y: 1 with Ctrl or Meta), 6 text, 7 the pointer left, 8 focus (x: 1
// gained), 9 hidden (x: 1 hidden). Positions are in scene coordinates.
//
// The canvas is sized here: the largest portrait screen of the scene's
// proportions inside the stage (whose padding keeps the safe areas free), at
// the device's pixel ratio.
EM_JS(void, pd_web_install, (double scene_w, double scene_h), {
  const canvas = document.getElementById("screen");
  const stage = document.getElementById("stage");
  const field = document.getElementById("keyboard");
  const I = Module.pdInput = {queue : [], typing : false, fields : [], sentinel : "\u00a0\u00a0"};
  const layout = function() {
    const style = getComputedStyle(stage);
    const w = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const h = stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const scale = Math.max(0.1, Math.min(w / scene_w, h / scene_h));
    const dpr = window.devicePixelRatio || 1;
    canvas.style.width = (scene_w * scale) + "px";
    canvas.style.height = (scene_h * scale) + "px";
    canvas.width = Math.round(scene_w * scale * dpr);
    canvas.height = Math.round(scene_h * scale * dpr);
  };
  layout();
  window.addEventListener("resize", layout);
  window.addEventListener("orientationchange", layout);
  const at = function(e) {
    const r = canvas.getBoundingClientRect();
    return [ (e.clientX - r.left) * scene_w / r.width, (e.clientY - r.top) * scene_h / r.height ];
  };
  const overField = function(p) {
    return I.fields.some(function(f) {
      return p[0] >= f[0] && p[0] < f[0] + f[2] && p[1] >= f[1] && p[1] < f[1] + f[3];
    });
  };
  const openKeyboard = function() {
    field.value = I.sentinel;
    field.focus({preventScroll : true});
  };
  canvas.addEventListener(
      "pointermove", function(e) {
        const p = at(e);
        I.queue.push([ 1, p[0], p[1], "" ]);
      });
  canvas.addEventListener(
      "pointerdown", function(e) {
        const p = at(e);
        try {
          canvas.setPointerCapture(e.pointerId);
        } catch (err) {
        }
        I.queue.push([ 2, p[0], p[1], "" ]);
        e.preventDefault();
      });
  canvas.addEventListener(
      "pointerup", function(e) {
        const p = at(e);
        I.queue.push([ 3, p[0], p[1], "" ]);
        if (overField(p)) openKeyboard();
        e.preventDefault();
      });
  canvas.addEventListener(
      "pointercancel", function(e) {
        const p = at(e);
        I.queue.push([ 3, p[0], p[1], "" ]);
      });
  canvas.addEventListener(
      "pointerleave", function() {
        I.queue.push([ 7, 0, 0, "" ]);
      });
  canvas.addEventListener("wheel",
                          function(e) {
                            I.queue.push([ 4, 0, -e.deltaY / 100, "" ]);
                            e.preventDefault();
                          },
                          {passive : false});
  canvas.addEventListener(
      "contextmenu", function(e) { e.preventDefault(); });
  window.addEventListener(
      "keydown", function(e) {
        const mods = e.ctrlKey || e.metaKey;
        if (e.key.length == 1 && !mods && I.typing) {
          I.queue.push([ 6, 0, 0, e.key ]);
        } else {
          I.queue.push([ 5, e.shiftKey ? 1 : 0, mods ? 1 : 0, e.key ]);
        }
        if (e.key.length == 1 ||
            [
              "Tab", "Backspace", "Enter", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
              "Delete", "Home", "End", "F12"
            ]
                    .indexOf(e.key) >= 0) {
          e.preventDefault();
        }
      });
  field.addEventListener(
      "input", function(e) {
        if (e.inputType == "deleteContentBackward") {
          I.queue.push([ 5, 0, 0, "Backspace" ]);
        } else if (e.data) {
          I.queue.push([ 6, 0, 0, e.data ]);
        }
        field.value = I.sentinel;
      });
  window.addEventListener(
      "focus", function() {
        I.queue.push([ 8, 1, 0, "" ]);
      });
  window.addEventListener(
      "blur", function() {
        I.queue.push([ 8, 0, 0, "" ]);
      });
  document.addEventListener(
      "visibilitychange", function() {
        I.queue.push([ 9, document.hidden ? 1 : 0, 0, "" ]);
      });
});

// The oldest queued event: its kind (0: none), position and text.
EM_JS(int, pd_web_next_event, (float* x, float* y, char* text, int room), {
  const I = Module.pdInput;
  if (!I || I.queue.length == 0) return 0;
  const e = I.queue.shift();
  HEAPF32[x >> 2] = e[1];
  HEAPF32[y >> 2] = e[2];
  stringToUTF8(e[3], text, room);
  return e[0];
});

// While a field has the keyboard: the hidden text field holds the page's focus,
// which brings up the phone's keyboard; `fields` are the rectangles of the
// fields drawn this frame (x, y, w, h, four numbers each), so that a tap on one
// focuses the hidden field inside the tap's own handler (a phone shows its
// keyboard only from a user gesture).
EM_JS(void, pd_web_set_typing, (int typing, const float* fields, int count), {
  const I = Module.pdInput;
  const field = document.getElementById("keyboard");
  I.fields = [];
  for (let i = 0; i < count; i++) {
    const f = fields + i * 16;
    I.fields.push(
        [ HEAPF32[f >> 2], HEAPF32[(f + 4) >> 2], HEAPF32[(f + 8) >> 2], HEAPF32[(f + 12) >> 2] ]);
  }
  const want = typing != 0;
  if (want == I.typing) return;
  I.typing = want;
  if (want) {
    if (document.activeElement != field) {
      field.value = I.sentinel;
      field.focus({preventScroll : true});
    }
  } else if (document.activeElement == field) {
    field.blur();
  }
});

EM_JS(void, pd_web_origin, (char* out, int room), { stringToUTF8(location.origin, out, room); });

// Shown when the page cannot run the client at all (no WebGL2).
EM_JS(void, pd_web_fail, (const char* message), {
  const p = document.getElementById("status");
  if (p) {
    p.textContent = UTF8ToString(message);
    p.hidden = false;
  }
});

EM_JS(void, pd_web_ready, (), {
  performance.mark("pd-first-frame");
  const p = document.getElementById("status");
  if (p) p.hidden = true;
  document.body.setAttribute("data-ready", "1");
});

std::optional<render::UiKey> WebUiKey(const std::string& key, bool shift, bool ctrl, bool typing) {
  if (key == "Tab") return shift ? render::UiKey::kShiftTab : render::UiKey::kTab;
  if (key == "Enter") return render::UiKey::kReturn;
  if (key == "Escape") return render::UiKey::kEscape;
  if (key == "F12") return render::UiKey::kDeveloperView;
  if (ctrl) {
    if (key == "+" || key == "=") return render::UiKey::kTextLarger;
    if (key == "-") return render::UiKey::kTextSmaller;
    if (key == "0") return render::UiKey::kTextReset;
    return std::nullopt;
  }
  if (typing) return std::nullopt;
  if (key == " ") return render::UiKey::kSpace;
  if (key == "ArrowLeft") return render::UiKey::kLeft;
  if (key == "ArrowRight") return render::UiKey::kRight;
  return std::nullopt;
}

// The keys the puzzle board takes.
std::optional<platform::Key> WebBoardKey(const std::string& key) {
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') return platform::DigitKey(key[0] - '0');
  if (key == "ArrowUp") return platform::Key::kUp;
  if (key == "ArrowDown") return platform::Key::kDown;
  if (key == "ArrowLeft") return platform::Key::kLeft;
  if (key == "ArrowRight") return platform::Key::kRight;
  if (key == "Backspace") return platform::Key::kBackspace;
  if (key == "Delete") return platform::Key::kDelete;
  return std::nullopt;
}

std::optional<WebInput::FieldKey> WebFieldKey(const std::string& key) {
  using K = WebInput::FieldKey;
  if (key == "Backspace") return K::kBackspace;
  if (key == "Delete") return K::kDelete;
  if (key == "ArrowLeft") return K::kLeft;
  if (key == "ArrowRight") return K::kRight;
  if (key == "Home") return K::kHome;
  if (key == "End") return K::kEnd;
  return std::nullopt;
}

// Everything that lives while the page does.
struct WebHost {
  std::unique_ptr<platform::Engine> engine;
  std::unique_ptr<platform::NotificationDelivery> delivery;
  std::unique_ptr<WebGlSurface> surface;
  std::unique_ptr<WebInput> backend;  // the page's input
  std::unique_ptr<render::SceneRenderer> scene;
  std::unique_ptr<render::KeyboardControls> keyboard;
  platform::DesktopNotificationScheduler* notifications = nullptr;
  double start_ms = 0;
  double last_frame_ms = 0;
  bool started = false;
  uint64_t frames = 0;
  std::deque<double> frame_ms;   // the work of the recent frames, WebGL's hand-over apart
  std::deque<double> render_ms;  // and that hand-over
};

}  // namespace

// The first shown element named `name` (depth first, as Find), with `text` in
// what it shows when `text` is given.
const platform::Element* ShownNamed(const platform::Engine& engine, std::string_view name,
                                    const char* text) {
  std::vector<const platform::Element*> stack;
  for (auto it = engine.roots().rbegin(); it != engine.roots().rend(); ++it)
    stack.push_back(it->get());
  while (!stack.empty()) {
    const platform::Element* e = stack.back();
    stack.pop_back();
    if (!e->active_self()) continue;
    if (e->name() == name && render::IsShown(*e) &&
        (!text || render::DisplayedText(*e).find(text) != std::string::npos))
      return e;
    for (auto it = e->children().rbegin(); it != e->children().rend(); ++it)
      stack.push_back(it->get());
  }
  return nullptr;
}

namespace {

WebHost& Host() {
  static WebHost host;
  return host;
}

platform::EngineServices BuildServices(WebHost& host) {
  platform::EngineServices s;
  s.settings.data_dir = kDataDir;
  s.settings.assets_dir = kAssetsDir;
  // The web service is the page's own origin.
  char origin[512];
  pd_web_origin(origin, sizeof origin);
  s.settings.web_base_url = origin;
  // The game link goes to the same origin (link_client_web.cpp): its address is
  // the page's host, so that log lines name what is really reached.
  const std::string page_host =
      s.settings.web_base_url.substr(s.settings.web_base_url.find("//") + 2);
  s.settings.game_server_address = page_host.substr(0, page_host.rfind(':'));
  s.time = std::make_unique<platform::SystemTimeSource>();
  platform::FetchTransportOptions web;
  web.stall_s = s.settings.web_stall_s;
  web.deadline_s = s.settings.web_deadline_s;
  web.max_reply_bytes = static_cast<size_t>(s.settings.web_max_reply_bytes);
  s.web = platform::MakeFetchTransport(web);
  const std::filesystem::path data(kDataDir);
  // A browser has no keyring: the store's key is kept in IndexedDB beside it.
  s.secure = std::make_unique<platform::SecureStore>(data);
  // The preferences, the reminders and the award outbox are sealed under a key
  // derived from the secure store's, as on the desktop.
  if (auto seal = s.secure->MakeFileSeal(); seal.ok()) {
    s.file_seal = std::move(seal).value();
  } else {
    spdlog::warn("the data folder's files are written unsealed: {}", seal.error().message);
  }
  s.prefs = std::make_unique<platform::Preferences>(data / "prefs.json", s.file_seal);
  s.audio = platform::MakeWebAudioOutput(kAssetsDir);
  s.links = platform::MakeBrowserLinkOpener();
  s.clipboard = platform::MakeBrowserClipboard();
  s.reachability =
      platform::MakeBrowserReachability(platform::IsLoopbackUrl(s.settings.web_base_url));
  s.device = platform::MakeInstallDeviceIdentity(data);
  s.adverts = platform::MakeSimulatedAdverts({.reward_receipts = true});
  auto notifications = std::make_unique<platform::DesktopNotificationScheduler>(
      data / "notifications.json", s.file_seal);
  host.notifications = notifications.get();
  s.notifications = std::move(notifications);
  s.push = platform::MakeSimulatedPushService();
  return s;
}

bool StartEngine(WebHost& host) {
  EmscriptenWebGLContextAttributes attrs;
  emscripten_webgl_init_context_attributes(&attrs);
  attrs.majorVersion = 2;
  attrs.minorVersion = 0;
  attrs.alpha = false;
  attrs.antialias = false;
  attrs.depth = false;
  attrs.stencil = false;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context("#screen", &attrs);
  if (context <= 0 || emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS) {
    spdlog::error("web host: no WebGL2 context");
    pd_web_fail("This browser cannot draw the app (WebGL2 is off or missing).");
    return false;
  }
  host.engine = std::make_unique<platform::Engine>(BuildServices(host));
  host.delivery = std::make_unique<platform::NotificationDelivery>(
      *host.engine, *host.notifications, platform::MakeBrowserNotifier());
  platform::RequestBrowserNotificationPermission();
  host.surface = std::make_unique<WebGlSurface>();
  host.backend = std::make_unique<WebInput>(*host.surface, render::theme::kScreenWidth,
                                            render::theme::kScreenHeight);
  host.scene = std::make_unique<render::SceneRenderer>(
      *host.surface, host.backend.get(), render::theme::kScreenWidth, render::theme::kScreenHeight);
  host.keyboard = std::make_unique<render::KeyboardControls>(*host.engine, false);
  host.keyboard->set_layout(host.scene.get());
  if (!host.engine->LoadSceneNow("Titlescreen")) {
    pd_web_fail("The app's files are damaged: the title screen cannot be loaded.");
    return false;
  }
  host.start_ms = emscripten_get_now();
  return true;
}

void TakeEvents(WebHost& host) {
  platform::Engine& engine = *host.engine;
  float x = 0, y = 0;
  char text[64];
  while (int kind = pd_web_next_event(&x, &y, text, sizeof text)) {
    const std::string t = text;
    switch (kind) {
      case 1:
        host.backend->PointerMove(x, y);
        break;
      case 2:
      case 3:
        host.backend->PointerButton(x, y, kind == 2);
        break;
      case 4:
        host.backend->Wheel(y);
        break;
      case 5: {
        const bool typing = host.scene->typing();
        std::optional<render::UiKey> ui = WebUiKey(t, x != 0, y != 0, typing);
        const bool used = ui && host.keyboard->Handle(*ui);
        if (!used && ui == render::UiKey::kReturn) engine.input().PressKey(platform::Key::kReturn);
        if (!used && ui == render::UiKey::kEscape) engine.input().PressKey(platform::Key::kEscape);
        if (typing) {
          if (auto key = WebFieldKey(t)) host.backend->Key(*key);
          if (t == "Enter") host.backend->Key(WebInput::FieldKey::kEnter);
        } else if (!used) {
          if (auto key = WebBoardKey(t)) engine.input().PressKey(*key);
        }
        break;
      }
      case 6:
        if (host.scene->typing()) host.backend->Text(t);
        break;
      case 7:
        host.backend->PointerLeft();
        break;
      case 8:
        engine.SetFocus(x != 0);
        if (x == 0) host.backend->ReleaseAll();
        break;
      case 9:
        // A hidden tab may be ended by the phone at any moment: the stores are
        // written and copied to IndexedDB as it goes.
        engine.SetPaused(x != 0);
        break;
      default:
        break;
    }
  }
}

// The rectangles of the input fields that the last frame drew, for the page.
std::vector<float> FieldRects(const render::SceneRenderer& scene, const platform::Engine& engine) {
  std::vector<float> out;
  std::vector<const platform::Element*> stack;
  for (auto& root : engine.roots()) stack.push_back(root.get());
  while (!stack.empty()) {
    const platform::Element* e = stack.back();
    stack.pop_back();
    if (!e->active_self()) continue;
    if (e->input) {
      if (auto rect = scene.RectOf(*e)) {
        out.insert(out.end(), {rect->first.x, rect->first.y, rect->second.x - rect->first.x,
                               rect->second.y - rect->first.y});
      }
    }
    for (auto& child : e->children()) stack.push_back(child.get());
  }
  return out;
}

void Frame() {
  WebHost& host = Host();
  if (!host.started) {
    std::optional<Result<void>> loaded = platform::TakePersistentFolderOutcome();
    if (!loaded) return;  // still loading the data folder
    host.started = true;
    if (!StartEngine(host)) {
      emscripten_cancel_main_loop();
      return;
    }
  }
  platform::Engine& engine = *host.engine;
  // The loop runs at the app's own frame rate (the browser's frames may be
  // faster); a background tab gets no frames at all.
  const double now = emscripten_get_now();
  const int fps = std::clamp(engine.target_frame_rate(), 1, 240);
  if (host.frames > 0 && now - host.last_frame_ms < 1000.0 / fps - 2.0) return;
  host.last_frame_ms = now;
  ++host.frames;

  int fb_w = 0, fb_h = 0;
  emscripten_get_canvas_element_size("#screen", &fb_w, &fb_h);
  host.surface->SetFramebufferSize(std::max(1, fb_w), std::max(1, fb_h));
  TakeEvents(host);
  engine.RunIteration();
  host.scene->set_view(host.keyboard->view());
  render::FrameOutcome outcome =
      host.scene->Frame(engine, (now - host.start_ms) / 1000.0, 1.0f / static_cast<float>(fps));
  // The frame's own work, and apart from it the hand-over of its lists to WebGL
  // (which a software GL in a test machine's browser makes slow).
  host.frame_ms.push_back(emscripten_get_now() - now - host.surface->last_render_ms());
  host.render_ms.push_back(host.surface->last_render_ms());
  if (host.frame_ms.size() > 120) host.frame_ms.pop_front();
  if (host.render_ms.size() > 120) host.render_ms.pop_front();
  if (platform::Element* field = host.scene->typing_in();
      field && field != host.keyboard->focused())
    host.keyboard->PointerFocus(field);
  for (auto& ref : outcome.clicked) host.keyboard->PointerFocus(Resolve(ref));
  render::ApplyOutcome(engine, outcome);
  // The first frame is on the screen: the page stops saying it loads.
  if (host.frames == 1) pd_web_ready();
  const std::vector<float> fields = FieldRects(*host.scene, engine);
  pd_web_set_typing(host.scene->typing() ? 1 : 0, fields.data(),
                    static_cast<int>(fields.size() / 4));
}

}  // namespace

void StartWebHost() {
  pd_web_install(render::theme::kScreenWidth, render::theme::kScreenHeight);
  platform::MountPersistentFolder(kDataDir);
  emscripten_set_main_loop(Frame, 0, false);
}

}  // namespace pd::app

// What the browser tests and benchmarks ask of the running app, between
// frames: the active scene, what the player sees of an element found by name,
// where the last frame drew it (scene coordinates, JSON), whether copies to
// IndexedDB are still running, and how long the recent frames took.
extern "C" {

EMSCRIPTEN_KEEPALIVE const char* pd_test_scene() {
  static std::string scene;
  auto& host = pd::app::Host();
  scene = host.engine ? host.engine->active_scene() : "";
  return scene.c_str();
}

// The first shown element named `name`'s text as JSON ("null": none shown).
EMSCRIPTEN_KEEPALIVE const char* pd_test_shown(const char* name) {
  static std::string out;
  out = "null";
  auto& host = pd::app::Host();
  if (!host.engine) return out.c_str();
  if (const pd::platform::Element* e = pd::app::ShownNamed(*host.engine, name, nullptr)) {
    out = nlohmann::json(pd::app::render::DisplayedText(*e))
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return out.c_str();
}

// 1 when a shown element named `name` shows a text that contains `text`.
EMSCRIPTEN_KEEPALIVE int pd_test_any_shows(const char* name, const char* text) {
  auto& host = pd::app::Host();
  if (!host.engine) return 0;
  return pd::app::ShownNamed(*host.engine, name, text) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* pd_test_rect(const char* name) {
  static std::string out;
  out = "null";
  auto& host = pd::app::Host();
  if (!host.engine || !host.scene) return out.c_str();
  if (const pd::platform::Element* e = pd::app::ShownNamed(*host.engine, name, nullptr)) {
    if (auto r = host.scene->RectOf(*e)) {
      out = fmt::format("[{},{},{},{}]", r->first.x, r->first.y, r->second.x - r->first.x,
                        r->second.y - r->first.y);
    }
  }
  return out.c_str();
}

// How far the first shown element named `name` (a list) is scrolled, in scene
// pixels; -1 when none is shown.
EMSCRIPTEN_KEEPALIVE double pd_test_scroll(const char* name) {
  auto& host = pd::app::Host();
  if (!host.engine) return -1;
  const pd::platform::Element* e = pd::app::ShownNamed(*host.engine, name, nullptr);
  return e ? e->scroll_y : -1;
}

EMSCRIPTEN_KEEPALIVE int pd_test_persisting() {
  return pd::platform::PersistWritesInFlight();
}

// The mean time of the last frames' work (the loop iteration and the draw
// lists), in ms, how many frames that was, and the mean time of handing the
// lists to WebGL.
EMSCRIPTEN_KEEPALIVE const char* pd_test_frame_times() {
  static std::string out;
  const auto& host = pd::app::Host();
  auto mean = [](const std::deque<double>& v) {
    double sum = 0;
    for (double ms : v) sum += ms;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  };
  out = fmt::format("[{},{},{}]", mean(host.frame_ms), host.frame_ms.size(), mean(host.render_ms));
  return out.c_str();
}

}  // extern "C"
