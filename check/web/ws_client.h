// A WebSocket client of vboard's web end for the tests (Boost.Beast), in
// the way a page talks to it: JSON text messages, binary LCD frames.
// Every read has a wall-clock deadline: a test that waits for what never
// comes fails instead of hanging.  pump (optional) runs between the
// client's steps: the in-process tests run the board and the web end
// there, on the same thread.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vb {

class WsClient {
 public:
  using json = nlohmann::json;
  struct Message {
    bool ok = false;      // false: nothing came before the deadline, or the socket closed
    bool binary = false;
    std::string data;
    json j;               // text messages, parsed
  };

  // Connects to 127.0.0.1:port and opens /ws; origin "" sends none.
  // handshake_ok() is false when the server refused (e.g. a wrong Origin).
  // receive_buffer: the socket's receive buffer (0: the system's), set
  // before connecting so that the window it offers is that small.
  WsClient(uint16_t port, const std::string& origin = "", std::function<void()> pump = {}, int receive_buffer = 0)
      : ws_(ioc_), pump_(std::move(pump)) {
    namespace websocket = boost::beast::websocket;
    boost::beast::error_code ec;
    ws_.next_layer().open(boost::asio::ip::tcp::v4(), ec);
    if (receive_buffer) ws_.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer), ec);
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(boost::beast::http::field::origin, origin);
    }));
    bool done = false;
    ws_.async_handshake(res_, "127.0.0.1:" + std::to_string(port), "/ws", [&](boost::beast::error_code e) {
      done = true;
      ec = e;
    });
    if (!run_until(done, 10000) || ec) return;
    open_ = true;
  }
  bool handshake_ok() const { return open_; }
  int refused_status() const { return res_.result_int(); }

  bool send(const json& j) { return send_raw(j.dump(), false); }
  bool send_raw(const std::string& s, bool binary) {
    if (!open_) return false;
    boost::beast::error_code ec;
    bool done = false;
    ws_.binary(binary);
    ws_.async_write(boost::asio::buffer(s), [&](boost::beast::error_code e, size_t) {
      done = true;
      ec = e;
    });
    if (!run_until(done, 10000) || ec) open_ = false;
    return open_;
  }

  // The next message, waiting up to ms of wall time.
  Message read(int ms = 10000) {
    Message m;
    if (!open_) return m;
    buf_.clear();
    boost::beast::error_code ec;
    bool done = false;
    ws_.async_read(buf_, [&](boost::beast::error_code e, size_t) {
      done = true;
      ec = e;
    });
    if (!run_until(done, ms)) {
      // Abandoned: the socket is of no further use.
      boost::beast::error_code e2;
      ws_.next_layer().close(e2);
      ioc_.restart();
      ioc_.poll();
      open_ = false;
      return m;
    }
    if (ec) {
      open_ = false;
      return m;
    }
    m.ok = true;
    m.binary = ws_.got_binary();
    m.data = boost::beast::buffers_to_string(buf_.data());
    if (!m.binary) m.j = json::parse(m.data, nullptr, false);
    return m;
  }
  // Reads until a text message of this type for which pred holds (or a
  // binary one when type is ""); up to ms of wall time in all.
  Message until(const std::string& type, const std::function<bool(const Message&)>& pred = {}, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      Message m = read(left);
      if (!m.ok) return m;
      bool kind = type.empty() ? m.binary : (!m.binary && m.j.is_object() && m.j.value("type", "") == type);
      if (kind && (!pred || pred(m))) return m;
    }
  }
  bool open() const { return open_; }
  boost::asio::ip::tcp::socket& socket() { return ws_.next_layer(); }

 private:
  bool run_until(bool& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done && std::chrono::steady_clock::now() < end) {
      ioc_.restart();
      if (pump_) {
        ioc_.poll();
        if (!done) pump_();
      } else {
        ioc_.run_for(std::chrono::milliseconds(20));
      }
    }
    return done;
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::websocket::response_type res_;
  boost::beast::flat_buffer buf_;
  std::function<void()> pump_;
  bool open_ = false;
};

}  // namespace vb
