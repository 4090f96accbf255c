// The web end (web.h): Boost.Beast's HTTP and WebSocket over Asio, run
// by poll() from the board's thread.
#include "sim/host/web.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/host/logic_analyzer.h"

// The page's own files, embedded at build time (sim/host/web/).
extern const char kWebIndexHtml[], kWebPageJs[], kWebPageCss[];

#ifndef XTERM_DIR
// Both paths are string literals joined to a file name at compile time, so a build that overrides
// them must pass a quoted string without a trailing slash.
#define XTERM_DIR "/usr/share/javascript/xterm"
#endif
#ifndef XTERM_MODULES
// Used as the tree of modules that xterm_bundle() walks, and as the second place to look for
// xterm.css.
#define XTERM_MODULES "/usr/share/nodejs/xterm/lib"
#endif

namespace vb {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using WallClock = std::chrono::steady_clock;

namespace {

// Without a cap here the kernel could hold much data that Page::queued no longer counts, and a
// slow page would be noticed late.
constexpr int kSocketSendBuffer = 128 << 10;
// The first byte of a binary message. Frames and samples only go out to pages; a snapshot carries
// the same byte when a page downloads it and when it uploads one.
enum : uint8_t { kFrameMsg = 1, kDacMsg = 2, kSnapshotMsg = 3 };
// Tells Page::send() how to account for a message: frames and samples count as droppable, a
// snapshot brings its own allowance, and text counts in full against the queue limit.
enum class Kind { Text, Frame, Audio, Snapshot };

// The steady clock does not jump when the system time is set, so the intervals measured here never
// run backwards.
double seconds_since(WallClock::time_point t) { return std::chrono::duration<double>(WallClock::now() - t).count(); }

// Bytes as characters U+0000..U+00FF, UTF-8 encoded (a JSON string).
std::string bytes_to_utf8(const std::string& bytes) {
  std::string out;
  // Worst case: each byte from 0x80 up takes two bytes of UTF-8.
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += (char)c;
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      out += (char)(0xc0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The reverse: false when a character is past U+00FF (the string is valid
// UTF-8: the JSON parser has checked it).
bool utf8_to_bytes(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    // On a false return, out holds what was decoded up to the bad character, so a caller must not
    // use it.
    if (c < 0x80) {
      out += (char)c;
    } else if ((c & 0xe0) == 0xc0 && c <= 0xc3 && i + 1 < s.size()) {
      // Only the lead bytes 0xC2 and 0xC3 occur for U+0080 to U+00FF, so 0xC3 0xA9 gives (3 << 6)
      // | 0x29 = 0xE9, while 0xC4 (U+0100 and up) is refused below.
      out += (char)(((c & 0x1f) << 6) | ((unsigned char)s[++i] & 0x3f));
    } else {
      return false;
    }
  }
  return true;
}

// Appends the low n bytes of v, least significant first, whatever the host's byte order: put_le(s,
// 320, 2) adds 0x40 0x01. n may be at most 8.
void put_le(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; i++) s += (char)((v >> (8 * i)) & 0xff);
}

// A missing file and an empty one both give "", and the callers treat that as not installed.
std::string read_whole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// xterm.js for the browser.  Debian's libjs-xterm ships a browser file
// that only loads its modules through require(); the modules themselves
// are node-xterm's (CommonJS).  When the browser file is not a whole
// bundle, the modules are joined here into one script with a small
// require() of their own, as a bundler would.
std::string xterm_bundle() {
  std::string whole = read_whole(XTERM_DIR "/xterm.js");
  // Size is the only test for a bundle. A missing file reads as "" and so goes on to the modules
  // as well.
  if (whole.size() > 100000) return whole;   // a real bundle: as it is
  namespace fs = std::filesystem;
  // The calls that take ec report errors through it instead of throwing, so a missing module
  // directory gives an empty script rather than an exception out of a socket handler.
  std::error_code ec;
  if (!fs::is_directory(XTERM_MODULES, ec)) return "";
  std::vector<std::string> names;
  // An error while walking ends the loop, and the names found so far are still joined.
  for (auto it = fs::recursive_directory_iterator(XTERM_MODULES, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), XTERM_MODULES, ec).generic_string();
    // True when rel ends in e and has something before it: "public/Terminal.js" ends in ".js", but
    // a file called just ".js" does not count.
    auto ends = [&](const std::string& e) { return rel.size() > e.size() && rel.compare(rel.size() - e.size(), e.size(), e) == 0; };
    if (it->is_regular_file() && ends(".js") && !ends(".test.js") && rel.rfind("addons/", 0) != 0) names.push_back(rel);
  }
  // A directory walk has no fixed order; sorting makes the script the same each time. The order
  // does not matter for running it, since each module is only defined here and runs when first
  // required.
  std::sort(names.begin(), names.end());
  std::string out = "// xterm.js, joined from Debian's node-xterm modules by vboard\n(function () {\nvar defs = {};\n";
  for (const auto& rel : names) {
    std::string text = read_whole(std::string(XTERM_MODULES "/") + rel);
    std::string clean;
    std::istringstream lines(text);
    // Source map lines would point the browser at files that are not served. Each kept line gets
    // its newline back, so a module that ends in a // comment cannot swallow the closing brace
    // added after it.
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("//# sourceMappingURL=", 0) != 0) clean += l + "\n";
    // The key is the path without ".js" ("public/Terminal.js" becomes "public/Terminal"), and the
    // JSON dump quotes it as a valid script string.
    out += "defs[" + json(rel.substr(0, rel.size() - 3)).dump() + "] = function (require, module, exports) {\n" + clean +
           "};\n";
  }
  // The loader: resolve() turns a required name into a key relative to the requiring module's
  // directory, so "../common/X" from "public" gives "common/X", then tries the same with "/index".
  // load() puts a module in the cache before running it, so modules that require each other get
  // the exports filled so far instead of recursing without end. The last step loads the terminal's
  // module and puts its class on window.
  out +=
      "var cache = {};\n"
      "function resolve(dir, name) {\n"
      "  var parts = dir ? dir.split('/') : [];\n"
      "  name.split('/').forEach(function (p) { if (p === '..') parts.pop(); else if (p !== '.' && p) parts.push(p); });\n"
      "  var k = parts.join('/');\n"
      "  if (defs[k]) return k;\n"
      "  if (defs[k + '/index']) return k + '/index';\n"
      "  throw new Error('xterm: no module ' + name + ' from ' + dir);\n"
      "}\n"
      "function load(k) {\n"
      "  if (cache[k]) return cache[k].exports;\n"
      "  var m = { exports: {} };\n"
      "  cache[k] = m;\n"
      "  var dir = k.lastIndexOf('/') >= 0 ? k.slice(0, k.lastIndexOf('/')) : '';\n"
      "  defs[k].call(m.exports, function (n) { return load(resolve(dir, n)); }, m, m.exports);\n"
      "  return m.exports;\n"
      "}\n"
      "window.Terminal = load('public/Terminal').Terminal;\n"
      "})();\n";
  return out;
}

}  // namespace

struct Page;
struct HttpConn;

// The state shared by connections, pages and board listeners. It has no locks: the socket handlers
// run only inside ioc.poll(), on the thread that calls poll() or the destructor. Connections and
// pages keep a plain reference to it, so it has to outlive their handlers.
struct WebEnd::Impl {
  Impl(std::vector<BoardView> b, Control c, LogicAnalyzer* a) : boards(std::move(b)), ctl(std::move(c)), analyzer(a) {}

  net::io_context ioc;   // first: destroyed last, after every socket
  tcp::acceptor acceptor{ioc};
  std::vector<BoardView> boards;
  Control ctl;
  LogicAnalyzer* analyzer;
  // Points at WebEnd's on_message rather than copying it, so a function set after construction is
  // used too. The destructor clears it, which silences the lines of the shutdown.
  std::function<void(const std::string&)>* say = nullptr;
  std::string host_addr;   // as bound
  // The port really bound, which differs from the one asked for when that was 0.
  uint16_t port = 0;
  bool loopback = true;
  // Set by the destructor; handlers that run after that look at it and start nothing new.
  bool closing = false;
  // A page's pending handlers own it too. An entry is removed only in poll(), so loops over this
  // list may shut a page without upsetting the iteration.
  std::vector<std::shared_ptr<Page>> pages;
  // Kept by HttpConn's constructor and destructor. A connection that became a WebSocket stops
  // counting here once its HttpConn is gone; kMaxPages bounds those.
  int http_conns = 0;
  static constexpr int kMaxHttpConns = 64;
  int next_page_id = 1;
  Stats st;
  // The listeners clipped onto the boards share this: false once the web
  // end is gone (a board may outlive it).
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // A plain pointer: Page::shut() clears it, so it does not outlast the page's use.
  Page* upload_page = nullptr;   // the one page allowed a snapshot upload now
  // Bytes that may wait for one page, leaving out frames, samples and a snapshot it asked for.
  size_t queue_limit = kMaxQueueBytes;

  // What changed on the boards since the last poll.
  struct BoardState {
    struct LedChange { Ps t; unsigned state; };
    // Filled by the LED listener while the board runs and emptied by send_changes(), so short
    // blinks between two polls still reach the pages, each with its board time.
    std::vector<LedChange> led_changes;
    bool led_changes_lost = false;
    // All ones means nothing sent yet. handle() puts these back after a restore, to force both
    // states out again.
    unsigned sent_leds = ~0u, sent_keys = ~0u;
    std::string serial[2];            // received from the board, not yet sent
    // Starts at a count that the panel does not have, so the first send_frames() looks at the
    // picture.
    uint64_t frames_seen = ~0ull;
    bool driven_seen = false;
    WallClock::time_point last_frame_wall{};
    std::vector<uint8_t> last_rgb;    // the picture the pages have
    // One immutable buffer shared by the queues of all pages that get it. It is kept so that a new
    // page, or one that missed a frame, can have the newest picture without waiting for a change.
    std::shared_ptr<const std::string> last_frame_msg;
    size_t dac_sent = 0;              // samples of dac.samples() handled
    // Only the latest tone of a channel is kept between polls; dirty says that it has not been
    // sent.
    struct ToneState { bool on = false; double hz = 0, duty = 0; bool dirty = false; };
    std::vector<ToneState> tones;
  };
  std::vector<BoardState> bs;
  static constexpr size_t kMaxLedChanges = 256;      // per poll; then only the newest state
  static constexpr size_t kMaxSerialPending = 64u << 10;
  // How many of the analyzer's edges have been dealt with: an index into edges().
  size_t trace_sent = 0;
  WallClock::time_point last_status{};
  bool sent_paused = false;
  // Start of the present measuring window for speed: the wall clock here, board time in
  // speed_board0.
  WallClock::time_point speed_wall0 = WallClock::now();
  Ps speed_board0 = 0;
  double speed = 0;

  void say_line(const std::string& m) {
    if (say && *say) (*say)(m);
  }
  Board& board(size_t i) { return *boards[i].board; }
  // Without a paused function in the controls the board counts as running.
  bool paused() const { return ctl.paused && ctl.paused(); }

  void attach();
  void accept();
  void poll();
  void broadcast(const json& j);
  void broadcast_msg(std::shared_ptr<const std::string> m, bool binary, Kind k, bool sound_only = false);
  json hello() const;
  json status_json();
  void welcome(Page& p);
  void handle(Page& p, const std::string& msg, bool binary);
  void send_frames();
  void send_audio();
  void send_trace();
  void send_changes();
  bool host_ok(const std::string& host) const;
  bool origin_ok(const std::string& origin, const std::string& host) const;
  std::string file_for(const std::string& target, std::string& type);
  // Filled at the first request for either file and kept. xterm_read also remembers a failed
  // search, so files installed later are not seen until the next run.
  std::string xterm_js, xterm_css;
  bool xterm_read = false;
};

// One page's WebSocket.
struct Page : std::enable_shared_from_this<Page> {
  Page(WebEnd::Impl& i, tcp::socket s, std::string who) : impl(i), ws(std::move(s)), who(std::move(who)) {}
  WebEnd::Impl& impl;
  websocket::stream<beast::tcp_stream> ws;
  std::string who;
  beast::flat_buffer in;
  bool discarding = false;   // the rest of a message too big to take
  bool open = false, closed = false;
  struct Out { std::shared_ptr<const std::string> m; bool binary; Kind kind; };
  std::deque<Out> q;
  // The sizes of the messages in q added up, including the one being written.
  size_t queued = 0;
  // Not zero as long as a snapshot is in the queue, which handle() uses to refuse a second one.
  size_t allowance = 0;      // a snapshot it asked for, on top of the limit
  size_t droppable = 0;      // bytes of frames and samples (one of each at most waits)
  int frames_queued = 0, audio_queued = 0;
  bool frame_stale = false;   // a frame was dropped for it: the newest is owed
  bool writing = false;
  bool sound = false;
  // Zero when no upload is announced; otherwise the file's size plus one for the leading kind
  // byte.
  size_t upload_limit = 0;   // a snapshot file it announced
  // Starts full, so a new page may send two seconds' worth of messages at once.
  double tokens = 2.0 * WebEnd::kMessagesPerSecond;
  WallClock::time_point refill = WallClock::now();
  int error_lines = 0;
  WallClock::time_point last_rate_error{};

  // Takes over a request that HttpConn has already read, so the handshake answers it instead of
  // reading one from the socket.
  void start(http::request<http::string_body> req) {
    // These replace the HTTP connection's deadline: they bound the handshake and close a peer that
    // has gone silent.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Going past this limit would fail the whole connection, while got() can skip a message that
    // is too big, tell the page and carry on.
    ws.read_message_max(uint64_t(1) << 40);   // sizes are bounded in read(), piece by piece
    ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->impl.closing) return self->shut("");
      // Must come before welcome(): send() ignores a page that is not open, so its first messages
      // would be lost.
      self->open = true;
      // The kernel's share of what waits for the page is bounded too.
      beast::error_code e2;
      beast::get_lowest_layer(self->ws).socket().set_option(net::socket_base::send_buffer_size(kSocketSendBuffer), e2);
      // Comes before the first read, so the page has the hello and the present state before any
      // answer to a message of its own.
      self->impl.welcome(*self);
      self->read();
    });
  }
  // An announced upload raises the limit for whatever message comes next, until a binary one uses
  // the announcement up.
  size_t limit() const { return upload_limit ? upload_limit : WebEnd::kMaxTextMessage; }
  void read() {
    // Takes at most 64 KiB at a time, so got() can check the size before the whole message is in
    // memory.
    ws.async_read_some(in, 64u << 10, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->impl.closing) return self->shut("");
      self->got();
    });
  }
  void got() {
    // The buffer passes the limit by one piece at most. From here on the rest of the message is
    // read and thrown away, which keeps the stream in step with the message boundaries.
    if (!discarding && in.size() > limit()) {
      discarding = true;
      in.consume(in.size());
    }
    if (discarding) in.consume(in.size());
    if (ws.is_message_done()) {
      if (discarding) {
        discarding = false;
        error("message too big (at most " + std::to_string(limit()) + " bytes)");
      } else {
        // Copied out and the buffer emptied before handling, so the next message starts from an
        // empty one.
        std::string msg = beast::buffers_to_string(in.data());
        in.consume(in.size());
        bool binary = ws.got_binary();
        // The rate is checked after the message has been read whole, so a dropped message leaves
        // the connection usable.
        if (rate_ok()) impl.handle(*this, msg, binary);
      }
      // Handling may have shut the page, for instance by overfilling its queue. Without a new read
      // the last references go and poll() can remove it.
      if (closed) return;
    }
    read();
  }
  // A token bucket: tokens grow by kMessagesPerSecond a second up to twice that, and a message
  // costs one. After half a second of silence an empty bucket allows half a second's worth of
  // messages.
  bool rate_ok() {
    double dt = seconds_since(refill);
    refill = WallClock::now();
    tokens = std::min(2.0 * WebEnd::kMessagesPerSecond, tokens + dt * WebEnd::kMessagesPerSecond);
    if (tokens >= 1) {
      tokens -= 1;
      return true;
    }
    impl.st.bad_messages++;
    if (seconds_since(last_rate_error) > 1) {   // one error a second, not one a message
      last_rate_error = WallClock::now();
      error("too many messages (at most " + std::to_string(WebEnd::kMessagesPerSecond) + " a second): dropped");
    }
    return false;
  }
  void error(const std::string& why) {
    impl.st.bad_messages++;
    // The page is told of each error reported here, but the run's own messages stop after
    // kMaxErrorLines, so that one page cannot flood them.
    if (error_lines < WebEnd::kMaxErrorLines) {
      impl.say_line("web: " + who + ": " + why);
      if (++error_lines == WebEnd::kMaxErrorLines) impl.say_line("web: " + who + ": further bad messages not shown");
    }
    send_json({{"type", "error"}, {"message", why}});
  }
  void send_json(const json& j) {
    // Bytes that are not valid UTF-8, as an exception's text may hold, become replacement
    // characters; the default handler would throw here.
    send(std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace)), false,
         Kind::Text);
  }
  // Queues a message.  Frames and samples are the caller's to skip while
  // the page has not taken the last ones; anything else that would pass
  // the bound closes the page.
  void send(std::shared_ptr<const std::string> m, bool binary, Kind k) {
    // Callers need not check the page's state: a message for a page not yet open or already closed
    // is dropped.
    if (!open || closed) return;
    // Raised before the check below, so a snapshot adds the same amount to both sides of it and
    // cannot close the page by its own size.
    if (k == Kind::Snapshot) allowance += m->size();
    queued += m->size();
    if (k == Kind::Frame) frames_queued++;
    if (k == Kind::Audio) audio_queued++;
    if (k == Kind::Frame || k == Kind::Audio) droppable += m->size();
    q.push_back({std::move(m), binary, k});
    impl.st.queued_peak = std::max(impl.st.queued_peak, queued);
    // Example with a limit of 1000: a frame of 900 and text of 300 wait, 1200 - 900 = 300, so the
    // page stays. Text of 1100 would close it, whatever frames wait.
    if (queued - droppable > impl.queue_limit + allowance) {
      impl.st.pages_closed_slow++;
      return shut("closed: it does not take what the board sends (" + std::to_string(queued) + " bytes waiting)");
    }
    // Beast allows one write at a time on a stream; if one is under way, its handler will get to
    // this message.
    if (!writing) write_next();
  }
  void write_next() {
    if (q.empty() || closed) return;
    writing = true;
    // Text or binary is a setting of the stream, not of the write, so it is set anew for each
    // message.
    ws.binary(q.front().binary);
    // The buffer only points into the string, so the message stays at the front of the queue until
    // the handler pops it.
    ws.async_write(net::buffer(*q.front().m), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing = false;
      // shut() has already set the counters to zero; subtracting from them again would wrap the
      // unsigned ones around.
      if (self->closed) return;
      if (ec) return self->shut("");
      Out& o = self->q.front();
      self->queued -= o.m->size();
      if (o.kind == Kind::Frame) self->frames_queued--;
      if (o.kind == Kind::Audio) self->audio_queued--;
      if (o.kind == Kind::Snapshot) self->allowance -= o.m->size();
      if (o.kind == Kind::Frame || o.kind == Kind::Audio) self->droppable -= o.m->size();
      self->q.pop_front();
      self->write_next();
    });
  }
  // Ends the page at once (no closing handshake to wait for).
  void shut(const std::string& why) {
    if (closed) return;
    // Set before anything else, so that a second call, from the handlers that the closing below
    // sets off, returns at once.
    closed = true;
    if (!why.empty()) impl.say_line("web: " + who + ": " + why);
    else if (open) impl.say_line("web: " + who + " left");
    // A write on its way still reads its message: that one stays.
    if (writing && !q.empty()) {
      Out f = q.front();
      q.clear();
      q.push_back(f);
    } else {
      q.clear();
    }
    // Zeroed although a message may remain in q: the write's handler returns early for a closed
    // page and does not touch the counters.
    queued = droppable = allowance = 0;
    frames_queued = audio_queued = 0;
    if (impl.upload_page == this) impl.upload_page = nullptr;
    // Errors are ignored, as the peer may be gone already. Closing makes the pending read and
    // write finish with an error, and their handlers then let go of the page.
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }
};

// One HTTP connection: one request (a file, or the upgrade to /ws).
struct HttpConn : std::enable_shared_from_this<HttpConn> {
  // Counting here and in the destructor gives the place back on each way out, errors and timeouts
  // included.
  HttpConn(WebEnd::Impl& i, tcp::socket s) : impl(i), stream(std::move(s)) { impl.http_conns++; }
  ~HttpConn() { impl.http_conns--; }
  WebEnd::Impl& impl;
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  http::response<http::string_body> res;

  void start() {
    parser.header_limit(8 << 10);
    // A request with a body fails to parse, and the connection is dropped without an answer.
    parser.body_limit(0);
    // The deadline is not renewed, so the ten seconds cover both reading the request and sending
    // the answer.
    stream.expires_after(std::chrono::seconds(10));
    http::async_read(stream, buf, parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->impl.closing) return;
      self->got();
    });
  }
  // The answer is built in the member res, not in a local, because async_write() reads it until
  // the handler runs.
  void reply(http::status s, const std::string& type, std::string body) {
    const auto& req = parser.get();
    res = {};
    res.version(req.version());
    res.result(s);
    res.set(http::field::server, "vboard");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // The page may load scripts and styles only from this server, images also from data and blob
    // URLs, and may not be framed by another page.
    res.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; connect-src 'self' ws: ; frame-ancestors 'none'");
    res.keep_alive(false);
    if (req.method() != http::verb::head) res.body() = std::move(body);
    res.prepare_payload();
    http::async_write(stream, res, [self = shared_from_this()](beast::error_code, size_t) {
      // Ends the sending side, so the client sees that the answer is complete; the socket closes
      // as self goes away.
      beast::error_code ec;
      self->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    });
  }
  // Decides on the one request: the Host check comes first and covers files and sockets alike,
  // then an upgrade becomes a Page, and the rest is answered as a file.
  void got() {
    const auto& req = parser.get();
    std::string host(req[http::field::host]);
    if (!impl.host_ok(host)) return reply(http::status::misdirected_request, "text/plain", "unknown host\n");
    if (websocket::is_upgrade(req)) {
      if (req.target() != "/ws") return reply(http::status::not_found, "text/plain", "no such socket\n");
      std::string origin(req[http::field::origin]);
      if (!impl.origin_ok(origin, host)) {
        impl.st.origins_refused++;
        impl.say_line("web: refused a page of another origin (" + origin + ")");
        return reply(http::status::forbidden, "text/plain", "origin not allowed\n");
      }
      // Closed pages still waiting for their last handler do not take a place; pages in the middle
      // of the handshake do.
      int open = 0;
      for (auto& p : impl.pages) open += !p->closed;
      if (open >= WebEnd::kMaxPages) {
        impl.st.pages_refused++;
        impl.say_line("web: refused a page: " + std::to_string(WebEnd::kMaxPages) + " pages are open");
        return reply(http::status::service_unavailable, "text/plain", "too many pages\n");
      }
      beast::error_code ec;
      // Asked before the socket is released below, after which the stream has none. If it fails,
      // the name is just the page's number.
      auto ep = stream.socket().remote_endpoint(ec);
      std::string who = "page " + std::to_string(impl.next_page_id++) +
                        (ec ? "" : " (" + ep.address().to_string() + ":" + std::to_string(ep.port()) + ")");
      stream.expires_never();
      // From here the socket belongs to the page, and this connection ends when the handler
      // returns.
      auto p = std::make_shared<Page>(impl, stream.release_socket(), who);
      impl.pages.push_back(p);
      // Moves the request out of the parser, so req must not be used after this.
      p->start(parser.release());
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(http::status::method_not_allowed, "text/plain", "GET only\n");
    // file_for() leaves this empty when there is nothing to serve; an empty body alone would not
    // tell.
    std::string type;
    std::string body = impl.file_for(std::string(req.target()), type);
    if (type.empty()) return reply(http::status::not_found, "text/plain", "not found\n");
    reply(http::status::ok, type, std::move(body));
  }
};

// With port 8080, "localhost:8080" splits into "localhost" and ":8080". A Host without the port,
// or with nothing before it, is refused.
bool WebEnd::Impl::host_ok(const std::string& host) const {
  std::string p = ":" + std::to_string(port);
  if (host.size() <= p.size() || host.compare(host.size() - p.size(), p.size(), p) != 0) return false;
  std::string name = host.substr(0, host.size() - p.size());
  if (loopback) return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == host_addr;
  return true;   // served on another address, as asked: any name that reaches it
}

// A browser names the page that opens a socket; it must be one of ours.
// Clients that are not browsers send none.
bool WebEnd::Impl::origin_ok(const std::string& origin, const std::string& host) const {
  return origin.empty() || origin == "http://" + host;
}

// The paths are a fixed list compared whole, so a request's target is never turned into a file
// name.
std::string WebEnd::Impl::file_for(const std::string& target, std::string& type) {
  // Without a '?' find() gives npos, and substr() then takes the whole target.
  std::string path = target.substr(0, target.find('?'));
  if (path == "/" || path == "/index.html") return type = "text/html; charset=utf-8", kWebIndexHtml;
  if (path == "/page.js") return type = "text/javascript; charset=utf-8", kWebPageJs;
  if (path == "/page.css") return type = "text/css; charset=utf-8", kWebPageCss;
  if (path == "/xterm/xterm.js" || path == "/xterm/xterm.css") {
    // The search and the joining run on the board's thread, so the first request holds the board
    // up and later ones use the stored text.
    if (!xterm_read) {   // Debian's libjs-xterm
      xterm_js = xterm_bundle();
      xterm_css = read_whole(XTERM_DIR "/xterm.css");
      if (xterm_css.empty()) xterm_css = read_whole(XTERM_MODULES "/xterm.css");
      xterm_read = true;
    }
    bool js = path == "/xterm/xterm.js";
    const std::string& s = js ? xterm_js : xterm_css;
    if (s.empty()) return "";   // not installed: the page falls back to a plain console
    type = js ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
    return s;
  }
  return "";
}

// Describes what does not change during the run, so it is sent once, as the first message to a
// page.
json WebEnd::Impl::hello() const {
  json b = json::array();
  for (const auto& v : boards) {
    json leds = json::array();
    // LEDs are labelled from 1 but keys from 0; the messages themselves use the key's number and
    // the LEDs' state word.
    for (int i = 0; i < v.board->leds.count(); i++) leds.push_back("LED" + std::to_string(i + 1));
    json keys = json::array();
    for (int k = 0; k < v.board->keys.count(); k++) keys.push_back("Key " + std::to_string(k));
    b.push_back({{"name", v.name},
                 {"variant", v.board->wiring.name},
                 {"about", v.board->wiring.about},
                 {"leds", leds},
                 {"keys", keys},
                 {"lcd", {{"width", LcdPanel::kWidth}, {"height", LcdPanel::kHeight}}},
                 {"uarts", {"UART0", "UART1"}},
                 {"buzzer_channels", v.board->buzzer.channels()}});
  }
  json probes = json::array();
  if (analyzer)
    for (const auto& s : analyzer->signals()) probes.push_back(s);
  return {{"type", "hello"},
          {"boards", b},
          {"probes", probes},
          {"limits",
           {{"text_message", kMaxTextMessage},
            {"upload", kMaxUpload},
            {"serial", kMaxSerialBytes},
            {"messages_per_second", kMessagesPerSecond}}},
          {"controls",
           {{"pause", (bool)ctl.set_paused},
            {"reset", (bool)ctl.reset},
            {"snapshot", (bool)ctl.save_snapshot},
            {"restore", (bool)ctl.restore_snapshot}}}};
}

json WebEnd::Impl::status_json() {
  // The first board's time stands for the run here, as it does in the other messages that name no
  // board.
  Ps t = board(0).now();
  return {{"type", "status"}, {"t", t}, {"paused", paused()}, {"speed", speed}};
}

// Brings a new page up to what the others have: LEDs, keys, console text, picture, signal levels
// and status. The broadcasts that follow carry only changes.
void WebEnd::Impl::welcome(Page& p) {
  say_line("web: " + p.who + " opened");
  p.send_json(hello());
  for (size_t i = 0; i < boards.size(); i++) {
    Board& b = board(i);
    p.send_json({{"type", "leds"}, {"board", i}, {"state", b.leds.state()}, {"t", b.now()}});
    p.send_json({{"type", "keys"}, {"board", i}, {"state", b.keys.state()}});
    for (int u = 0; u < 2; u++) {   // the console's recent text
      // (what the board sent since the last poll goes to every page next)
      const std::string& r = (*boards[i].uart[u]).received();
      // Leaves out the bytes that the next send_changes() will broadcast, or this page would show
      // them twice. With 20000 received and 100 pending, end is 19900 and from is 3516. The min
      // keeps the subtraction from wrapping if more is pending than received() holds.
      size_t end = r.size() - std::min(r.size(), bs[i].serial[u].size());
      size_t from = end > 16384 ? end - 16384 : 0;
      std::string tail = r.substr(from, end - from);
      if (!tail.empty())
        p.send_json({{"type", "serial"}, {"board", i}, {"uart", u}, {"data", bytes_to_utf8(tail)}, {"t", b.now()}});
    }
    // Counts as a queued frame, so newer pictures wait until the page has taken this one.
    if (bs[i].last_frame_msg) {
      p.send(bs[i].last_frame_msg, true, Kind::Frame);
    }
  }
  if (analyzer) {   // each signal's level now: the trace starts from it
    analyzer->flush();
    Ps now = board(0).now();
    json edges = json::array();
    // The same triple that send_trace() uses (time, signal number, value), with the present time
    // for each signal.
    for (size_t k = 0; k < analyzer->signals().size(); k++) edges.push_back({now, k, analyzer->value_at((int)k, now)});
    p.send_json({{"type", "trace"}, {"edges", edges}, {"skipped", 0}, {"t", now}});
  }
  p.send_json(status_json());
}

void WebEnd::Impl::broadcast(const json& j) {
  // Turned into text once; the pages' queues share the result.
  auto m = std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace));
  broadcast_msg(m, false, Kind::Text);
}

void WebEnd::Impl::broadcast_msg(std::shared_ptr<const std::string> m, bool binary, Kind k, bool sound_only) {
  for (auto& p : pages) {
    if (!p->open || p->closed || (sound_only && !p->sound)) continue;
    // When two boards change in one poll, the second board's frame finds the first still queued
    // and is skipped. The stale mark makes send_frames() send it later.
    if (k == Kind::Frame && p->frames_queued > 0) {   // it has not taken the last one yet
      st.frames_dropped++;
      p->frame_stale = true;   // the newest goes once it has
      continue;
    }
    // Up to two audio messages may wait, counting the one being written, which bridges the gap
    // between polls. Further ones are left out for this page and not made up for.
    if (k == Kind::Audio && p->audio_queued > 1) continue;
    if (k == Kind::Frame) st.frames_sent++;
    p->send(m, binary, k);
  }
}

void WebEnd::Impl::handle(Page& p, const std::string& msg, bool binary) {
  // The only binary message taken is a snapshot announced by "upload"; the rest of the protocol is
  // JSON text.
  if (binary) {
    if (msg.empty() || (uint8_t)msg[0] != kSnapshotMsg || !p.upload_limit)
      return p.error("unexpected binary message (announce a snapshot upload first)");
    // The announcement is used up before the restore is tried, so after a failure the page must
    // announce again, and other pages may upload.
    p.upload_limit = 0;
    if (upload_page == &p) upload_page = nullptr;
    if (!ctl.restore_snapshot) return p.error("restoring a snapshot is not available here");
    try {
      // Leaves off the kind byte. A throw is reported to the page, which stays open.
      ctl.restore_snapshot(std::vector<uint8_t>(msg.begin() + 1, msg.end()));
    } catch (const std::exception& e) {
      return p.error(std::string("snapshot not restored: ") + e.what());
    }
    say_line("web: " + p.who + " restored a snapshot (t=" + std::to_string(board(0).now()) + " ps)");
    broadcast({{"type", "restored"}, {"t", board(0).now()}});
    // Makes the next send_changes() send LEDs and keys again even if they look the same, and
    // send_frames() look at the panel again, which still skips an unchanged picture.
    for (auto& b : bs) b.sent_leds = b.sent_keys = ~0u, b.frames_seen = ~0ull;
    return;
  }
  // Parses without exceptions: bad text gives a discarded value, tested on the next line.
  json j = json::parse(msg, nullptr, false);
  if (j.is_discarded()) return p.error("malformed JSON");
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
    return p.error("a message is an object with a string \"type\"");
  const std::string type = j["type"];
  // A message without "board" means the first one; false is for a value that is not an integer or
  // is out of range.
  auto board_of = [&](int& out) {
    auto it = j.find("board");
    out = 0;
    if (it == j.end()) return true;
    if (!it->is_number_integer() || *it < 0 || *it >= (int)boards.size()) return false;
    out = *it;
    return true;
  };
  int bi = 0;
  if (type == "key") {
    if (!board_of(bi)) return p.error("key: no such board");
    Board& b = board(bi);
    auto k = j.find("key");
    auto d = j.find("down");
    if (k == j.end() || !k->is_number_integer() || *k < 0 || *k >= b.keys.count())
      return p.error("key: \"key\" is a key number from 0 to " + std::to_string(b.keys.count() - 1));
    if (d == j.end() || !d->is_boolean()) return p.error("key: \"down\" is true or false");
    int key = *k;
    // Pages share the keys, so a repeated "down", or a second page pressing a held key, must not
    // press it again. send_changes() reports the new state to the pages.
    if (*d && !b.keys.pressed(key)) b.keys.press(key);
    if (!*d && b.keys.pressed(key)) b.keys.release(key);
  } else if (type == "serial") {
    if (!board_of(bi)) return p.error("serial: no such board");
    auto u = j.find("uart");
    int uart = 0;
    if (u != j.end()) {
      if (!u->is_number_integer() || (*u != 0 && *u != 1)) return p.error("serial: \"uart\" is 0 or 1");
      uart = *u;
    }
    auto d = j.find("data");
    std::string bytes;
    if (d == j.end() || !d->is_string() || !utf8_to_bytes(*d, bytes))
      return p.error("serial: \"data\" is a string of bytes (characters U+0000 to U+00FF)");
    // Counts the decoded bytes, not the longer UTF-8 text in which they came.
    if (bytes.size() > kMaxSerialBytes)
      return p.error("serial: at most " + std::to_string(kMaxSerialBytes) + " bytes a message");
    UartHost& h = (*boards[bi].uart[uart]);
    // The message is taken whole or not at all, so a line typed or pasted is not cut in the
    // middle.
    if (h.queued() + bytes.size() > kMaxTypedQueue)
      return p.error("serial: the board has not taken what was typed before; dropped");
    h.send(bytes, true);
  } else if (type == "pause" || type == "continue") {
    if (!ctl.set_paused) return p.error(type + " is not available here (a debugger runs the board)");
    ctl.set_paused(type == "pause");
    // Sent at once so the pages' buttons follow without waiting for the next status in poll().
    broadcast(status_json());
  } else if (type == "reset") {
    if (!ctl.reset) return p.error("reset is not available here");
    ctl.reset();
    say_line("web: " + p.who + " reset the board");
  } else if (type == "snapshot") {
    if (!ctl.save_snapshot) return p.error("snapshots are not available here");
    // So at most one snapshot waits for a page, which bounds what the allowance can add to its
    // queue.
    if (p.allowance) return p.error("no snapshot: the last one is still on its way to this page");
    std::vector<uint8_t> f;
    try {
      f = ctl.save_snapshot();
    } catch (const std::exception& e) {
      return p.error(std::string("no snapshot: ") + e.what());
    }
    auto m = std::make_shared<std::string>();
    m->reserve(f.size() + 1);
    *m += (char)kSnapshotMsg;
    m->append(f.begin(), f.end());
    // Queued ahead of the binary message, so the page knows the size and time before the bytes
    // arrive.
    p.send_json({{"type", "snapshot_saved"}, {"bytes", f.size()}, {"t", board(0).now()}});
    p.send(m, true, Kind::Snapshot);
  } else if (type == "upload") {
    auto n = j.find("bytes");
    if (n == j.end() || !n->is_number_unsigned() || *n == 0 || *n > kMaxUpload)
      return p.error("upload: \"bytes\" is the snapshot file's size, at most " + std::to_string(kMaxUpload));
    // One large message buffer at a time for the whole server. The same page may announce again,
    // which replaces its earlier size.
    if (upload_page && upload_page != &p) return p.error("upload: another page is uploading a snapshot");
    // One more for the kind byte: a file of 1000 bytes comes as a message of 1001.
    p.upload_limit = (size_t)*n + 1;
    upload_page = &p;
  } else if (type == "sound") {
    auto on = j.find("on");
    if (on == j.end() || !on->is_boolean()) return p.error("sound: \"on\" is true or false");
    p.sound = *on;
  } else if (type == "stats") {
    // A copy: the page count and queue size are worked out now, not kept up in st. queued_bytes is
    // the fullest single queue, not a sum.
    Stats s = st;
    s.pages = 0;
    s.queued_bytes = 0;
    for (auto& q : pages)
      if (!q->closed && q->open) s.pages++, s.queued_bytes = std::max(s.queued_bytes, q->queued);
    size_t serial = 0, leds = 0;
    for (auto& b : bs) {
      serial = std::max({serial, b.serial[0].size(), b.serial[1].size()});
      leds = std::max(leds, b.led_changes.size());
    }
    p.send_json({{"type", "stats"},
                 {"pages", s.pages},
                 {"queued_bytes", s.queued_bytes},
                 {"queued_peak", s.queued_peak},
                 {"queue_limit", queue_limit},
                 {"serial_pending", serial},
                 {"serial_pending_limit", kMaxSerialPending},
                 {"led_changes_pending", leds},
                 {"frames_sent", s.frames_sent},
                 {"frames_dropped", s.frames_dropped},
                 {"bad_messages", s.bad_messages},
                 {"pages_closed_slow", s.pages_closed_slow},
                 {"pages_refused", s.pages_refused},
                 {"origins_refused", s.origins_refused},
                 {"http_connections", http_conns},
                 {"t", board(0).now()}});
  } else {
    p.error("unknown message type \"" + type + "\"");
  }
}

// Hooks the listeners in front of the boards' own ones; they only store what happened, and poll()
// sends it. Called once, and bs must have its final size before a listener can index it.
void WebEnd::Impl::attach() {
  bs.resize(boards.size());
  for (size_t i = 0; i < boards.size(); i++) {
    Board& b = board(i);
    BoardState& s = bs[i];
    auto prev = b.leds.on_change;   // the terminal's and the run log's listeners stay
    // The lambda holds its own reference to the flag, and tests it before using this, because the
    // board may call it after the web end is gone.
    b.leds.on_change = [this, i, &b, prev, alive = alive](unsigned st) {
      if (prev) prev(st);
      if (!*alive) return;
      auto& v = bs[i].led_changes;
      // When the list is full its last entry is overwritten, so the final state is always right
      // and only changes in between are lost.
      if (v.size() < kMaxLedChanges) v.push_back({b.now(), st});
      else bs[i].led_changes_lost = true, v.back() = {b.now(), st};
    };
    for (int u = 0; u < 2; u++) {
      UartHost& h = (*boards[i].uart[u]);
      auto prev_byte = h.on_byte;
      // As for the LEDs, the earlier listener gets the byte first, and gets it even after the web
      // end is gone.
      h.on_byte = [this, i, u, prev_byte, alive = alive](uint8_t c) {
        if (prev_byte) prev_byte(c);
        if (!*alive) return;
        std::string& pend = bs[i].serial[u];
        if (pend.size() < kMaxSerialPending) pend += (char)c;   // past it: dropped for the pages
      };
    }
    s.tones.resize(b.buzzer.channels());
    auto prev_tone = b.buzzer.on_tone;
    b.buzzer.on_tone = [this, i, prev_tone, alive = alive](int ch, bool on, double hz, double duty) {
      if (prev_tone) prev_tone(ch, on, hz, duty);
      if (!*alive) return;
      auto& t = bs[i].tones;
      // Channels without an entry in tones, which attach() sized from the buzzer, are ignored.
      if (ch < 0 || ch >= (int)t.size()) return;
      t[ch] = {on, hz, duty, true};
    };
    // Samples made before the web end existed are not sent, and the same goes for the analyzer's
    // edges below.
    s.dac_sent = b.dac.samples().size();
  }
  if (analyzer) trace_sent = analyzer->edges().size();
  speed_board0 = board(0).now();
}

void WebEnd::Impl::accept() {
  // Each completion starts the next accept, also after an error, until the destructor sets
  // closing.
  acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (closing) return;
    if (!ec) {
      // Closed without an answer: even a short reply would need a connection of its own.
      if (http_conns >= kMaxHttpConns) {
        beast::error_code e2;
        s.close(e2);
      } else {
        std::make_shared<HttpConn>(*this, std::move(s))->start();
      }
    }
    accept();
  });
}

void WebEnd::Impl::send_changes() {
  for (size_t i = 0; i < boards.size(); i++) {
    Board& b = board(i);
    BoardState& s = bs[i];
    // Sent in order with the board time of each change, not the time of the poll.
    for (auto& c : s.led_changes) {
      broadcast({{"type", "leds"}, {"board", i}, {"state", c.state}, {"t", c.t}});
      s.sent_leds = c.state;
    }
    s.led_changes.clear();
    // Catches a state that changed without the listener being called, or a forced resend after a
    // restore.
    if (b.leds.state() != s.sent_leds) {   // a reset or a restored snapshot
      s.sent_leds = b.leds.state();
      broadcast({{"type", "leds"}, {"board", i}, {"state", s.sent_leds}, {"t", b.now()}});
    }
    if (b.keys.state() != s.sent_keys) {
      s.sent_keys = b.keys.state();
      broadcast({{"type", "keys"}, {"board", i}, {"state", s.sent_keys}});
    }
    for (int u = 0; u < 2; u++) {
      if (s.serial[u].empty()) continue;
      // Bytes go as characters U+0000 to U+00FF, since JSON strings cannot hold arbitrary bytes.
      // The time is that of the poll, not of each byte.
      broadcast({{"type", "serial"}, {"board", i}, {"uart", u}, {"data", bytes_to_utf8(s.serial[u])}, {"t", b.now()}});
      s.serial[u].clear();
    }
    for (size_t ch = 0; ch < s.tones.size(); ch++) {
      auto& t = s.tones[ch];
      if (!t.dirty) continue;
      // Several changes of a channel between two polls become one message with the latest values.
      t.dirty = false;
      broadcast({{"type", "tone"}, {"board", i}, {"channel", ch}, {"on", t.on}, {"hz", t.hz}, {"duty", t.duty},
                 {"t", b.now()}});
    }
  }
}

// The panel's newest picture, when it changed and the last one went out
// long enough ago.
void WebEnd::Impl::send_frames() {
  for (size_t i = 0; i < boards.size(); i++) {
    Board& b = board(i);
    BoardState& s = bs[i];
    // The driven flag is compared too, since the picture may change when the panel stops being
    // driven, without a new frame.
    if (b.panel.frames() == s.frames_seen && b.panel.driven() == s.driven_seen) continue;
    // A look put off here is not lost: frames_seen stays as it was, so a later poll comes back to
    // it.
    if (seconds_since(s.last_frame_wall) * 1000 < kFrameIntervalMs) continue;
    // At most one look a frame interval: a panel scans at some 70 frames
    // a second of board time, far more on a board that runs ahead.
    s.frames_seen = b.panel.frames();
    s.driven_seen = b.panel.driven();
    s.last_frame_wall = WallClock::now();
    RgbImage pic = b.panel.picture();
    if (pic.rgb == s.last_rgb) continue;   // only changed pictures
    s.last_rgb = pic.rgb;
    auto m = std::make_shared<std::string>();
    // The header is 22 bytes: kind 1, board 1, width 2, height 2, time 8 and frame count 8, then
    // the RGB bytes.
    m->reserve(22 + pic.rgb.size());
    *m += (char)kFrameMsg;
    *m += (char)i;
    put_le(*m, pic.width, 2);
    put_le(*m, pic.height, 2);
    put_le(*m, b.now(), 8);
    put_le(*m, b.panel.frames(), 8);
    m->append(pic.rgb.begin(), pic.rgb.end());
    s.last_frame_msg = m;
    broadcast_msg(m, true, Kind::Frame);
  }
  for (auto& p : pages) {
    // Waits until the page's queue holds no frame at all, then sends the newest picture of each
    // board, since the mark does not say whose frame was skipped.
    if (!p->frame_stale || p->frames_queued || !p->open || p->closed) continue;
    p->frame_stale = false;
    for (auto& s : bs)
      if (s.last_frame_msg) st.frames_sent++, p->send(s.last_frame_msg, true, Kind::Frame);
  }
}

// The DAC's samples since the last poll, to the pages that asked for sound.
void WebEnd::Impl::send_audio() {
  bool any = false;
  for (auto& p : pages) any |= p->open && !p->closed && p->sound;
  for (size_t i = 0; i < boards.size(); i++) {
    Board& b = board(i);
    const auto& smp = b.dac.samples();
    size_t from = bs[i].dac_sent;
    // Moves on even when no page listens, so a page that turns sound on hears the present and not
    // a backlog.
    bs[i].dac_sent = smp.size();
    // A sample list that became shorter gives nothing to send here, and dac_sent has already taken
    // its new length.
    if (!any || smp.size() <= from || b.dac.runs().empty()) continue;
    uint32_t rate = (uint32_t)(b.dac.runs().back().fs_hz + 0.5);
    // Two samples per period: at 44100 Hz this is 88200 samples, or 176400 bytes.
    size_t max = (size_t)rate * 2;   // at most a second a message
    if (smp.size() - from > max) from = smp.size() - max;
    // Keeps the start on an even index so that a pair is not split, which would swap the two
    // channels: 3 becomes 2.
    from &= ~(size_t)1;
    auto m = std::make_shared<std::string>();
    *m += (char)kDacMsg;
    *m += (char)i;
    put_le(*m, rate, 4);
    put_le(*m, b.now(), 8);
    // The samples go out as they lie in memory, two bytes each.
    m->append((const char*)&smp[from], (smp.size() - from) * sizeof(int16_t));
    broadcast_msg(m, true, Kind::Audio, true);
  }
}

void WebEnd::Impl::send_trace() {
  if (!analyzer) return;
  // Lets the analyzer bring its edge list up to date before its size is read.
  analyzer->flush();
  const auto& e = analyzer->edges();
  if (e.size() <= trace_sent) return;
  size_t from = trace_sent, skipped = 0;
  // Keeps the newest edges. If 100 were sent, 5100 exist and the limit were 2000, skipped would be
  // 3000 and from 3100. skipped must be worked out before from changes.
  if (e.size() - from > kMaxTraceEdges) skipped = e.size() - kMaxTraceEdges - from, from = e.size() - kMaxTraceEdges;
  json edges = json::array();
  for (size_t k = from; k < e.size(); k++) edges.push_back({e[k].t, e[k].signal, e[k].value});
  trace_sent = e.size();
  broadcast({{"type", "trace"}, {"edges", edges}, {"skipped", skipped}, {"t", board(0).now()}});
}

void WebEnd::Impl::poll() {
  // Runs the handlers that are ready and returns without waiting, so the board is not held up by a
  // quiet network.
  ioc.poll();
  // An io_context that runs out of work stops, and later polls would do nothing until it is
  // restarted.
  if (ioc.stopped()) ioc.restart();
  pages.erase(std::remove_if(pages.begin(), pages.end(), [](const std::shared_ptr<Page>& p) {
                // kept until its last handler has run (it holds the page too)
                return p->closed && p.use_count() == 1;
              }),
              pages.end());
  send_changes();
  send_frames();
  send_audio();
  send_trace();
  double since = seconds_since(last_status);
  // Four times a second, or at once when the board was paused or continued, by a page or by other
  // means.
  if (since >= 0.25 || paused() != sent_paused) {
    double w = seconds_since(speed_wall0);
    // A window of at least half a second smooths the figure: 0.3 s of board time in 0.6 s of wall
    // time gives 0.5. Until then the last value stands.
    if (w >= 0.5) {
      speed = (double)(board(0).now() - speed_board0) / kPsPerSec / w;
      speed_wall0 = WallClock::now();
      speed_board0 = board(0).now();
    }
    sent_paused = paused();
    last_status = WallClock::now();
    broadcast(status_json());
  }
  ioc.poll();   // start what was just queued
  if (ioc.stopped()) ioc.restart();
}

WebEnd::WebEnd(std::vector<BoardView> boards, Control control, const std::string& addr, uint16_t port,
               LogicAnalyzer* analyzer)
    : impl_(std::make_unique<Impl>(std::move(boards), std::move(control), analyzer)) {
  Impl& m = *impl_;
  m.say = &on_message;
  beast::error_code ec;
  // An empty address means this machine only; names such as "localhost" are not looked up and
  // throw.
  auto a = net::ip::make_address(addr.empty() ? "127.0.0.1" : addr, ec);
  if (ec) throw std::runtime_error("--web: \"" + addr + "\" is not an IP address");
  tcp::endpoint ep(a, port);
  // Each step runs only if the ones before it worked, so ec keeps the first error for the message
  // below.
  m.acceptor.open(ep.protocol(), ec);
  // Allows a new run to bind the port while connections of the last one are still timing out.
  if (!ec) m.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(16, ec);
  if (ec)
    throw std::runtime_error("--web: cannot listen on " + a.to_string() + ":" + std::to_string(port) + ": " +
                             ec.message());
  // Read back from the socket, since port 0 lets the system choose. host_ok() and url() need the
  // real number.
  m.port = m.acceptor.local_endpoint().port();
  m.loopback = a.is_loopback();
  m.host_addr = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  // Only after the last throw above: a constructor that failed later would leave listeners on the
  // boards that point to a destroyed Impl.
  m.attach();
  m.accept();
}

WebEnd::~WebEnd() {
  Impl& m = *impl_;
  // The order matters: closing keeps handlers from starting anew, and say and alive cut the ties
  // to the outside before sockets are closed and handlers run.
  m.closing = true;
  m.say = nullptr;
  *m.alive = false;   // the listeners left on the boards do nothing from now on
  beast::error_code ec;
  m.acceptor.close(ec);
  for (auto& p : m.pages) p->shut("");
  // The context may have stopped for want of work, and poll() would then not run the handlers of
  // the operations just aborted.
  m.ioc.restart();
  m.ioc.poll();   // the aborted operations' handlers, while everything still exists
}

std::string WebEnd::url() const {
  const Impl& m = *impl_;
  // An address meaning all interfaces is good for listening but not for opening in a browser, so
  // the loopback address is given instead.
  std::string host = m.host_addr == "0.0.0.0" || m.host_addr == "[::]" ? "127.0.0.1" : m.host_addr;
  return "http://" + host + ":" + std::to_string(m.port) + "/";
}

uint16_t WebEnd::port() const { return impl_->port; }

// Takes effect at the next message queued for a page; pages already over the new limit are not
// closed before that.
void WebEnd::set_queue_limit(size_t bytes) { impl_->queue_limit = bytes; }

void WebEnd::poll() { impl_->poll(); }

WebEnd::Stats WebEnd::stats() const {
  Stats s = impl_->st;
  s.pages = 0;
  // queued_bytes is the fullest single queue among the open pages, as in the "stats" message.
  for (auto& p : impl_->pages)
    if (!p->closed && p->open) s.pages++, s.queued_bytes = std::max(s.queued_bytes, p->queued);
  return s;
}

}  // namespace vb
