/*
 * Connects the person's terminal, or piped input and output, to the boards' consoles. The
 * constructor sets up the terminal and the console output; start() then arms a poll event that
 * re-arms itself, and each poll reads input, checks for the end of the run, paces board time
 * against the wall clock and refreshes the status line. A typed byte goes to the file prompt, the
 * monitor, the Ctrl-A commands or the current console, depending on the mode. The saved terminal
 * settings are file-level variables, so that restore() works from the destructor, from atexit and
 * from a signal handler alike.
 */
#include "sim/host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vb {

namespace {
// Saved state, for restore() from anywhere (a signal handler included).
struct termios g_saved;
bool g_raw = false;
// -1 means there are no flags to put back.
int g_saved_flags = -1;
// Holds the terminal's row count, which is also the row the status line is drawn on.
volatile sig_atomic_t g_rows = 0;    // >0: a status line is set up
const Ps kPollPeriod = 2 * kPsPerMs;

// Uses write() rather than stdio because restore() may run inside a signal handler. It gives up on
// an error instead of retrying.
void write_all(const char* s) {
  size_t n = strlen(s);
  while (n) {
    ssize_t k = write(1, s, n);
    if (k <= 0) return;
    s += k;
    n -= (size_t)k;
  }
}

void on_fatal_signal(int sig) {
  TerminalSession::restore();
  // With the default action back in place, the raised signal ends the process as it would have
  // without this handler.
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

// Each part clears its own marker once done, so a second call, such as atexit after the
// destructor, changes nothing.
void TerminalSession::restore() {
  if (g_rows > 0) {
    char b[48];
    // Lifts the scroll region, then moves to the status row and erases it.
    snprintf(b, sizeof b, "\x1b[r\x1b[%d;1H\x1b[K", (int)g_rows);
    write_all(b);
    g_rows = 0;
  }
  if (g_raw) {
    tcsetattr(0, TCSANOW, &g_saved);
    g_raw = false;
  }
  if (g_saved_flags >= 0) {
    fcntl(0, F_SETFL, g_saved_flags);
    g_saved_flags = -1;
  }
}

TerminalSession::TerminalSession(std::vector<Console> consoles, bool pace, const std::string& help)
    : consoles_(std::move(consoles)), help_(help), tty_in_(isatty(0)), tty_out_(isatty(1)),
      every_event_(!tty_out_ && !isatty(2)) {
  pace_ = pace && tty_in_;   // scripts run as fast as the host allows
  if (tty_in_) {
    tcgetattr(0, &g_saved);
    struct termios raw = g_saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    g_raw = true;
  }
  if (tty_out_) {
    struct winsize ws{};
    // The scroll region leaves out the bottom row, so console output never scrolls the status line
    // away. With 24 rows, output scrolls in rows 1 to 23 and the status line sits on row 24.
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 3) {
      printf("\x1b[1;%dr\x1b[%d;1H", ws.ws_row - 1, ws.ws_row - 1);
      fflush(stdout);
      g_rows = ws.ws_row;
    }
  }
  // Non-blocking, so that a poll with nothing typed does not stall the board. The flags belong to
  // the open file, which the parent shell may share, so they are put back at the end.
  int fl = fcntl(0, F_GETFL);
  if (fl >= 0) {
    g_saved_flags = fl;
    fcntl(0, F_SETFL, fl | O_NONBLOCK);
  }
  // Covers an exit() that never reaches the destructor.
  atexit(restore);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGPIPE})
    signal(sig, on_fatal_signal);
  for (auto& c : consoles_) {
    UartHost* h = c.host;
    if (!h) continue;
    h->on_byte = [this, h, b = c.board](uint8_t ch) {
      // Noted before the test below, so output from a console not on show also puts off the end of
      // the run after end of input.
      last_activity_ = b->now();
      if (current().host != h) return;
      fputc(ch, stdout);
      fflush(stdout);
    };
  }
}

TerminalSession::~TerminalSession() {
  flush_status();
  restore();
}

void TerminalSession::say(const std::string& msg) {
  // Raw mode turns off output processing, so a newline needs its own carriage return here and in
  // the other terminal output.
  if (tty_out_) printf("\r\n[vboard] %s\r\n", msg.c_str());
  else fprintf(stderr, "vboard: %s\n", msg.c_str());
  fflush(stdout);
}

// Draws at most once every 50 ms. A message that comes too soon stays pending, where a newer one
// replaces it, and poll() offers it again.
void TerminalSession::status(const std::string& msg) {
  pending_status_ = msg;
  auto now = std::chrono::steady_clock::now();
  if (now - last_status_ < std::chrono::milliseconds(50)) return;
  last_status_ = now;
  flush_status();
}

void TerminalSession::flush_status() {
  if (pending_status_.empty()) return;
  if (g_rows > 0) {
    // Saves the cursor, draws in reverse video on the status row and puts the cursor back. The
    // literals are split because "\x1b7" would be read as one longer hex escape.
    printf("\x1b" "7\x1b[%d;1H\x1b[7m %s \x1b[0m\x1b[K\x1b" "8", (int)g_rows, pending_status_.c_str());
    fflush(stdout);
  } else {
    fprintf(stderr, "vboard: %s\n", pending_status_.c_str());
  }
  pending_status_.clear();
}

void TerminalSession::event(const std::string& msg) {
  if (!every_event_) {
    status(msg);
    return;
  }
  if (event_lines_ > kMaxEventLines) return;
  // Exactly kMaxEventLines changes are printed, then this note once; the increment leaves the
  // count one above the limit, so later calls return at the test before.
  if (event_lines_++ == kMaxEventLines) {
    fprintf(stderr, "vboard: more than %u LED changes: later ones are not shown here (--trace leds --log FILE "
            "records every one)\n", kMaxEventLines);
    return;
  }
  fprintf(stderr, "vboard: %s\n", msg.c_str());
}

// LED n is bit n-1 of the state: with three LEDs, state 5 gives "LED1:on LED2:off LED3:on ".
// Callers building a status line trim the last blank.
std::string TerminalSession::led_text(const Board& b) const {
  std::string s;
  for (int n = 1; n <= b.leds.count(); n++)
    s += "LED" + std::to_string(n) + (b.leds.state() & (1u << (n - 1)) ? ":on " : ":off ");
  return s;
}

// Several consoles may belong to one board, so each board is listed once, in order of first
// appearance. The board numbers in status_text() follow this order.
std::vector<Board*> TerminalSession::boards() const {
  std::vector<Board*> out;
  for (auto& c : consoles_)
    if (std::find(out.begin(), out.end(), c.board) == out.end()) out.push_back(c.board);
  return out;
}

// The time shown is that of the board that changed, or the first board's when none is given.
std::string TerminalSession::status_text(const Board* changed) const {
  const Board& first = *consoles_.front().board;
  Ps t = (changed ? changed : &first)->now();
  std::vector<Board*> all = boards();
  std::string s;
  if (all.size() == 1) {
    std::string leds = led_text(first);
    s = "t=" + fmt_time(t) + "  " + leds.substr(0, leds.find_last_not_of(' ') + 1);
  } else {
    s = "console: " + consoles_[current_].name + "  t=" + fmt_time(t);
    for (size_t n = 0; n < all.size(); n++) {
      std::string leds = led_text(*all[n]);
      s += "  board " + std::to_string(n + 1) + ": " + leds.substr(0, leds.find_last_not_of(' ') + 1);
    }
  }
  if (!key_note_.empty()) s += "  " + key_note_;
  // On a terminal the way to the board's controls stays in view.
  if (tty_out_) s += "  (Ctrl-A h: help)";
  return s;
}

void TerminalSession::start() {
  start_ = std::chrono::steady_clock::now();
  Board& b = *consoles_.front().board;
  for (Board* bp : boards()) {
    auto prev = bp->leds.on_change;   // another listener (the run log's trace) stays
    bp->leds.on_change = [this, bp, prev](unsigned s) {
      if (prev) prev(s);
      event(status_text(bp));
    };
  }
  status(tty_out_ ? status_text() : status_text() + "  (Ctrl-A h: help)");
  // status() may hold the text back, so the first line is forced out.
  flush_status();
  poll_ = std::make_unique<Event>(b.sched, "terminal poll", [this] { poll(); });
  poll_->set_host_poll();   // wall-clock input, not board state
  poll_->arm_in(kPollPeriod);
}

// Shifts the start so that the present board time is due right now. At board time 2 s the start
// becomes two seconds ago; the division by 1000 turns picoseconds into nanoseconds.
void TerminalSession::resync_pace() {
  start_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(consoles_.front().board->now() / 1000);
}

void TerminalSession::escape_command(unsigned char c) {
  Console& con = current();
  Board& b = *con.board;
  // Registered commands come first, so one of them can take over a key that is built in below.
  for (auto& cmd : commands_)
    if (cmd.key == c) {
      cmd.fn();
      return;
    }
  // A digit beyond the board's keys falls through to the help text at the end.
  if (c >= '0' && c <= '9' && c - '0' < b.keys.count()) {
    int k = c - '0';
    b.keys.toggle(k);
    // Shown on the status line until the next key.
    key_note_ = "key " + std::to_string(k) + (b.keys.pressed(k) ? " pressed" : " released");
    status(tty_out_ ? status_text(&b) : "t=" + fmt_time(b.now()) + "  " + key_note_ + "  " + led_text(b));
    flush_status();
  } else if (c == 'r') {
    say("board reset");
    b.reset();
  } else if (c == 'l') {
    say(boards().size() > 1 ? status_text() : led_text(b));
  } else if (c == 'c' && consoles_.size() > 1) {
    current_ = (current_ + 1) % consoles_.size();
    say("console: " + current().name);
    status(status_text());
    flush_status();
  } else if (c == 's' && on_send_file) {
    asking_path_ = true;
    path_ = send_default;
    printf("\r\n[vboard] file to send as a download (Enter sends, Esc cancels): %s", path_.c_str());
    fflush(stdout);
  } else if (c == 'm' && move_cable) {
    // The callback returns the name of the console to show; if none matches, the current one
    // stays.
    std::string show = move_cable();
    for (size_t k = 0; k < consoles_.size(); k++)
      if (consoles_[k].name == show) current_ = k;
    say("cable moved; console: " + current().name);
    status(status_text());
    flush_status();
  } else if (c == ':' && on_monitor_line) {
    in_monitor_ = true;
    monitor_line_.clear();
    printf("\r\n[vboard] monitor (help lists the commands; an empty line or Esc returns to the console)\r\n(vboard) ");
    fflush(stdout);
  } else if (c == 'x' || c == 'q') {
    // The flag tells poll_held() to give up, while stop() ends a run in progress.
    quit_ = true;
    consoles_.front().board->stop();
  } else if (c == 1 && con.host) {
    // Ctrl-A pressed twice sends one real Ctrl-A to the board.
    con.host->send(std::string(1, (char)1), false);
  } else if (c == 'w' || c == 'p' || c == 'c' || c == 'm') {
    // Reached only when no registered command or earlier branch took the key, for example c with a
    // single console.
    missing_option(c);
  } else {
    // Shows the help from "In a terminal" onwards, or all of it if that text is absent.
    std::string h = help_.substr(help_.find("In a terminal") == std::string::npos ? 0 : help_.find("In a terminal"));
    std::string o;
    for (char ch : h) {
      if (ch == '\n') o += "\r\n";
      else o += ch;
    }
    printf("\r\n%s", o.c_str());
    fflush(stdout);
  }
}

// A Ctrl-A key whose option the run was not started with.
void TerminalSession::missing_option(unsigned char c) {
  switch (c) {
    case 'w': say("Ctrl-A w saves a snapshot: start vboard with --snapshot FILE"); break;
    case 'p': say("Ctrl-A p writes the LCD picture: start vboard with --lcd FILE.png"); break;
    case 'c': say("Ctrl-A c switches between two boards' consoles: start vboard with --peer IMAGE"); break;
    case 'm': say("Ctrl-A m moves the second board's cable: start vboard with --peer IMAGE (--peer-link cable)"); break;
  }
}

void TerminalSession::monitor_key(unsigned char c) {
  if (c == '\r' || c == '\n') {
    printf("\r\n");
    if (monitor_line_.find_first_not_of(' ') == std::string::npos) {
      in_monitor_ = false;
      printf("[vboard] back to the console\r\n");
      fflush(stdout);
      return;
    }
    // The handler runs before the prompt is printed, and the prompt follows only if the monitor is
    // still open afterwards.
    std::string reply = on_monitor_line(monitor_line_);
    monitor_line_.clear();
    std::string o;
    for (char ch : reply) {
      if (ch == '\n') o += "\r\n";
      else o += ch;
    }
    printf("%s%s", o.c_str(), in_monitor_ ? "(vboard) " : "");
    // In raw mode Ctrl-C arrives as byte 3 and raises no signal, so it can cancel here. A
    // half-typed line needs no clearing, as entering the monitor does that.
    fflush(stdout);
  } else if (c == 0x1b || c == 3) {
    in_monitor_ = false;
    printf("\r\n[vboard] back to the console\r\n");
    fflush(stdout);
  } else if ((c == 0x7f || c == 8) && !monitor_line_.empty()) {
    monitor_line_.pop_back();
    printf("\b \b");
    // Characters past 4096 are ignored and not echoed, so the screen keeps matching the stored
    // line.
    fflush(stdout);
  } else if (c >= 0x20 && c < 0x7f && monitor_line_.size() < 4096) {
    monitor_line_ += (char)c;
    fputc(c, stdout);
    fflush(stdout);
  }
}

// Edits a path that starts out as send_default, so Enter alone sends that file. If everything has
// been erased, Enter closes the prompt and sends nothing.
void TerminalSession::path_key(unsigned char c) {
  if (c == '\r' || c == '\n') {
    asking_path_ = false;
    printf("\r\n");
    fflush(stdout);
    if (!path_.empty()) on_send_file(path_, current());
  } else if (c == 0x1b || c == 3) {
    asking_path_ = false;
    say("nothing sent");
  } else if ((c == 0x7f || c == 8) && !path_.empty()) {
    path_.pop_back();
    printf("\b \b");
    fflush(stdout);
  } else if (c >= 0x20 && c < 0x7f) {
    path_ += (char)c;
    fputc(c, stdout);
    fflush(stdout);
  }
}

// Reads input for a caller that is holding the boards, when no board time passes to fire the poll
// event. True means give up waiting.
bool TerminalSession::poll_held() {
  if (should_stop && should_stop()) return true;
  read_input();
  return quit_;
}

void TerminalSession::read_input() {
  // Piped input waits until the console's receiver is on: bytes sent to a
  // board that is not listening yet would be lost, and a script cannot
  // know when it starts to listen.
  bool hold = !tty_in_ && current().host && !current().host->far_end_listening();
  if (eof_ || !read_stdin || hold) return;
  char buf[256];
  // With nothing to read this returns -1 and the loop below does not run; 0 is end of input,
  // reported once because eof_ stops further reads.
  ssize_t n = read(0, buf, sizeof buf);
  if (n == 0) {
    eof_ = true;
    if (on_eof) on_eof();
  }
  // The mode is tested anew for each byte, so one read may hold Ctrl-A, a colon and a whole
  // monitor command. The modes exist only on a terminal: a piped byte 1 goes to the board like any
  // other.
  for (ssize_t i = 0; i < n; i++) {
    unsigned char c = buf[i];
    if (tty_in_ && asking_path_) {
      path_key(c);
      continue;
    }
    if (tty_in_ && in_monitor_) {
      monitor_key(c);
      continue;
    }
    if (tty_in_ && escape_) {
      // Cleared before the command runs, so Ctrl-A covers just one key.
      escape_ = false;
      escape_command(c);
      continue;
    }
    if (tty_in_ && c == 1) {
      escape_ = true;
      continue;
    }
    if (current().host) current().host->send(std::string(1, (char)c), true);
  }
}

void TerminalSession::poll() {
  Board& first = *consoles_.front().board;
  if (should_stop && should_stop()) first.stop();
  read_input();
  if (eof_ && exit_on_eof) {
    // Everything typed has reached the board: once its console has been
    // quiet for a while (it answered the last line), end the run.
    if (current().host && current().host->sending()) last_activity_ = first.now();
    // Quiet is measured in board time, and input still being sent counts as activity, so the wait
    // starts after the last byte has gone out. The return leaves the poll event unarmed.
    if (first.now() - last_activity_ >= kEofQuiet) {
      quit_ = true;
      first.stop();
      return;
    }
  }
  // Happens once, as it sets pace_. The start is rebased because board time so far ran unpaced and
  // may be far ahead of the wall clock, which would otherwise cause one long sleep.
  if (eof_ && pace_after_eof && !pace_) {
    pace_ = true;
    start_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(first.now() / 1000);
  }
  if (pace_) {
    // Sleeps only when the board is ahead: at board time 500 ms and 480 ms of wall time it waits
    // 20 ms. A board that is behind runs on without sleeping until it has caught up.
    auto due = start_ + std::chrono::nanoseconds(first.now() / 1000);
    auto wall = std::chrono::steady_clock::now();
    if (due > wall) std::this_thread::sleep_until(due);
  }
  if (!pending_status_.empty()) {
    // Another try for a message held back by the 50 ms limit.
    status(pending_status_);
  } else if (tty_out_ && !in_monitor_ && !asking_path_) {
    // A live board time: the status line is redrawn four times a second.
    auto wall = std::chrono::steady_clock::now();
    if (wall - last_tick_ >= std::chrono::milliseconds(250)) {
      last_tick_ = wall;
      status(status_text());
    }
  }
  // The event fires once per arming, so without this line input and pacing would stop.
  poll_->arm_in(kPollPeriod);
}

}  // namespace vb
