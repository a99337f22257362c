/*
 * Exercises HttpClient against a TLS server on loopback and checks bodies, redirects, limits,
 * trust, proxy variables and error kinds. The fixture builds a PKI, registers the routes and only
 * then starts the server. A test takes options(), which trusts that PKI, changes the fields it
 * studies and makes a client from the result. A Collector records what the sink receives, so
 * delivered bytes can be compared with what the result reports. Handlers run beside the test on
 * the server's side and share two atomics with it: a stop flag that releases stalled handlers and
 * a hit counter that shows whether a redirect was followed.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::TestPki;
using testing::TlsTestServer;

// Far larger than the buffer sizes the tests set, so it has to arrive in many pieces: at 4096
// bytes each, at least 25.
const std::string kBig(100000, 'x');

const char* const kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                  "ALL_PROXY", "no_proxy", "NO_PROXY"};

// A TCP port on loopback that refuses connections while the returned socket
// lives: bound, never listening.
UniqueFd refusing_port(int& port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed port makes bind() pick a free one, which getsockname() then writes back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!sock.valid() || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // ASSERT macros need a void function, and no test could go on without the port, so a failure
    // here ends the process.
    std::abort();
  }
  port = ntohs(addr.sin_port);
  // Ownership goes to the caller. Once the socket is closed the port is free again, and another
  // process could start listening on it.
  return sock;
}

// Rounds down to whole milliseconds, so 999.9 ms counts as 999. The steady clock keeps changes of
// the system time out of the measured spans.
milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// GoogleTest builds a new object for each test, so the server, the hit counter and the stop flag
// start afresh every time.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : pki_(TestPki::make()), server_(pki_) {
    // The host's proxy settings must not reroute loopback requests.
    for (const char* name : kProxyVars) env_.set(name, std::nullopt);
    server_.get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "text/plain");
    });
    server_.get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBig, "application/octet-stream");
    });
    server_.get("/target", [this](const httplib::Request&, httplib::Response& res) {
      // Counted on the server's side, so a zero shows that the client never asked for the target,
      // whatever it reported.
      ++target_hits_;
      res.set_content("target", "text/plain");
    });
    server_.get("/found", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
      // The redirect has a body of its own, so a test can tell whether "moved" or "target" reached
      // the sink.
      res.set_content("moved", "text/plain");
    });
    // /hops/N redirects N times before answering.
    server_.get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The route's pattern lets only digits through to stoi. /hops/3 leads to 2, 1 and 0: three
      // redirects and four requests in all.
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/hops/" + std::to_string(n - 1));
    });
    // Like /hops/N, but every answer takes 600 ms.
    server_.get(R"(/slow-hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The sleep comes before the check for zero, so the last answer is slow too: /slow-hops/2
      // takes three waits, about 1800 ms.
      std::this_thread::sleep_for(milliseconds(600));
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/slow-hops/" + std::to_string(n - 1));
    });
    server_.get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      // The port is read when a request arrives, because the server has not been started when this
      // route is registered.
      res.set_header("Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/ok");
    });
    server_.get("/stall-headers", [this](const httplib::Request&, httplib::Response& res) {
      // The response goes out only after the handler returns, so until then the client sees no
      // header. The ten seconds lie well above the 4000 ms a stall test allows.
      wait_for_stop(std::chrono::seconds(10));
      res.set_content("late", "text/plain");
    });
    server_.get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      // The headers and "abc" go out, then the body stalls. Returning false breaks the transfer
      // off, so this body never reaches a regular end.
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("abc", 3);
        wait_for_stop(std::chrono::seconds(10));
        return false;
      });
    });
    // Ten bytes, one every 300 ms.
    server_.get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        // The offset counts the bytes already sent. Offsets 0 to 9 each wait and send one byte,
        // and at 10 done() ends the body, after about 3000 ms in all.
        if (offset >= 10) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(milliseconds(300));
        return sink.write("s", 1);
      });
    });
    server_.start();
  }

  // A destructor's body runs before the members are destroyed, so the flag is set by the time
  // server_ goes away. A handler in wait_for_stop sees it after one nap of about 20 ms.
  ~HttpClientTest() override { stopping_ = true; }

  // Sleeps until the test ends (or `limit`), so stalled handlers do not hold
  // up the server's shutdown.
  void wait_for_stop(milliseconds limit) {
    auto start = Clock::now();
    while (!stopping_ && since(start) < limit) std::this_thread::sleep_for(milliseconds(20));
  }

  // Baseline for the tests: trust in the fixture's CA alone and limits of 5000 ms, long enough
  // that a test's own shorter limit fires first. Redirects, total time and buffer size keep their
  // defaults.
  HttpOptions options() const {
    HttpOptions o;
    o.trust_pem = pki_.ca_pem;
    o.connect_timeout = milliseconds(5000);
    o.header_timeout = milliseconds(5000);
    o.read_timeout = milliseconds(5000);
    return o;
  }

  // For options that must be accepted. Tests that expect create() to fail call it themselves,
  // since a failure here aborts the whole run.
  HttpClient client(const HttpOptions& o) {
    auto c = HttpClient::create(o);
    if (!c.ok()) {
      ADD_FAILURE() << c.error().error.full_with_path();
      std::abort();
    }
    return std::move(c).value();
  }

  std::string url(const std::string& path) const { return server_.origin() + path; }

  // The order of these members matters. server_ is built from pki_ and so must follow it; being
  // last, it is destroyed first, while the flag and the counter its handlers use are still alive.
  ScopedEnv env_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> target_hits_{0};
  TestPki pki_;
  TlsTestServer server_;
};

// Collects what a sink is given.
struct Collector {
  std::string body;
  // Size of each call's piece, kept apart from the joined body so that a test can check the buffer
  // limit.
  std::vector<std::size_t> pieces;
  // The returned function holds a pointer to this object, so the Collector must stay in place and
  // outlive the request. Bytes are appended, so a Collector used for several requests has to be
  // cleared between them.
  BodySink sink() {
    return [this](std::string_view piece) {
      body.append(piece);
      pieces.push_back(piece.size());
      return Status::Ok();
    };
  }
};

TEST_F(HttpClientTest, StatusAndBodyOfPlainResponses) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/ok", 200, "hello world"},
      {"/empty", 204, ""},
      {"/missing", 404, "not here"},
  };
  // One client serves all the cases, so this also checks that nothing of one response leaks into
  // the next.
  auto c = client(options());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    Collector got;
    auto r = c.get(url(tc.path), 1000, got.sink());
    // An HTTP error status is not a failed request: the 404 comes back as an ok result, with its
    // body delivered.
    ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(got.body, tc.body);
    EXPECT_EQ(r->body_bytes, tc.body.size());
    EXPECT_FALSE(r->over_limit);
    EXPECT_EQ(r->final_url, url(tc.path));
  }
}

TEST_F(HttpClientTest, RedirectNotFollowedWhenOff) {
  // max_redirects stays at its default here, which must mean that redirects are not followed. The
  // 302 is then the final response, and its body is delivered like any other.
  auto c = client(options());
  Collector got;
  auto r = c.get(url("/found"), 1000, got.sink());
  ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(got.body, "moved");
  EXPECT_EQ(r->final_url, url("/found"));
  EXPECT_EQ(target_hits_, 0);
}

TEST_F(HttpClientTest, RedirectsFollowedUpToTheLimit) {
  auto o = options();
  o.max_redirects = 3;
  auto c = client(o);

  Collector got;
  // Exactly at the limit: /hops/3 needs three redirects and three are allowed.
  auto r = c.get(url("/hops/3"), 1000, got.sink());
  ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(got.body, "end");  // bodies of the redirects themselves are not delivered
  EXPECT_EQ(r->final_url, url("/hops/0"));

  // The redirect's own body is dropped; only the target's reaches the sink.
  Collector followed;
  auto one = c.get(url("/found"), 1000, followed.sink());
  ASSERT_TRUE(one.ok()) << one.error().error.full_with_path();
  EXPECT_EQ(one->status, 200);
  EXPECT_EQ(followed.body, "target");
  EXPECT_EQ(one->final_url, url("/target"));
  EXPECT_EQ(target_hits_, 1);

  Collector more;
  // One redirect too many is an error, not a 302 handed back as the result, and nothing may have
  // reached the sink by then.
  auto too_many = c.get(url("/hops/4"), 1000, more.sink());
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind, HttpErrorKind::kRequest);
  EXPECT_EQ(more.body, "");
}

TEST_F(HttpClientTest, SchemeOtherThanHttpsRefused) {
  auto o = options();
  // Leaves room for redirects, so the single hop of /to-http can fail only because of where it
  // leads.
  o.max_redirects = 5;
  auto c = client(o);
  Collector got;

  auto redirected = c.get(url("/to-http"), 1000, got.sink());
  ASSERT_FALSE(redirected.ok());
  // The first request went out properly and the refusal came on the way, hence kRequest. A bad
  // address given by the caller, as in the loop below, is kSetup.
  EXPECT_EQ(redirected.error().kind, HttpErrorKind::kRequest) << redirected.error().error.full_with_path();

  // Schemes are compared without regard to case, so this spelling must work.
  auto upper = c.get("HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/ok", 1000, got.sink());
  ASSERT_TRUE(upper.ok()) << upper.error().error.full_with_path();
  EXPECT_EQ(got.body, "hello world");
  // The sink appends, so the text of the accepted request has to go before the final check that
  // the refused ones delivered nothing.
  got.body.clear();

  const std::string refused[] = {"http://127.0.0.1:" + std::to_string(server_.port()) + "/ok",
                                 "ftp://127.0.0.1/x", "not a url"};
  for (const auto& u : refused) {
    SCOPED_TRACE(u);
    auto r = c.get(u, 1000, got.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::kSetup);
  }
  EXPECT_EQ(got.body, "");
}

// A server that stops before its headers fails the request, one that stops
// in its body fails the body; each at the limit of that phase.
TEST_F(HttpClientTest, StallsFailInTheirPhase) {
  struct Case {
    const char* path;
    // Points to the option that the case shortens. The other limits stay at 5000 ms, so a failure
    // before 4000 ms must come from this one.
    milliseconds HttpOptions::*limit;
    HttpErrorKind kind;
    std::optional<std::string> body;  // what arrived before the stall, where it is looked at
  };
  const Case cases[] = {
      {"/stall-headers", &HttpOptions::header_timeout, HttpErrorKind::kRequest, std::nullopt},
      {"/stall-body", &HttpOptions::read_timeout, HttpErrorKind::kBody, "abc"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto o = options();
    o.*tc.limit = milliseconds(1000);
    auto c = client(o);
    Collector got;
    auto start = Clock::now();
    auto r = c.get(url(tc.path), 1000, got.sink());
    auto took = since(start);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, tc.kind) << r.error().error.full_with_path();
    if (tc.body) {
      EXPECT_EQ(got.body, *tc.body);
    }
    // The lower bound shows that the client waited for the limit and did not fail early for some
    // other reason.
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(4000));
  }
}

// A peer that accepts TCP but never answers the TLS handshake.
TEST_F(HttpClientTest, SilentPeerHitsConnectOrHeaderLimit) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sock.valid());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept(): the kernel completes TCP connections into the backlog by itself.
  // The client therefore connects and then waits in vain for an answer to its handshake.
  ASSERT_EQ(::listen(sock.get(), 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  struct Case {
    const char* name;
    milliseconds connect;
    milliseconds header;
  };
  // Each case leaves one limit to act. A zero must not expire at once, or the request would end
  // before the 700 ms lower bound below.
  const Case cases[] = {
      {"connect limit", milliseconds(800), milliseconds(0)},
      {"header limit", milliseconds(0), milliseconds(800)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto o = options();
    o.connect_timeout = tc.connect;
    o.header_timeout = tc.header;
    auto c = client(o);
    Collector got;
    auto start = Clock::now();
    auto r = c.get(silent, 1000, got.sink());
    auto took = since(start);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::kRequest) << r.error().error.full_with_path();
    // The bound sits 100 ms below the limit of 800 ms, as slack for coarse timers.
    EXPECT_GE(took, milliseconds(700));
    EXPECT_LT(took, milliseconds(4000));
  }
}

TEST_F(HttpClientTest, SlowButSteadyBodyPasses) {
  auto o = options();
  o.header_timeout = milliseconds(1000);
  // The body takes about 3000 ms, three times this limit, but its gaps are only about 300 ms. It
  // passes because the limit applies to silence between bytes, not to the whole transfer.
  o.read_timeout = milliseconds(1000);
  auto c = client(o);
  Collector got;
  auto r = c.get(url("/slow"), 1000, got.sink());
  ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(got.body, std::string(10, 's'));
}

// The header limit restarts for each redirect hop, and the body limit does
// not count the wait for the headers.
TEST_F(HttpClientTest, LimitsApplyToTheirOwnPhase) {
  auto hops = options();
  hops.max_redirects = 2;
  // Three answers of 600 ms add up to 1800 ms. That passes a limit of 1000 ms only if the clock
  // starts anew with each hop.
  hops.header_timeout = milliseconds(1000);
  auto c = client(hops);
  auto r = c.get_buffered(url("/slow-hops/2"), 100);
  ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
  EXPECT_EQ(r->body, "end");

  auto body_only = options();
  body_only.header_timeout = milliseconds(0);
  // The headers take 600 ms, longer than this limit. The request succeeds only if the body's clock
  // does not run while the client waits for them.
  body_only.read_timeout = milliseconds(400);
  auto b = client(body_only);
  auto late = b.get_buffered(url("/slow-hops/0"), 100);
  ASSERT_TRUE(late.ok()) << late.error().error.full_with_path();
  EXPECT_EQ(late->body, "end");
}

TEST_F(HttpClientTest, TotalLimitCoversTheBody) {
  auto o = options();
  // With gaps of about 300 ms the 5000 ms read limit never fires, so only the total can stop this
  // transfer. By then the headers and some bytes have arrived, which makes the failure one of the
  // body.
  o.total_timeout = milliseconds(1000);
  auto c = client(o);
  Collector got;
  auto r = c.get(url("/slow"), 1000, got.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpErrorKind::kBody) << r.error().error.full_with_path();
}

// Reaching the cap is not an error: the sink gets exactly max_body bytes and over_limit is set. A
// body of just the cap's size, 100000 here, is not over it.
TEST_F(HttpClientTest, BodyCap) {
  struct Case {
    std::uint64_t max_body;
    bool over;
  };
  const Case cases[] = {
      {0, true}, {1000, true}, {4096, true}, {kBig.size() - 1, true}, {kBig.size(), false},
      {kBig.size() + 1, false},
  };
  auto o = options();
  // Makes the 4096 case end exactly on a full buffer, where the client still has to notice that
  // more data follows.
  o.buffer_size = 4096;
  auto c = client(o);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.max_body);
    Collector got;
    auto r = c.get(url("/big"), tc.max_body, got.sink());
    ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->over_limit, tc.over);
    const auto expected = std::min<std::uint64_t>(tc.max_body, kBig.size());
    EXPECT_EQ(r->body_bytes, expected);
    EXPECT_EQ(got.body, kBig.substr(0, expected));
    for (auto n : got.pieces) EXPECT_LE(n, 4096u);
  }
}

TEST_F(HttpClientTest, GetBuffered) {
  auto c = client(options());
  auto small = c.get_buffered(url("/ok"), 100);
  ASSERT_TRUE(small.ok()) << small.error().error.full_with_path();
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->body, "hello world");
  EXPECT_FALSE(small->over_limit);

  // Same cap as in get(): ten bytes are kept, the flag is set and the result is still ok.
  auto big = c.get_buffered(url("/big"), 10);
  ASSERT_TRUE(big.ok()) << big.error().error.full_with_path();
  EXPECT_EQ(big->body, kBig.substr(0, 10));
  EXPECT_TRUE(big->over_limit);
}

TEST_F(HttpClientTest, SinkErrorAborts) {
  auto o = options();
  // The body would need about 98 pieces of this size, so a count of one shows that the first error
  // stops delivery.
  o.buffer_size = 1024;
  auto c = client(o);
  int calls = 0;
  auto r = c.get(url("/big"), kBig.size(), [&calls](std::string_view) -> Status {
    ++calls;
    return Error("disk full");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpErrorKind::kSink);
  // The sink's own error comes back with its text unchanged.
  EXPECT_EQ(r.error().error.full_with_path(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpClientTest, StatusFilterSeesFinalStatusBeforeBody) {
  struct Case {
    std::string path;
    int max_redirects;
    bool want;
    long status;
    std::string body;
  };
  // A filter that answers false still leaves an ok result, with the status set and no body. In
  // /hops/2 it must not see the two 302 answers, while in /found, with redirects off, the 302 is
  // the final status.
  const Case cases[] = {
      {"/missing", 0, false, 404, ""},
      {"/ok", 0, true, 200, "hello world"},
      {"/found", 0, false, 302, ""},
      {"/hops/2", 2, true, 200, "end"},
      {"/big", 0, false, 200, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto o = options();
    o.max_redirects = tc.max_redirects;
    auto c = client(o);
    std::vector<long> seen;
    Collector got;
    // The cap equals the largest body, so an empty result for /big is the filter's doing and not
    // the cap's.
    auto r = c.get(url(tc.path), kBig.size(), got.sink(), [&](long status) {
      seen.push_back(status);
      EXPECT_TRUE(got.body.empty());
      return tc.want;
    });
    ASSERT_TRUE(r.ok()) << r.error().error.full_with_path();
    // Comparing the whole list checks the value and also that the filter ran exactly once.
    EXPECT_EQ(seen, std::vector<long>{tc.status});
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(got.body, tc.body);
    EXPECT_EQ(r->body_bytes, tc.body.size());
    EXPECT_FALSE(r->over_limit);
  }
  EXPECT_EQ(target_hits_, 0);
}

TEST_F(HttpClientTest, UntrustedCertificateRefused) {
  auto other = TestPki::make();
  auto o = options();
  // This CA carries the same name as the server's but has another key, so a match by name alone
  // must not be enough.
  o.trust_pem = other.ca_pem;
  auto c = client(o);
  Collector got;
  auto r = c.get(url("/ok"), 1000, got.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpErrorKind::kRequest);
  EXPECT_EQ(got.body, "");
}

// The server's roots are looked up by name during the handshake: every root
// of that name must be tried (all test CAs share one), and a chain through
// an intermediate, as public servers send, must reach its root.
TEST_F(HttpClientTest, TrustedRootsAreFoundByName) {
  auto first = TestPki::make();
  auto second = TestPki::make();
  auto o = options();
  // The right root stands last, so a lookup that gave up after the first root of that name would
  // fail here.
  const std::string all_three = first.ca_pem + second.ca_pem + pki_.ca_pem;
  o.trust_pem = all_three;
  auto shared_name = client(o).get_buffered(url("/ok"), 100);
  ASSERT_TRUE(shared_name.ok()) << shared_name.error().error.full_with_path();
  EXPECT_EQ(shared_name->body, "hello world");

  // The fixture's server presents the fixture's own certificate, so a chain with an intermediate
  // needs a second server.
  auto chained = TestPki::make_with_intermediate();
  TlsTestServer server(chained);
  server.get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("chained", "text/plain"); });
  server.start();
  const std::string with_root = first.ca_pem + chained.ca_pem;
  o.trust_pem = with_root;
  auto through = client(o).get_buffered("https://127.0.0.1:" + std::to_string(server.port()) + "/ok", 100);
  ASSERT_TRUE(through.ok()) << through.error().error.full_with_path();
  EXPECT_EQ(through->body, "chained");
  // Counter-check: with its root gone the same chain must be refused, so the success above did
  // come from that root.
  o.trust_pem = first.ca_pem;
  EXPECT_FALSE(client(o).get_buffered("https://127.0.0.1:" + std::to_string(server.port()) + "/ok", 100).ok());
}

TEST_F(HttpClientTest, ConnectionRefused) {
  int port = 0;
  // Must stay in scope until the request is over, as it keeps the port reserved and refusing.
  auto closed = refusing_port(port);
  auto c = client(options());
  Collector got;
  auto r = c.get("https://127.0.0.1:" + std::to_string(port) + "/", 1000, got.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpErrorKind::kRequest);
  EXPECT_FALSE(r.error().error.full_with_path().empty());
}

TEST_F(HttpClientTest, ProxyVariablesHonoured) {
  int port = 0;
  auto closed = refusing_port(port);
  // Nothing listens at the proxy's port, so a failure proves that the request went there and not
  // straight to the working server.
  env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(port));
  auto c = client(options());

  auto via_proxy = c.get_buffered(url("/ok"), 100);
  ASSERT_FALSE(via_proxy.ok());
  EXPECT_EQ(via_proxy.error().kind, HttpErrorKind::kRequest);

  // Set after the client was made, and the same client must obey it: the environment counts at the
  // time of each request.
  env_.set("no_proxy", "127.0.0.1");
  auto direct = c.get_buffered(url("/ok"), 100);
  ASSERT_TRUE(direct.ok()) << direct.error().error.full_with_path();
  EXPECT_EQ(direct->body, "hello world");
}

TEST_F(HttpClientTest, ClientsOnSeveralThreads) {
  // Each thread makes its own client; none is shared. The threads only read the fixture, through
  // options() and url().
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto c = HttpClient::create(options());
      // A failed thread just leaves the count short, and the check after the joins reports it.
      if (!c.ok()) return;
      auto r = c->get_buffered(url("/ok"), 100);
      if (r.ok() && r->body == "hello world") ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 4);
}

TEST(HttpClientCreate, RefusesBadOptions) {
  // Trust has to be given explicitly: with trust_pem unset, create() refuses and does not fall
  // back to another set of roots.
  HttpOptions no_trust;
  auto r = HttpClient::create(no_trust);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpErrorKind::kSetup);

  HttpOptions negative;
  negative.trust_pem = "x";
  negative.max_redirects = -1;
  auto n = HttpClient::create(negative);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind, HttpErrorKind::kSetup);
}

}  // namespace
}  // namespace kestrova
