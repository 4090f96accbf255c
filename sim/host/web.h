// The board in a browser: one more far end of the board, beside the
// terminal.  vboard --web [ADDR:]PORT serves one page (sim/host/web/: the
// board drawn with its LEDs, keys, LCD panel, serial console, sound, run
// controls and logic-analyzer trace) and one WebSocket, /ws, that carries
// the board to every page that watches it and the pages' keys and typing
// back to the board.
//
// Single-threaded: the program that runs the board calls poll() from the
// board's thread (a host-poll event every few milliseconds of board time,
// and its hold loop while the board is stopped).  poll() runs the sockets'
// ready work without waiting and sends what changed, so a page's key
// press or typed byte enters the board at a poll, at a board time of the
// run's own, as a terminal's does; nothing here needs a lock.
//
// The messages (JSON text unless said otherwise):
//   to the page   hello (the boards: LEDs, keys, panel, UARTs; the probes),
//                 leds, keys, serial, status, tone, trace, error, stats,
//                 snapshot_saved; binary: an LCD frame (kind 1), DAC samples
//                 (kind 2), a snapshot file (kind 3)
//   from a page   key, serial, pause, continue, reset, snapshot, sound,
//                 stats; binary: a snapshot file to restore (kind 3)
// A message's bytes of serial text are characters U+0000..U+00FF, one per
// byte (JSON strings must be Unicode).  Board times are integers in
// picoseconds.
//
// Bounded for a local tool that a browser can reach: loopback unless
// another address is given; the Host header and a WebSocket's Origin
// must name this server (a page of another site cannot drive the
// board); at most kMaxPages pages; each page's messages are bounded in
// size and rate; what waits to be sent to a page is bounded: an LCD frame
// or DAC samples are dropped for a page that has not taken the last ones
// yet, a page has one snapshot on its way at a time, and a page whose
// queue still passes kMaxQueueBytes is closed.  A
// bad message gets an error message and a line for the person, never more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/host/uart_host.h"

namespace vb {

class LogicAnalyzer;

class WebEnd {
 public:
  static constexpr int kMaxPages = 32;
  // Waiting to go to one page, besides the one LCD frame and one batch of
  // samples that may wait (and a snapshot it asked for).
  static constexpr size_t kMaxQueueBytes = 4u << 20;
  static constexpr size_t kMaxTextMessage = 64u << 10;     // a page's JSON message
  static constexpr size_t kMaxUpload = 32u << 20;          // a snapshot file from a page
  static constexpr size_t kMaxSerialBytes = 4096;          // typed in one message
  static constexpr size_t kMaxTypedQueue = 16u << 10;      // bytes queued on a UART for the board
  static constexpr int kMessagesPerSecond = 200;           // a page's rate (a burst of twice that)
  static constexpr int kFrameIntervalMs = 34;              // LCD frames: at most ~30 a second
  static constexpr size_t kMaxTraceEdges = 4096;           // edges in one trace message
  static constexpr int kMaxErrorLines = 20;                // lines about one page's bad messages

  // One board the page shows, with the host ends of its UARTs' cables.
  struct BoardView {
    std::string name;      // "board 1"
    Board* board;
    UartHost* uart[2];
  };
  // What the page's run controls ask of the program that runs the board.
  // Each may throw std::exception with the reason it cannot; any left empty
  // makes its control answer that it is not available.
  struct Control {
    std::function<bool()> paused;
    std::function<void(bool)> set_paused;
    std::function<void()> reset;
    std::function<std::vector<uint8_t>()> save_snapshot;            // the file's bytes
    std::function<void(const std::vector<uint8_t>&)> restore_snapshot;
  };

  // Listens on addr:port (port 0: a free one); throws std::runtime_error
  // when it cannot.
  WebEnd(std::vector<BoardView> boards, Control control, const std::string& addr, uint16_t port,
         LogicAnalyzer* analyzer = nullptr);
  ~WebEnd();
  WebEnd(const WebEnd&) = delete;
  WebEnd& operator=(const WebEnd&) = delete;

  // "http://127.0.0.1:8080/"
  std::string url() const;
  uint16_t port() const;

  // What may wait for one page before it is closed (kMaxQueueBytes; a
  // snapshot it asked for comes on top, one at a time).
  void set_queue_limit(size_t bytes);

  // Runs the sockets' ready work and sends what changed; never waits.
  void poll();

  // A line for the person (a page connected or left, a bad message).
  std::function<void(const std::string&)> on_message;

  // What is held for the pages, for the tests and the stats message.
  struct Stats {
    int pages = 0;                 // open WebSocket pages
    size_t queued_bytes = 0;       // the most waiting to go to any one page now
    size_t queued_peak = 0;        // the most ever waiting for one page
    uint64_t frames_sent = 0, frames_dropped = 0;
    uint64_t bad_messages = 0;     // refused: malformed, unknown, too big, too fast
    uint64_t pages_closed_slow = 0, pages_refused = 0, origins_refused = 0;
  };
  Stats stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb
