/*
 * Shows a board's panel, LEDs and keys in an SDL window, and turns mouse clicks and the number
 * keys 0 to 3 into key presses on the board. The constructor opens the window; start() must
 * follow, as it arms the event that calls poll() in board time. Each poll handles the waiting SDL
 * events, redraws what differs from the shown_ members, may sleep to keep to real time, and arms
 * itself again until the window is closed.
 */
#include "sim/host/display.h"

#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace vb {

namespace {

// A steady clock does not jump when the system time is set. Its zero is arbitrary, so only
// differences mean anything.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 3 x 5 glyphs for the labels of the strip.
struct Glyph { char c; const char* rows[5]; };
// Holds just the letters of "LED" and "KEY" and the digits; a label with another character needs a
// glyph here or shows a gap.
const Glyph kGlyphs[] = {
    {'L', {"#..", "#..", "#..", "#..", "###"}}, {'E', {"###", "#..", "##.", "#..", "###"}},
    {'D', {"##.", "#.#", "#.#", "#.#", "##."}}, {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}},
    {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}}, {'0', {"###", "#.#", "#.#", "#.#", "###"}},
    {'1', {".#.", "##.", ".#.", ".#.", "###"}}, {'2', {"###", "..#", "###", "#..", "###"}},
    {'3', {"###", "..#", ".##", "..#", "###"}}, {'4', {"#.#", "#.#", "###", "..#", "..#"}},
    {'5', {"###", "#..", "###", "..#", "###"}}, {'6', {"###", "#..", "###", "#.#", "###"}},
    {'7', {"###", "..#", "..#", ".#.", ".#."}}, {'8', {"###", "#.#", "###", "#.#", "###"}},
    {'9', {"###", "#.#", "###", "..#", "###"}},
};
constexpr int kGlyphScale = 3;

// SDL2 is loaded when a window is opened (vboard --display), not at
// start-up: a run without a window does not pay for loading it and the
// libraries it pulls in.
struct SdlCalls {
  // decltype takes the type from SDL.h without using the function, so nothing here needs linking
  // against SDL. A new member also needs its load() line in sdl(), or it stays null.
  decltype(&::SDL_CreateWindow) CreateWindow;
  decltype(&::SDL_DestroyWindow) DestroyWindow;
  decltype(&::SDL_FillRect) FillRect;
  decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_GetWindowSurface) GetWindowSurface;
  decltype(&::SDL_InitSubSystem) InitSubSystem;
  decltype(&::SDL_LockSurface) LockSurface;
  decltype(&::SDL_MapRGB) MapRGB;
  decltype(&::SDL_PollEvent) PollEvent;
  decltype(&::SDL_QuitSubSystem) QuitSubSystem;
  decltype(&::SDL_SetHint) SetHint;
  decltype(&::SDL_UnlockSurface) UnlockSurface;
  decltype(&::SDL_UpdateWindowSurface) UpdateWindowSurface;
};

// Loads the library at the first call and remembers the outcome: after a failure each later call
// throws the same message without trying again.
const SdlCalls& sdl() {
  static SdlCalls t;
  static std::string error;
  static bool tried = false;
  if (!tried) {
    tried = true;
    // RTLD_NOW resolves the library's functions here, so a missing one fails as a load error and
    // not in the middle of a run.
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      error = std::string("cannot load SDL2 (libSDL2-2.0.so.0): ") + (e ? e : "not found");
    } else {
      auto load = [&](auto& fn, const char* name) {
        void* f = dlsym(lib, name);
        // Keeps the first missing name; the later ones do not overwrite it.
        if (!f && error.empty()) error = std::string("SDL2 has no ") + name;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(f);
      };
      load(t.CreateWindow, "SDL_CreateWindow");
      load(t.DestroyWindow, "SDL_DestroyWindow");
      load(t.FillRect, "SDL_FillRect");
      load(t.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
      load(t.GetError, "SDL_GetError");
      load(t.GetWindowSurface, "SDL_GetWindowSurface");
      load(t.InitSubSystem, "SDL_InitSubSystem");
      load(t.LockSurface, "SDL_LockSurface");
      load(t.MapRGB, "SDL_MapRGB");
      load(t.PollEvent, "SDL_PollEvent");
      load(t.QuitSubSystem, "SDL_QuitSubSystem");
      load(t.SetHint, "SDL_SetHint");
      load(t.UnlockSurface, "SDL_UnlockSurface");
      load(t.UpdateWindowSurface, "SDL_UpdateWindowSurface");
    }
  }
  if (!error.empty()) throw std::runtime_error(error);
  return t;
}

// Colours are 0xRRGGBB, which fill() takes apart: 0xff3030 is red 255, green 48, blue 48.
constexpr uint32_t kStripBg = 0x303030, kLedOff = 0x401818, kLedOn = 0xff3030;
constexpr uint32_t kKeyUp = 0x909090, kKeyDown = 0xe8e060, kLabel = 0xe0e0e0, kKeyLabel = 0x101010;

}  // namespace

// A constructor that throws gets no destructor call, so each failure after InitSubSystem has to
// quit the subsystem itself.
DisplayWindow::DisplayWindow(Board& b, bool pace) : board_(b), pace_(pace) {
  // vboard handles the signals that end a run itself.
  sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot open a window: ") + sdl().GetError());
  // Without a display SDL falls back to drivers that draw nowhere a person
  // can see (offscreen, KMS/DRM on a console, dummy): that is no window.
  const char* driver = sdl().GetCurrentVideoDriver();
  // The driver name can be null, which std::string must not be built from.
  std::string drv = driver ? driver : "";
  if (drv != "x11" && drv != "wayland" && drv != "cocoa" && drv != "windows") {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("cannot open a window: no display (set DISPLAY or WAYLAND_DISPLAY; SDL found only \"" +
                             drv + "\")");
  }
  win_ = sdl().CreateWindow(kTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kPanelW, kPanelH + kStripH, 0);
  if (!win_) {
    // GetError points to SDL's own buffer, so the text is copied before another SDL call can
    // change it.
    std::string err = sdl().GetError();
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("cannot open a window: " + err);
  }
}

// Runs only for a window that was fully constructed, so sdl() has loaded by now and does not throw
// here.
DisplayWindow::~DisplayWindow() {
  if (win_) sdl().DestroyWindow(win_);
  sdl().QuitSubSystem(SDL_INIT_VIDEO);
}

void DisplayWindow::start() {
  // The wall time at which board time was zero: started at wall second 100 with the board at 3 s,
  // it is 97, and board time 3.5 s is due at 100.5.
  wall_start_ = wall_seconds() - (double)board_.now() / kPsPerSec;
  poll_ = std::make_unique<Event>(board_.sched, "display window", [this] { poll(); });
  poll_->set_host_poll();
  draw();
  poll_->arm_in(kPoll);
}

void DisplayWindow::fill(Rect r, uint32_t rgb) {
  // The surface is fetched anew each time, because SDL invalidates it when the window changes
  // size. Drawing reaches the screen only with UpdateWindowSurface, which is left to the caller.
  SDL_Surface* s = sdl().GetWindowSurface(win_);
  if (!s) return;
  SDL_Rect sr{r.x, r.y, r.w, r.h};
  sdl().FillRect(s, &sr, sdl().MapRGB(s->format, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff));
}

void DisplayWindow::text(int x, int y, const std::string& str, uint32_t rgb) {
  for (char c : str) {
    for (const Glyph& g : kGlyphs) {
      if (g.c != c) continue;
      for (int r = 0; r < 5; r++)
        for (int col = 0; col < 3; col++)
          if (g.rows[r][col] == '#')
            fill({x + col * kGlyphScale, y + r * kGlyphScale, kGlyphScale, kGlyphScale}, rgb);
    }
    // Three columns and a blank one, 12 pixels per character, also for a character without a
    // glyph.
    x += 4 * kGlyphScale;
  }
}

void DisplayWindow::draw_strip() {
  fill({0, kPanelH, kPanelW, kStripH}, kStripBg);
  // Bit n is LED n+1: a state of 5 lights LED1 and LED3.
  unsigned leds = board_.leds.state();
  for (int n = 0; n < board_.leds.count(); n++) {
    Rect r = led_rect(n);
    fill(r, (leds >> n) & 1 ? kLedOn : kLedOff);
    text(r.x - 6, r.y + r.h + 8, "LED" + std::to_string(n + 1), kLabel);
  }
  // Stops at four keys, the same number the mouse test in handle() goes through.
  for (int k = 0; k < board_.keys.count() && k < 4; k++) {
    Rect r = key_rect(k);
    bool down = board_.keys.pressed(k);
    fill(r, down ? kKeyDown : kKeyUp);
    text(r.x + 9, r.y + 18, "KEY" + std::to_string(k), kKeyLabel);
  }
  // Noted so that poll() redraws the strip only after a change.
  shown_leds_ = leds;
  shown_keys_ = board_.keys.state();
}

// The panel's picture, each pixel as a kScale x kScale block, and the strip.
void DisplayWindow::draw() {
  SDL_Surface* s = sdl().GetWindowSurface(win_);
  // Nothing has been noted as shown yet, so the next poll tries again.
  if (!s) return;
  RgbImage img = board_.panel.picture();
  bool same = img.rgb == shown_rgb_ && !full_redraw_;
  // Noted even when the picture is the same, or poll() would fetch and compare it again each time
  // until the next frame.
  shown_frame_ = board_.panel.frames();
  shown_driven_ = board_.panel.driven();
  if (same) return;   // a new frame with the same picture
  full_redraw_ = false;
  if (SDL_MUSTLOCK(s)) sdl().LockSurface(s);
  const int bpp = s->format->BytesPerPixel;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++) {
      const uint8_t* p = img.at(x, y);
      uint32_t px = sdl().MapRGB(s->format, p[0], p[1], p[2]);
      for (int dy = 0; dy < kScale; dy++) {
        // Rows are pitch bytes apart, which can be more than width times bpp. With a kScale of 2,
        // panel pixel (3, 1) would fill columns 6 and 7 of rows 2 and 3.
        uint8_t* row = (uint8_t*)s->pixels + (size_t)(y * kScale + dy) * s->pitch;
        for (int dx = 0; dx < kScale; dx++) memcpy(row + (size_t)(x * kScale + dx) * bpp, &px, bpp);
      }
    }
  // Unlocked before draw_strip(), since SDL's own drawing calls must not run on a locked surface.
  if (SDL_MUSTLOCK(s)) sdl().UnlockSurface(s);
  draw_strip();
  sdl().UpdateWindowSurface(win_);
  // Moved last, because the loop above reads the pixels from img.
  shown_rgb_ = std::move(img.rgb);
}

// Works out the key's state from mouse and keyboard together, so callers must update mouse_key_ or
// keyboard_keys_ first. A key held by both stays down until both let go, and on_key hears only of
// real changes.
void DisplayWindow::set_key(int k, bool /*down*/) {
  if (k < 0 || k >= board_.keys.count()) return;
  bool want = mouse_key_ == k || ((keyboard_keys_ >> k) & 1);
  if (board_.keys.pressed(k) == want) return;
  if (want) board_.keys.press(k);
  else board_.keys.release(k);
  if (on_key) on_key(k, want);
}

void DisplayWindow::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // Only noted here; poll() acts on it once the event queue is empty.
      closed_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
      else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        full_redraw_ = true;   // draw it all again
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      for (int k = 0; k < 4; k++) {
        Rect r = key_rect(k);
        if (e.button.x >= r.x && e.button.x < r.x + r.w && e.button.y >= r.y && e.button.y < r.y + r.h) {
          mouse_key_ = k;
          set_key(k, true);
        }
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && mouse_key_ >= 0) {
        int k = mouse_key_;
        // Cleared before set_key(), which would otherwise still see the mouse holding the key. The
        // release counts wherever the pointer is by then.
        mouse_key_ = -1;
        set_key(k, false);
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      SDL_Keycode c = e.key.keysym.sym;
      // SDLK_0 to SDLK_3 are consecutive, so '2' gives key 2 and mask 4. Repeats of a held key
      // carry no change.
      if (e.key.repeat || c < SDLK_0 || c > SDLK_3) break;
      int k = c - SDLK_0;
      bool down = e.type == SDL_KEYDOWN;
      keyboard_keys_ = down ? keyboard_keys_ | 1u << k : keyboard_keys_ & ~(1u << k);
      set_key(k, down);
      break;
    }
    default:
      break;
  }
}

void DisplayWindow::poll() {
  SDL_Event e;
  while (sdl().PollEvent(&e)) handle(e);
  if (closed_) {
    // Returns without arming the event, so polling ends with the window.
    if (on_close) on_close();
    return;
  }
  if (full_redraw_ || board_.panel.frames() != shown_frame_ || board_.panel.driven() != shown_driven_) draw();
  // draw() leaves out the strip when the picture is unchanged, so LEDs and keys are compared on
  // their own. After a full draw they already match.
  if (board_.leds.state() != shown_leds_ || board_.keys.state() != shown_keys_) {
    draw_strip();
    sdl().UpdateWindowSurface(win_);
  }
  if (pace_) {
    double due = wall_start_ + (double)board_.now() / kPsPerSec, wall = wall_seconds();
    // Sleeping here holds up the whole simulation, as poll() runs inside its scheduler. Due at
    // 100.50 with the wall at 100.48, it waits 20 ms; a board that is behind runs on without a
    // pause until it has caught up.
    if (due > wall) std::this_thread::sleep_for(std::chrono::duration<double>(due - wall));
  }
  poll_->arm_in(kPoll);
}

}  // namespace vb
