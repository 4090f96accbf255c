/*
 * Turns script text into a list of steps and plays them against a board. Script::parse checks the
 * whole text first and throws on the first bad line, so run meets well-formed steps. run lets
 * board time pass through the bench until a step's condition holds or its deadline comes, and
 * returns at the first step not met. The console position after the last match is carried from one
 * expect to the next, so output is consumed in order.
 */
#include "sim/host/script.h"

#include <cstdlib>

namespace vb {

namespace {

// Blanks alone give an empty string. Taking off \r as well lets files with CRLF line ends parse.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escapes of TEXT; false (with what) on a bad one.
bool unescape(const std::string& s, std::string& out, std::string& what) {
  out.clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // Steps onto the character after the backslash, which may not be there.
    if (++i >= s.size()) {
      what = "a \\ at the end of the text";
      return false;
    }
    switch (s[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        // The bounds tests turn a missing digit into -1, the same as a wrong one. For \x1b, a is 1
        // and b is 11, giving 27.
        int a = i + 1 < s.size() ? hexdigit(s[i + 1]) : -1, b = i + 2 < s.size() ? hexdigit(s[i + 2]) : -1;
        if (a < 0 || b < 0) {
          what = "\\x needs two hex digits";
          return false;
        }
        out += (char)(a * 16 + b);
        // Skips the two digits; the loop's own i++ then moves past the last of them.
        i += 2;
        break;
      }
      default:
        what = std::string("unknown escape \\") + s[i];
        return false;
    }
  }
  return true;
}

// The test of the first character keeps out what strtod would accept: leading blanks, a sign,
// "inf" and "nan". A lone "." passes it but converts nothing, so end still points at the dot and
// the result is false.
bool parse_seconds(const std::string& s, double& out) {
  if (s.empty() || !(isdigit((unsigned char)s[0]) || s[0] == '.')) return false;
  char* end = nullptr;
  out = strtod(s.c_str(), &end);
  return *end == 0 && out >= 0 && out <= 1e6;
}

// TEXT, with an optional "within SECONDS" after it (Expect).  A quoted
// text ends at its closing quote.
bool parse_text(std::string rest, bool allow_within, std::string& text, double& within, std::string& what) {
  within = Script::kDefaultWithin;
  std::string raw;
  if (!rest.empty() && rest[0] == '"') {
    size_t i = 1;
    for (; i < rest.size(); i++) {
      // The character after a backslash is passed over, so \" does not close the text. A backslash
      // at the very end pushes i past the size, which counts as no closing quote.
      if (rest[i] == '\\') i++;
      else if (rest[i] == '"') break;
    }
    if (i >= rest.size()) {
      what = "the quoted text has no closing quote";
      return false;
    }
    raw = rest.substr(1, i - 1);
    rest = trim(rest.substr(i + 1));
    if (!rest.empty()) {
      if (!allow_within || rest.rfind("within", 0) != 0) {
        what = "unexpected \"" + rest + "\" after the quoted text";
        return false;
      }
      if (!parse_seconds(trim(rest.substr(6)), within)) {
        what = "within takes a number of seconds";
        return false;
      }
    }
  } else {
    raw = rest;
    // The last " within " is tried, and it counts only if a valid number follows. "come within
    // reach within 2" gives the text "come within reach" and 2 s; "come within reach" stays whole
    // with the default time.
    size_t w = allow_within ? rest.rfind(" within ") : std::string::npos;
    if (w != std::string::npos) {
      // A separate variable, because parse_seconds may write its output even when it returns
      // false.
      double s;
      if (parse_seconds(trim(rest.substr(w + 8)), s)) {
        within = s;
        raw = trim(rest.substr(0, w));
      }
    }
  }
  // Escapes are decoded after the split, so a blank written as \x20 before "within" belongs to the
  // text.
  if (!unescape(raw, text, what)) return false;
  // An empty text would be found at once at any position.
  if (text.empty()) {
    what = "no text";
    return false;
  }
  return true;
}

// Writes bytes back in the script's own escapes, so a failure message stays on one line and shows
// control characters.
std::string printable(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n";
    else if (c == '"' || c == '\\') o += std::string("\\") + (char)c;
    else if (c >= 32 && c < 127) o += (char)c;
    else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    }
  }
  return o;
}

}  // namespace

Script Script::parse(const std::string& text, const std::string& name, int keys, int leds) {
  Script sc;
  sc.name_ = name;
  size_t pos = 0;
  int line = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string src = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // Past the end after the last line, which ends the loop. Text that ends in a newline yields
    // one more, empty line, which is skipped.
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    // Counted before blank lines and comments are skipped, so messages give the line number in the
    // file.
    line++;
    std::string l = trim(src);
    if (l.empty() || l[0] == '#') continue;
    size_t sp = l.find_first_of(" \t");
    std::string word = l.substr(0, sp), rest = sp == std::string::npos ? "" : trim(l.substr(sp));
    // Throws, so the code after a call to bad() does not run.
    auto bad = [&](const std::string& what) {
      throw ScriptError(name + ":" + std::to_string(line) + ": " + what + " (in: " + trim(src) + ")");
    };
    Step st{};
    st.line = line;
    st.source = trim(src);
    std::string what;
    if (word == "expect" || word == "send") {
      st.op = word == "expect" ? Step::Expect : Step::Send;
      if (!parse_text(rest, st.op == Step::Expect, st.text, st.seconds, what)) bad(word + ": " + what);
    } else if (word == "press" || word == "release") {
      st.op = word == "press" ? Step::Press : Step::Release;
      // Exactly one digit below keys. With 4 keys "3" passes, while "4" and "a" (49 above '0') do
      // not.
      if (rest.size() != 1 || rest[0] < '0' || rest[0] - '0' >= keys)
        bad(word + " takes a key number from 0 to " + std::to_string(keys - 1));
      st.key = rest[0] - '0';
    } else if (word == "wait") {
      st.op = Step::Wait;
      if (!parse_seconds(rest, st.seconds)) bad("wait takes a number of seconds");
    } else if (word == "expect-leds") {
      st.op = Step::ExpectLeds;
      std::string pat = rest.substr(0, rest.find_first_of(" \t"));
      std::string after = trim(rest.substr(pat.size()));
      st.seconds = kDefaultWithin;
      if (!after.empty() && (after.rfind("within", 0) != 0 || !parse_seconds(trim(after.substr(6)), st.seconds)))
        bad("expect-leds takes a pattern and optionally \"within SECONDS\"");
      // The length must equal the LED count, since leds_match uses the index in the pattern as the
      // bit number.
      if ((int)pat.size() != leds || pat.find_first_not_of("01x") != std::string::npos)
        bad("expect-leds takes one of 0, 1 or x for each of the board's " + std::to_string(leds) +
            " LEDs, LED1 first");
      st.text = pat;
    } else if (word == "reset") {
      st.op = Step::Reset;
      if (!rest.empty()) bad("reset takes nothing after it");
    } else {
      bad("unknown command \"" + word + "\" (there are expect, send, press, release, wait, expect-leds, reset)");
    }
    sc.steps_.push_back(st);
  }
  return sc;
}

Script::Result Script::run(Bench& bench, Board& board, UartHost& console, Ps limit) const {
  Result res;
  size_t mark = 0;   // console position after the last match
  // Character i stands for bit i, so state 1 matches "10" and "1x" but not "01". An x passes
  // either way.
  auto leds_match = [&](const std::string& pat) {
    unsigned s = board.leds.state();
    for (size_t i = 0; i < pat.size(); i++) {
      bool lit = s & (1u << i);
      if ((pat[i] == '1' && !lit) || (pat[i] == '0' && lit)) return false;
    }
    return true;
  };
  auto fail = [&](const Step& st, const std::string& why) {
    res.ok = false;
    // Points into steps_, so the Script must outlive the Result.
    res.failed = &st;
    res.why = why;
    return res;
  };
  // The deadline counts from the board time at which the step starts, cut to the run's limit.
  auto until = [&](double seconds) {
    Ps t = board.now() + (Ps)(seconds * kPsPerSec);
    return t < limit ? t : limit;
  };
  auto stopped_why = [&](RunResult r) -> std::string {
    if (r == RunResult::Fault) return "; the board stopped: " + board.fault();
    if (board.now() >= limit) return "; the run's time limit came first";
    return "";
  };
  for (const Step& st : steps_) {
    switch (st.op) {
      case Step::Expect: {
        const std::string& rx = console.received();
        size_t seen = mark;
        // Called while the board runs, so it looks just at what is new. It steps back by the
        // text's length less one to catch a match split across two calls: for a 2-byte text with
        // mark 0 and 5 bytes seen, the search starts at 4. It does not go back before mark.
        auto found = [&] {
          if (rx.size() == seen) return false;
          size_t from = seen >= mark + st.text.size() ? seen - st.text.size() + 1 : mark;
          seen = rx.size();
          return rx.find(st.text, from) != std::string::npos;
        };
        RunResult r = RunResult::Stopped;
        // Output that came during earlier steps counts, and then no board time passes.
        if (rx.find(st.text, mark) == std::string::npos) r = bench.run_until(until(st.seconds), found);
        // This search decides the step, not the reason the run returned.
        size_t at = rx.find(st.text, mark);
        if (at == std::string::npos) {
          char b[64];
          snprintf(b, sizeof b, "%g s", st.seconds);
          return fail(st, "\"" + printable(st.text) + "\" did not come within " + b + " of board time (now " +
                              fmt_time(board.now()) + ")" + stopped_why(r));
        }
        // What follows the match is left for the next expect.
        mark = at + st.text.size();
        break;
      }
      case Step::Send:
        console.send(st.text, true);
        break;
      case Step::Press:
        board.keys.press(st.key);
        break;
      case Step::Release:
        board.keys.release(st.key);
        break;
      case Step::Wait: {
        RunResult r = bench.run_until(until(st.seconds));
        // Reaching the limit fails the step even when the wait would have ended at that same
        // moment.
        if (r == RunResult::Fault || board.now() >= limit) return fail(st, "the wait did not end" + stopped_why(r));
        break;
      }
      case Step::ExpectLeds: {
        RunResult r = RunResult::Stopped;
        if (!leds_match(st.text)) r = bench.run_until(until(st.seconds), [&] { return leds_match(st.text); });
        if (!leds_match(st.text)) {
          std::string now;
          for (int i = 0; i < board.leds.count(); i++) now += (board.leds.state() & (1u << i)) ? '1' : '0';
          char b[64];
          snprintf(b, sizeof b, "%g s", st.seconds);
          return fail(st, "the LEDs show " + now + ", not " + st.text + ", after " + b + " of board time (now " +
                              fmt_time(board.now()) + ")" + stopped_why(r));
        }
        break;
      }
      case Step::Reset:
        board.reset();
        break;
    }
  }
  return res;
}

}  // namespace vb
