// The board in a window (SDL2): the LCD panel live, twice its size, and
// below it the board's LEDs and its keys as buttons.  A key is down while
// the mouse button is held on it, or while the keyboard's digit key of the
// same number is held in the window.  The serial console stays in the
// terminal.
//
// The window looks at the board every kPoll of board time: it shows the
// panel's newest frame (the panel scans faster than a screen can show, so
// at most one frame a look), the LEDs as they are, and hands the mouse and
// keyboard to the keys; unless told not to, it then lets board time keep
// pace with the wall clock.  Closing the window ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"

struct SDL_Window;
union SDL_Event;

namespace vb {

class DisplayWindow {
 public:
  static constexpr int kScale = 2;                                  // panel pixels to window pixels
  static constexpr int kPanelW = LcdPanel::kWidth * kScale, kPanelH = LcdPanel::kHeight * kScale;
  static constexpr int kStripH = 72;                                // LEDs and keys below the panel
  static constexpr Ps kPoll = 10 * kPsPerMs;
  static constexpr const char* kTitle = "vboard LCD";

  // Opens the window; throws std::runtime_error when it cannot (no display).
  DisplayWindow(Board& b, bool pace);
  ~DisplayWindow();
  DisplayWindow(const DisplayWindow&) = delete;
  DisplayWindow& operator=(const DisplayWindow&) = delete;

  // Starts looking at the board (an event on its scheduler).
  void start();
  // The window was closed.
  bool closed() const { return closed_; }
  std::function<void()> on_close;
  // A key went down or up through the window.
  std::function<void(int key, bool down)> on_key;

  // Where things are in the window, for the person and the tests.
  struct Rect { int x, y, w, h; };
  static Rect led_rect(int n) { return {24 + 88 * n, kPanelH + 12, 28, 28}; }   // LED n+1
  static Rect key_rect(int k) { return {kPanelW - 4 * 78 + 78 * k, kPanelH + 10, 66, 52}; }

  // One look: events, picture, pacing (what the scheduled event does).
  void poll();
  // Hands one window event to the board's keys (mouse and keyboard).
  void handle(const SDL_Event& e);

 private:
  void draw();
  void draw_strip();
  void fill(Rect r, uint32_t rgb);
  void text(int x, int y, const std::string& s, uint32_t rgb);
  void set_key(int k, bool down);

  Board& board_;
  bool pace_;
  SDL_Window* win_ = nullptr;
  std::unique_ptr<Event> poll_;
  bool closed_ = false;
  uint64_t shown_frame_ = ~0ull;
  bool shown_driven_ = false;
  bool full_redraw_ = true;
  std::vector<uint8_t> shown_rgb_;   // the panel picture in the window
  unsigned shown_leds_ = ~0u, shown_keys_ = ~0u;
  int mouse_key_ = -1;          // key held down by the mouse
  unsigned keyboard_keys_ = 0;  // keys held down by the keyboard
  double wall_start_ = 0;       // wall clock (s) at board time 0
  bool paced_ = false;
};

}  // namespace vb
