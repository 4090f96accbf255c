// The terminal end of the board: the person at the keyboard.  In a
// terminal, the keyboard goes raw to the board's console UART and Ctrl-A
// is the escape key for the board's own controls (keys, reset, LEDs,
// switching consoles, quit); the LEDs are shown on the bottom line.  With
// standard input not a terminal, its bytes go to the console UART at the
// line rate and the console goes to standard output.
//
// The terminal's state (raw mode, the scroll region, standard input's file
// status flags) is put back on every way out: normal exit, exit(), and the
// signals that end the program.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/host/uart_host.h"

namespace vb {

// What a person at this terminal can reach: a board and the host end of
// its console UART (null: no UART on this terminal, only the board's
// controls and LEDs; its serial ends are elsewhere).
struct Console {
  std::string name;     // "board 1 UART0"
  Board* board;
  UartHost* host;
};

class TerminalSession {
 public:
  // pace: board time keeps pace with the wall clock (in a terminal).
  TerminalSession(std::vector<Console> consoles, bool pace, const std::string& help);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool tty_in() const { return tty_in_; }
  // Board time keeps pace with the wall clock whatever standard input is
  // (a pty or socket end is attached, or --pace).
  void pace_always() { pace_ = true; }
  bool tty_out() const { return tty_out_; }
  // Start polling the keyboard (an event every 2 ms of the first board's time).
  void start();
  bool quit_requested() const { return quit_; }
  bool at_eof() const { return eof_; }
  // Stops the run on the first board (a signal asked to end it).
  std::function<bool()> should_stop;
  // Standard input at its end: stop the run once everything read has been
  // sent to the board (exit_on_eof), or else let board time keep pace
  // with the wall clock from then on, so that an idle image does not
  // spin a host core (pace_after_eof; a run without a time limit).
  bool exit_on_eof = false;
  // Called once when standard input (not a terminal) has ended.
  std::function<void()> on_eof;
  // Ctrl-A m: the person moves a serial cable (vboard sets this with two
  // boards); it returns the name of the console the terminal shows from
  // then on.
  std::function<std::string()> move_cable;
  bool pace_after_eof = false;
  // Standard input is not read at all (a script types instead).
  bool read_stdin = true;
  // With exit_on_eof: board time the console must stay quiet after the
  // last byte sent or received before the run ends.
  static constexpr Ps kEofQuiet = kPsPerSec;

  // Ctrl-A s: asks for the path of a file and hands it to on_send_file
  // (which sends it to the current console's board); the answer offered
  // is send_default.  Without on_send_file the key does nothing.
  std::function<void(const std::string& path, Console& console)> on_send_file;
  std::string send_default;

  // Ctrl-A : the monitor console: each line typed goes to on_monitor_line
  // and its reply is shown; an empty line or Esc goes back to the console.
  std::function<std::string(const std::string&)> on_monitor_line;

  // A line for the person: on the terminal, or on stderr.
  void say(const std::string& msg);
  // The status line (bottom line of a terminal, else stderr); updates come
  // at most 20 times a second of wall time, the last one always shows.
  void status(const std::string& msg);
  void flush_status();
  // A change the status line shows (LEDs): on a terminal as status(); on
  // a stderr that is a pipe or a file, every one as a line of its own, up
  // to kMaxEventLines (then one line says that later ones are not shown).
  void event(const std::string& msg);
  static constexpr unsigned kMaxEventLines = 10000;
  // One board's LEDs ("LED1:on LED2:off ...").
  std::string led_text(const Board& b) const;
  // The status line: with two boards what the terminal is connected to
  // and both boards' LEDs, labelled; else the board time and its LEDs.
  // The time is the board's that changed (default: the first board's).
  std::string status_text(const Board* changed = nullptr) const;
  // A further Ctrl-A command (a key the session does not use itself).
  void add_command(unsigned char key, std::function<void()> fn) { commands_.push_back({key, std::move(fn)}); }

  // While a debugger holds the CPU (board time stands still, so the poll
  // event does not come): reads the keyboard and looks at should_stop;
  // true when the run is to end (Ctrl-A x, a signal).
  bool poll_held();

  // Board time goes on after a pause (a debugger held the CPU): a paced
  // run keeps pace from here, instead of catching up the pause.
  void resync_pace();

  // Put the terminal back (idempotent; also from signal handlers).
  static void restore();

 private:
  void poll();
  void read_input();
  void escape_command(unsigned char c);
  void path_key(unsigned char c);     // a key typed while asked for a path
  void monitor_key(unsigned char c);  // a key typed at the monitor's prompt
  void missing_option(unsigned char c);
  Console& current() { return consoles_[current_]; }
  std::vector<Board*> boards() const;   // each console's board, once, in order

  std::vector<Console> consoles_;
  size_t current_ = 0;
  bool pace_;
  std::string help_;
  bool tty_in_, tty_out_;
  bool quit_ = false, eof_ = false, escape_ = false;
  bool asking_path_ = false;
  std::string path_;
  bool in_monitor_ = false;
  std::string monitor_line_;
  std::string key_note_;              // the last key pressed or released, until the next
  std::chrono::steady_clock::time_point last_tick_{};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_status_{};
  std::string pending_status_;
  bool every_event_;                  // stderr is not a terminal: every change is a line
  unsigned event_lines_ = 0;
  std::unique_ptr<Event> poll_;
  struct Command { unsigned char key; std::function<void()> fn; };
  std::vector<Command> commands_;
  Ps last_activity_ = 0;
};

}  // namespace vb
