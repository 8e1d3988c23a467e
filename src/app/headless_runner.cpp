/*
 * Runs a parsed script one command at a time: Run hands each command to Execute, which routes it
 * by kind to Act, Wait, Check or Record, and the first status other than kPassed ends the run.
 * Time moves through Step, except in the waits that jump the clock or follow real time. Commands
 * that need positions on the screen go through RenderNow, which draws the frame offscreen and
 * gives the keyboard controls the scene just drawn. Failed commands are reported through Fail,
 * which masks the command's text where a password field may be involved.
 */
#include "app/headless_runner.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/offscreen.h"
#include "app/render/renderer.h"
#include "app/render/scene_query.h"
#include "platform/simulated_adverts.h"

namespace pd::app {

using render::DisplayedText;
using render::DumpScene;
using render::IsShown;
using render::KeyboardControls;
using render::SceneRenderer;
using render::UiKey;
using render::ViewOptions;

namespace {

// What a failure message may show of an element's text: a password field's
// content never reaches the output (it ends up in CI logs).
std::string Printable(const platform::Element& e) {
  std::string text = DisplayedText(e);
  // The mask counts bytes, not characters, so a two-byte UTF-8 letter shows as two stars.
  if (e.input && e.input->password) return std::string(text.size(), '*');
  return text;
}

// The same for the text a script expected of `e` (it may be the password itself).
std::string PrintableExpected(const platform::Element* e, const std::string& expected) {
  if (e && e->input && e->input->password) return std::string(expected.size(), '*');
  return expected;
}

// A command as messages and the debug log may show it: a text typed into or
// expected of a password field (or typed into a field not found, which may have
// been meant as one) is written as one '*' a byte, as a dump shows the field.
std::string Described(platform::Engine& engine, const Command& c) {
  bool typed = c.kind == CommandKind::kType;
  if (!typed && c.kind != CommandKind::kExpectText && c.kind != CommandKind::kWaitUntilShows &&
      c.kind != CommandKind::kWaitUntilText) {
    return c.source;
  }
  const platform::Element* e = engine.Find(c.name);
  // With the field found, only its password flag decides. With none found, a typed text is masked
  // all the same, while an expected text is shown as the script has it.
  bool secret = e ? e->input && e->input->password : typed;
  if (!secret) return c.source;
  // The line is rebuilt from the verb, the name and the stars instead of being cut out of the
  // source, so no quoting or spacing in the script can let part of the text through.
  std::string verb = c.source.substr(0, c.source.find(' '));
  const char* what = typed                                   ? ""
                     : c.kind == CommandKind::kWaitUntilText ? " text"
                     : c.kind == CommandKind::kExpectText
                         ? (c.contains ? " text contains" : " text")
                         : " shows";
  return fmt::format("{} {}{} {}", verb, c.name, what, std::string(c.text.size(), '*'));
}

}  // namespace

// The keyboard controls read hooks_, not the parameter, which has been moved from by then. This
// relies on hooks_ being declared before keyboard_ in the class, as members are initialised in
// declaration order.
HeadlessRunner::HeadlessRunner(platform::Engine& engine, platform::VirtualTimeSource* time,
                               std::ostream& out, RunnerHooks hooks)
    : engine_(engine),
      time_(time),
      out_(out),
      hooks_(std::move(hooks)),
      keyboard_(engine, hooks_.developer_view) {}

// Defined here because the header only forward-declares OffscreenRenderer, and the unique_ptr
// needs the complete type to delete it.
HeadlessRunner::~HeadlessRunner() = default;

void HeadlessRunner::Step() {
  // The host's frame already includes an iteration and its own pacing, so going on would run the
  // engine twice for one step.
  if (hooks_.frame) {
    hooks_.frame();
    return;
  }
  if (time_) {
    // The clock moves before the iteration, so that the iteration sees the new time.
    time_->Advance(kFrame);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(kFrame));
  }
  engine_.RunIteration();
}

// Returns kFailed so that callers can report and return in one statement. The command is looked up
// again for masking, so the message reflects the scene as it is at the failure.
RunStatus HeadlessRunner::Fail(const Command& c, const std::string& what) {
  out_ << fmt::format("line {}: {}\n  in: {}\n", c.line, what, Described(engine_, c));
  return RunStatus::kFailed;
}

bool HeadlessRunner::WaitUntil(const Command& c, const std::function<bool()>& done) {
  // Replies come from real sockets: step the loop (virtual time moves a frame a
  // step) and give the transport real time, until the condition holds or the
  // real-time bound passes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(c.timeout);
  // The condition is tested before the deadline, so one that already holds passes without a step,
  // even with a timeout of 0. It is tested once more on giving up, and a quit ends the wait early
  // in the same way.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline || engine_.quit_requested()) return done();
    Step();
    // On the virtual clock without a host frame, time can run well ahead of real time: a 1 s
    // timeout allows up to about 500 steps, or some 8 virtual seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

OffscreenRenderer* HeadlessRunner::RenderNow() {
  if (!offscreen_) offscreen_ = std::make_unique<OffscreenRenderer>();
  // On this path the keyboard controls keep the layout they had. offscreen_ itself stays set, so a
  // caller can still read its error.
  if (!offscreen_->ok()) return nullptr;
  // The view goes in before drawing and the layout comes out after it; in another order the
  // controls would work on positions from an earlier frame.
  offscreen_->set_view(keyboard_.view());
  offscreen_->Render(engine_, engine_.clock().time());
  keyboard_.set_layout(offscreen_->scene());
  return offscreen_.get();
}

void HeadlessRunner::PressKey(const std::string& name) {
  bool used = false;
  // A name can stand for a key of the controls, a key of the engine or both. The controls get it
  // first, and the engine receives it only if nothing before it used it.
  if (std::optional<UiKey> ui = UiKeyNamed(name)) {
    RenderNow();
    used = keyboard_.Handle(*ui);
  }
  std::optional<platform::Key> key = KeyNamed(name);
  if (!used && key == platform::Key::kBackspace) {
    // Typing's own key in a focused field: the last character goes.
    if (platform::Element* e = keyboard_.focused(); e && e->input && !e->input->text.empty()) {
      std::string& text = e->input->text;
      // Steps back over UTF-8 continuation bytes to the start of the last character: for C3 A9,
      // cut starts on A9, moves to C3, and both bytes go. The text is not empty here, so size() -
      // 1 cannot wrap.
      size_t cut = text.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.erase(cut);
      used = true;
    }
  }
  // Backspace also arrives here when no field has the focus or the focused field is already empty.
  if (!used && key) engine_.input().PressKey(*key);
}

platform::Element* HeadlessRunner::ShownElement(const std::string& name) const {
  platform::Element* e = engine_.Find(name);
  return e && IsShown(*e) ? e : nullptr;
}

RunStatus HeadlessRunner::Execute(const Command& c) {
  // There is no default case, so a compiler that warns about unhandled enum values points out a
  // new kind that has not been routed.
  switch (c.kind) {
    case CommandKind::kType:
    case CommandKind::kClick:
    case CommandKind::kSlide:
    case CommandKind::kKey:
    case CommandKind::kWrite:
    case CommandKind::kFocus:
    case CommandKind::kPause:
    case CommandKind::kAdvert:
      return Act(c);
    case CommandKind::kWaitFrames:
    case CommandKind::kWaitSeconds:
    case CommandKind::kWaitReal:
    case CommandKind::kSkip:
    case CommandKind::kWaitUntilShows:
    case CommandKind::kWaitUntilText:
    case CommandKind::kWaitUntilShown:
    case CommandKind::kWaitUntilScene:
      return Wait(c);
    case CommandKind::kExpectText:
    case CommandKind::kExpectShown:
    case CommandKind::kExpectScene:
    case CommandKind::kExpectPosts:
    case CommandKind::kExpectFocus:
    case CommandKind::kExpectTextsFit:
    case CommandKind::kExpectClearOf:
      return Check(c);
    case CommandKind::kDump:
    case CommandKind::kScreenshot:
      return Record(c);
  }
  return RunStatus::kScriptError;
}

// Typing, clicking and sliding need a shown element and fail at once without one; they do not wait
// for it to appear, so a script has to wait first. Of these commands only a key press takes a
// step, so the effects of the others on later frames need a wait too.
RunStatus HeadlessRunner::Act(const Command& c) {
  switch (c.kind) {
    case CommandKind::kType: {
      platform::Element* e = ShownElement(c.name);
      if (!e) return Fail(c, fmt::format("expected a shown input field '{}', found none", c.name));
      if (!e->input) return Fail(c, fmt::format("'{}' is not an input field", c.name));
      // Replaces the whole content, whereas kWrite types into whatever has the focus and leaves
      // the choice of field to the earlier commands.
      e->input->text = c.text;
      keyboard_.PointerFocus(e);  // as a tap into the field would
      return RunStatus::kPassed;
    }
    case CommandKind::kClick: {
      platform::Element* e = ShownElement(c.name);
      if (!e)
        return Fail(c, fmt::format("expected a shown element '{}' to click, found none", c.name));
      // Only buttons can refuse a click this way; an element without a button goes straight on to
      // Click.
      if (e->button && !e->button->interactable) {
        return Fail(c, fmt::format("'{}' is not interactable", c.name));
      }
      keyboard_.PointerFocus(e);
      engine_.Click(e);
      return RunStatus::kPassed;
    }
    case CommandKind::kSlide: {
      // As a drag in the window does: the value moves (clamped to the slider's
      // range), then the slider's binding runs.
      platform::Element* e = ShownElement(c.name);
      if (!e) return Fail(c, fmt::format("expected a shown slider '{}', found none", c.name));
      if (!e->slider) return Fail(c, fmt::format("'{}' is not a slider", c.name));
      // The command's seconds field carries the slider value here. Clamping happens in double,
      // before narrowing to float: on a slider from 0 to 1, a value of 1.5 becomes 1.
      e->slider->value = static_cast<float>(std::clamp(
          c.seconds, static_cast<double>(e->slider->min), static_cast<double>(e->slider->max)));
      if (e->on_click) engine_.InvokeBinding(*e->on_click, e);
      return RunStatus::kPassed;
    }
    case CommandKind::kKey:
      PressKey(c.text);  // a known name: checked when parsed
      Step();            // the key is seen by the next iteration and cleared after it
      return RunStatus::kPassed;
    case CommandKind::kWrite:
      // Typing is refused both when nothing has the focus and when the focused element takes no
      // text; the message tells the two apart.
      if (!keyboard_.TypeText(c.text)) {
        platform::Element* f = keyboard_.focused();
        return Fail(c,
                    f ? fmt::format("the focus is on '{}', which is not an input field", f->name())
                      : std::string("no element has the keyboard focus to type into"));
      }
      return RunStatus::kPassed;
    case CommandKind::kFocus:
      engine_.SetFocus(c.flag);
      return RunStatus::kPassed;
    case CommandKind::kPause:
      engine_.SetPaused(c.flag);
      return RunStatus::kPassed;
    case CommandKind::kAdvert: {
      Result<void> done = platform::ControlSimulatedAdverts(engine_, c.text);
      if (!done) return Fail(c, done.error().message);
      return RunStatus::kPassed;
    }
    default:
      break;
  }
  return RunStatus::kScriptError;
}

// The plain waits stop early when the app quits and still return kPassed; Run then fails the
// script if commands remain. The conditional waits fail when their condition does not hold by the
// deadline or the quit.
RunStatus HeadlessRunner::Wait(const Command& c) {
  switch (c.kind) {
    case CommandKind::kWaitFrames:
      for (int i = 0; i < c.count && !engine_.quit_requested(); ++i) Step();
      return RunStatus::kPassed;
    case CommandKind::kWaitSeconds: {
      // Adding 0.5 rounds to the nearest frame, so a quotient just below a whole number loses
      // none: 0.1 s is 6 frames, 0.01 s is 1, and 0.005 s is none.
      int frames = static_cast<int>(c.seconds / kFrame + 0.5);
      for (int i = 0; i < frames && !engine_.quit_requested(); ++i) Step();
      return RunStatus::kPassed;
    }
    case CommandKind::kWaitReal: {
      auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(c.seconds);
      auto last = std::chrono::steady_clock::now();
      if (hooks_.frame) {
        // The window paces its own frames.
        while (std::chrono::steady_clock::now() < end && !engine_.quit_requested()) Step();
        return RunStatus::kPassed;
      }
      while (std::chrono::steady_clock::now() < end && !engine_.quit_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        auto now = std::chrono::steady_clock::now();
        // Advances by the time measured, not by a fixed frame, because a sleep can overrun and
        // iterations take time of their own. Virtual time thus keeps pace with real time; Step
        // would add its own frame and let the two drift apart.
        if (time_) time_->Advance(std::chrono::duration<double>(now - last).count());
        last = now;
        engine_.RunIteration();
      }
      return RunStatus::kPassed;
    }
    case CommandKind::kSkip:
      // One iteration sees the whole jump (its fixed steps are capped, so the
      // loop does not replay the skipped time step by step).
      if (!time_) return Fail(c, "skip needs the virtual clock (the run has --real-clock)");
      time_->Advance(c.seconds);
      // Calls the engine directly, since Step would add another frame's time to the jump.
      engine_.RunIteration();
      return RunStatus::kPassed;
    case CommandKind::kWaitUntilShows:
    case CommandKind::kWaitUntilText: {
      const bool exact = c.kind == CommandKind::kWaitUntilText;
      // The element is looked up afresh on each poll, because it may appear, vanish or be hidden
      // while the loop runs.
      bool ok = WaitUntil(c, [&] {
        platform::Element* e = ShownElement(c.name);
        if (!e) return false;
        std::string text = DisplayedText(*e);
        return exact ? text == c.text : text.find(c.text) != std::string::npos;
      });
      if (ok) return RunStatus::kPassed;
      // Find instead of ShownElement, so that the message can tell a hidden element from an absent
      // one.
      platform::Element* e = engine_.Find(c.name);
      return Fail(c, fmt::format("expected '{}' to show {}\"{}\" within {} s; it {}", c.name,
                                 exact ? "exactly " : "", PrintableExpected(e, c.text), c.timeout,
                                 !e             ? "was not found"
                                 : !IsShown(*e) ? "was hidden"
                                                : "showed \"" + Printable(*e) + "\""));
    }
    case CommandKind::kWaitUntilShown: {
      // An absent element counts as hidden, so waiting for hidden also passes once the element is
      // gone.
      bool ok = WaitUntil(c, [&] { return (ShownElement(c.name) != nullptr) == c.flag; });
      if (ok) return RunStatus::kPassed;
      return Fail(c, fmt::format("expected '{}' to become {} within {} s", c.name,
                                 c.flag ? "shown" : "hidden", c.timeout));
    }
    case CommandKind::kWaitUntilScene: {
      bool ok = WaitUntil(c, [&] { return engine_.active_scene() == c.name; });
      if (ok) return RunStatus::kPassed;
      return Fail(c, fmt::format("expected scene '{}' within {} s; the scene is '{}'", c.name,
                                 c.timeout, engine_.active_scene()));
    }
    default:
      break;
  }
  return RunStatus::kScriptError;
}

// Each check looks once at the present state and runs no iteration; the ones that need a layout
// draw a frame but do not move time. A result that takes frames to arrive needs a wait before it.
RunStatus HeadlessRunner::Check(const Command& c) {
  switch (c.kind) {
    case CommandKind::kExpectText: {
      // Visibility is not required here: text under a disabled canvas still matches, unlike in the
      // waits for text.
      platform::Element* e = engine_.Find(c.name);
      if (!e) return Fail(c, fmt::format("expected an element '{}', found none", c.name));
      std::string text = DisplayedText(*e);
      bool ok = c.contains ? text.find(c.text) != std::string::npos : text == c.text;
      if (ok) return RunStatus::kPassed;
      return Fail(c, fmt::format("expected '{}' text {}\"{}\", found \"{}\"", c.name,
                                 c.contains ? "containing " : "", PrintableExpected(e, c.text),
                                 Printable(*e)));
    }
    case CommandKind::kExpectShown: {
      platform::Element* e = engine_.Find(c.name);
      // An element that is not found counts as hidden, so expecting hidden passes for it.
      bool shown = e && IsShown(*e);
      if (shown == c.flag) return RunStatus::kPassed;
      return Fail(c, fmt::format("expected '{}' {}, it is {}", c.name, c.flag ? "shown" : "hidden",
                                 !e      ? "not found (inactive or absent)"
                                 : shown ? "shown"
                                         : "under a disabled canvas"));
    }
    case CommandKind::kExpectScene:
      if (engine_.active_scene() == c.name) return RunStatus::kPassed;
      return Fail(
          c, fmt::format("expected scene '{}', the scene is '{}'", c.name, engine_.active_scene()));
    case CommandKind::kExpectFocus: {
      RenderNow();  // the ring is on what is shown now
      // A focus whose ring is not visible counts as no focus, and an empty name in the command
      // expects exactly that.
      platform::Element* f = keyboard_.ring_visible() ? keyboard_.focused() : nullptr;
      std::string at = f ? f->name() : "";
      if (at == c.name) return RunStatus::kPassed;
      return Fail(c, fmt::format("expected the focus ring on {}, it is on {}",
                                 c.name.empty() ? "nothing" : "'" + c.name + "'",
                                 at.empty() ? "nothing" : "'" + at + "'"));
    }
    case CommandKind::kExpectTextsFit: {
      if (!offscreen_) offscreen_ = std::make_unique<OffscreenRenderer>();
      // Must be set before the frame is drawn, which is why the renderer is made here and not left
      // to RenderNow. Nothing here turns it off again, so later frames collect texts as well.
      offscreen_->set_collect_texts(true);
      OffscreenRenderer* drawn = RenderNow();
      // RenderNow returns null when the renderer did not start, but offscreen_ was made above, so
      // its error can still be read.
      if (!drawn || !drawn->scene())
        return Fail(c, "no renderer to lay the frame out: " + offscreen_->error());
      std::vector<std::string> issues = drawn->scene()->TextIssues();
      if (issues.empty()) return RunStatus::kPassed;
      std::string list;
      for (const std::string& issue : issues) list += "\n    " + issue;
      return Fail(c, fmt::format("expected every text to show whole at {} %; {} do not:{}",
                                 keyboard_.text_scale_percent(), issues.size(), list));
    }
    case CommandKind::kExpectClearOf: {
      // Where the frame drawn now puts both: apart, or touching at an edge.
      if (!offscreen_) offscreen_ = std::make_unique<OffscreenRenderer>();
      OffscreenRenderer* drawn = RenderNow();
      if (!drawn || !drawn->scene())
        return Fail(c, "no renderer to lay the frame out: " + offscreen_->error());
      platform::Element* a = engine_.Find(c.name);
      platform::Element* b = engine_.Find(c.text);
      auto ra = a ? drawn->scene()->RectOf(*a) : std::nullopt;
      auto rb = b ? drawn->scene()->RectOf(*b) : std::nullopt;
      // When neither element is drawn, the message names the first one.
      if (!ra || !rb)
        return Fail(c, fmt::format("expected '{}' and '{}' drawn, '{}' is not", c.name, c.text,
                                   ra ? c.text : c.name));
      // Being separated along one axis is enough. With <=, shared edges count as apart: a box
      // ending at x = 100 is clear of one starting at x = 100, but not of one starting at 99 if
      // their heights overlap.
      bool apart = ra->second.x <= rb->first.x || rb->second.x <= ra->first.x ||
                   ra->second.y <= rb->first.y || rb->second.y <= ra->first.y;
      if (apart) return RunStatus::kPassed;
      return Fail(c,
                  fmt::format("expected '{}' clear of '{}'; ({:.0f}, {:.0f})-({:.0f}, {:.0f}) "
                              "overlaps ({:.0f}, {:.0f})-({:.0f}, {:.0f})",
                              c.name, c.text, ra->first.x, ra->first.y, ra->second.x, ra->second.y,
                              rb->first.x, rb->first.y, rb->second.x, rb->second.y));
    }
    case CommandKind::kExpectPosts: {
      int posts = hooks_.posts ? hooks_.posts() : 0;
      if (posts == c.count) return RunStatus::kPassed;
      return Fail(c, fmt::format("expected {} web posts so far, counted {}", c.count, posts));
    }
    default:
      break;
  }
  return RunStatus::kScriptError;
}

RunStatus HeadlessRunner::Record(const Command& c) {
  switch (c.kind) {
    case CommandKind::kDump:
      out_ << DumpScene(engine_);
      return RunStatus::kPassed;
    case CommandKind::kScreenshot: {
      if (!offscreen_) offscreen_ = std::make_unique<OffscreenRenderer>();
      // SavePng draws the frame itself, so RenderNow is not used and the view has to be handed
      // over here. The keyboard controls are not given a new layout by a screenshot.
      offscreen_->set_view(keyboard_.view());
      // Gives kScriptError instead of going through Fail, so an image that could not be saved is
      // not mistaken for an expectation that did not hold.
      if (!offscreen_->SavePng(engine_, engine_.clock().time(), c.text)) {
        out_ << fmt::format("line {}: screenshot failed: {}\n", c.line, offscreen_->error());
        return RunStatus::kScriptError;
      }
      out_ << fmt::format("screenshot {}\n", c.text);
      return RunStatus::kPassed;
    }
    default:
      break;
  }
  return RunStatus::kScriptError;
}

RunStatus HeadlessRunner::Run(const Script& script) {
  // With any parse error nothing runs, not even the first frame, and every error is listed, not
  // just the first.
  if (!script.errors.empty()) {
    for (auto& e : script.errors) out_ << e.message << "\n";
    return RunStatus::kScriptError;
  }
  // As in the window, the first frame runs before the player can do anything:
  // components have started when the first command looks at the scene.
  if (engine_.iteration() == 0) Step();
  for (size_t i = 0; i < script.commands.size(); ++i) {
    const Command& c = script.commands[i];
    spdlog::debug("script line {}: {}", c.line, Described(engine_, c));
    RunStatus status = Execute(c);
    if (status != RunStatus::kPassed) return status;
    // A quit during the last command is a normal end. With 5 commands and a quit during the third,
    // i is 2 and the message reports 2 not run.
    if (engine_.quit_requested() && i + 1 < script.commands.size()) {
      // What follows was never checked: that is not a pass.
      out_ << fmt::format("line {}: the app quit; {} more command(s) not run\n", c.line,
                          script.commands.size() - i - 1);
      return RunStatus::kFailed;
    }
  }
  return RunStatus::kPassed;
}

}  // namespace pd::app
