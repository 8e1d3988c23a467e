// The desktop window's memory: prizedraw's title screen in a window, against a
// bare SDL window of the same size made with the same renderer flags, each
// sampled the same way in the same run. Needs a display (bench.sh runs it under
// xvfb-run). `--bare` runs the bare window itself until it is stopped;
// `--bare-drawing` the same window drawing one blended rectangle and one
// textured triangle a frame, which shows what drawing anything at all costs
// with the renderer in use (under Xvfb, Mesa's llvmpipe compiles its shaders).
#include <SDL.h>

#include <filesystem>
#include <string>

#include "bench_table.h"
#include "process_probe.h"

namespace {

constexpr long kGoalMarginKb = 25 * 1024;

// The desktop host's window and renderer, 45 frames a second, drawing nothing
// or (`drawing`) the least that uses the renderer's blending and texturing.
int RunBareWindow(bool drawing) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 540,
                                        960, SDL_WINDOW_SHOWN);
  if (!window) return 1;
  SDL_Renderer* renderer =
      SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) return 1;
  static Uint32 pixels[64 * 64];
  for (Uint32& p : pixels) p = 0x80FFFFFF;
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 64, 64);
  if (!texture || SDL_UpdateTexture(texture, nullptr, pixels, 64 * 4) != 0) return 1;
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  for (;;) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) return 0;
    }
    SDL_SetRenderDrawColor(renderer, 0x12, 0x13, 0x1A, 255);
    SDL_RenderClear(renderer);
    if (drawing) {
      SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(renderer, 200, 100, 50, 128);
      SDL_Rect rect{10, 10, 300, 300};
      SDL_RenderFillRect(renderer, &rect);
      SDL_Vertex v[3] = {{{10, 10}, {255, 255, 255, 200}, {0, 0}},
                         {{400, 10}, {255, 0, 255, 200}, {1, 0}},
                         {{10, 400}, {0, 255, 255, 200}, {0, 1}}};
      SDL_RenderGeometry(renderer, texture, v, 3, nullptr, 0);
    }
    SDL_RenderPresent(renderer);
    SDL_Delay(22);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pd::bench;
  if (argc > 1 && std::string(argv[1]) == "--bare") return RunBareWindow(false);
  if (argc > 1 && std::string(argv[1]) == "--bare-drawing") return RunBareWindow(true);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window_memory_probe: no display (run it under xvfb-run -a)\n");
    return 2;
  }
  auto dir =
      std::filesystem::temp_directory_path() / ("pd-window-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto settle = std::chrono::milliseconds(2500);
  const auto sample = std::chrono::milliseconds(1500);
  const long bare =
      SampledRssKb({"/proc/self/exe", "--bare"}, {}, (dir / "bare.log").string(), settle, sample);
  const long drawing = SampledRssKb({"/proc/self/exe", "--bare-drawing"}, {},
                                    (dir / "drawing.log").string(), settle, sample);
  const long app =
      SampledRssKb({PRIZEDRAW_PROGRAM, "--data-dir", (dir / "data").string()},
                   {"SDL_AUDIODRIVER=dummy"}, (dir / "app.log").string(), settle, sample);
  std::printf(
      "bare window: %s resident\nbare window drawing a rectangle and a textured triangle: %s "
      "resident\n"
      "prizedraw window (title screen): %s resident\n",
      FormatMb(bare).c_str(), FormatMb(drawing).c_str(), FormatMb(app).c_str());
  std::filesystem::remove_all(dir);
  if (bare == 0 || drawing == 0 || app == 0) {
    std::fprintf(stderr, "window_memory_probe: a window did not run\n");
    return 1;
  }
  const long bound = bare + kGoalMarginKb;
  PrintTableLine("windowed RSS (title screen)", FormatMb(app), "bare SDL window " + FormatMb(bare),
                 FormatRatio(static_cast<double>(app) / static_cast<double>(bare)),
                 "≤ bare + 25 MB", app <= bound ? "met" : "+" + FormatMb(app - bound) + " over");
  // What is left once the renderer's own cost of drawing is counted out.
  PrintTableLine("windowed RSS (title screen), against a bare window that draws", FormatMb(app),
                 "bare window drawing " + FormatMb(drawing),
                 FormatRatio(static_cast<double>(app) / static_cast<double>(drawing)),
                 "(context: no goal)", "+" + FormatMb(app - drawing));
  return 0;
}
