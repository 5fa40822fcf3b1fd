#pragma once
// A stream layer under a WebSocket that lets at most a few Pings a second through to it. Beast answers
// every Ping it reads, so a peer sending thousands a second would keep the core busy writing Pongs; the
// Pings over the limit are dropped here, unanswered. Frames are told apart on the raw bytes as they
// arrive; everything else passes unchanged, and what is malformed is left for the WebSocket to refuse.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace crest::net {

inline constexpr unsigned kPingsPerSecond = 4;

// Follows the frames of one incoming byte stream and drops the Pings over the limit.
class PingFilter {
 public:
  // The stream starts with an HTTP head that passes as it is (the upgrade reply a client reads).
  void expect_http_head() { state_ = State::Head; }

  // Appends to `out` what of these bytes goes on.
  void feed(const char* in, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n;) {
      if (state_ == State::Head) {
        const char c = in[i++];
        out.push_back(c);
        head_match_ = c == "\r\n\r\n"[head_match_] ? head_match_ + 1 : (c == '\r' ? 1 : 0);
        if (head_match_ == 4) state_ = State::Header;
      } else if (state_ == State::Header) {
        header_[header_len_++] = static_cast<unsigned char>(in[i++]);
        if (header_len_ < 2) continue;
        const unsigned len7 = header_[1] & 0x7f;
        const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
        if (header_len_ < need) continue;
        std::uint64_t len = len7;
        if (len7 >= 126) {
          len = 0;
          for (std::size_t k = 2; k < (len7 == 126 ? 4u : 10u); ++k) len = (len << 8) | header_[k];
        }
        // Only a well-formed Ping (final, short) is ever dropped.
        const bool ping = (header_[0] & 0x8f) == 0x89 && len <= 125;
        dropping_ = ping && !allow_ping();
        if (!dropping_) out.append(reinterpret_cast<const char*>(header_.data()), header_len_);
        header_len_ = 0;
        left_ = len;
        if (left_) state_ = State::Payload;
      } else {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
        if (!dropping_) out.append(in + i, k);
        i += k;
        left_ -= k;
        if (!left_) state_ = State::Header;
      }
    }
  }

 private:
  bool allow_ping() {
    const auto now = std::chrono::steady_clock::now();
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      in_window_ = 0;
    }
    if (in_window_ >= kPingsPerSecond) return false;
    ++in_window_;
    return true;
  }

  enum class State { Head, Header, Payload } state_ = State::Header;
  unsigned head_match_ = 0;
  std::array<unsigned char, 14> header_{};
  std::size_t header_len_ = 0;
  std::uint64_t left_ = 0;
  bool dropping_ = false;
  std::chrono::steady_clock::time_point window_{};
  unsigned in_window_ = 0;
};

// The layer itself: reads go through a PingFilter, writes straight to the next layer.
template <class Next>
class PingGate {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit PingGate(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  void expect_http_head() { filter_.expect_http_head(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<Buffers>{*this, buffers}, token, next_);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class Buffers>
  struct ReadOp {
    PingGate& gate;
    Buffers buffers;
    int step = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      auto& g = gate;
      if (step == 0) {
        if (g.out_.empty() && boost::asio::buffer_size(buffers) > 0) {
          step = 1;
          g.next_.async_read_some(boost::asio::buffer(g.raw_), std::move(self));
          return;
        }
        step = 2;  // what is there already, but never from inside the call that asked
        boost::asio::post(g.get_executor(), std::move(self));
        return;
      }
      if (step == 1) {
        g.filter_.feed(g.raw_.data(), n, g.out_);
        if (g.out_.empty()) {
          if (ec) {
            self.complete(ec, 0);
            return;
          }
          g.next_.async_read_some(boost::asio::buffer(g.raw_), std::move(self));  // all of it dropped
          return;
        }
      }
      // An error that came with bytes comes again at the next read.
      const auto k = boost::asio::buffer_copy(buffers, boost::asio::buffer(g.out_));
      g.out_.erase(0, k);
      self.complete({}, k);
    }
  };

  Next next_;
  PingFilter filter_;
  std::array<char, 16 * 1024> raw_{};
  std::string out_;
};

// The WebSocket's closing handshake ends the layer below.
template <class Next>
void teardown(boost::beast::role_type role, PingGate<Next>& gate, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, gate.next_layer(), ec);
}
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, PingGate<Next>& gate, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
}

}  // namespace crest::net
