#include "core/store/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "base/error_kinds.h"
#include "core/control/serving.h"

namespace ferrolune::store::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's process-wide set-up must run once before any handle exists, and
// is not safe to race.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "scheme://authority" of a URL: connections are pooled by it.
std::string host_of(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  return std::string(url.substr(0, end));
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Post: return "POST";
    case Method::Get: break;
  }
  return "GET";
}

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void add(std::string_view name, std::string_view value) {
    // libcurl drops a header given as "name:" and sends "name;" as empty.
    std::string line = value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
    list_ = curl_slist_append(list_, line.c_str());
  }
  void remove(std::string_view name) {
    list_ = curl_slist_append(list_, fmt::format("{}:", name).c_str());
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The state of one call, shared with libcurl's callbacks.
struct Transfer {
  Transfer(const Request& r, const ClientSettings& s, WaitWatch& w)
      : request(r), settings(s), waits(w) {}

  const Request& request;
  const ClientSettings& settings;
  WaitWatch& waits;
  CURL* curl = nullptr;

  HeadReader head;
  Answer answer;
  uint64_t keep = 0;
  std::optional<Error> ended;  // why we ended the transfer ourselves

  // Fixed bodies are read from here.
  uint64_t fixed_position = 0;
  uint64_t body_size = 0;

  // Stall watch.
  Clock::time_point last_move = Clock::now();
  std::optional<Clock::time_point> sent_at;

  bool head_done() const { return head.complete(); }
  // Bytes went one way or the other: no stall of this call. Only bytes that
  // come back show that storage answers: the system takes a request without
  // the server doing anything.
  void sent() {
    last_move = Clock::now();
    waits.sent();
  }
  void received() {
    last_move = Clock::now();
    waits.received();
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.received();
  if (t.head_done()) return n;  // trailers
  auto done = t.head.take(std::string_view(data, n));
  if (!done) {
    t.ended = std::move(done.error());
    return 0;
  }
  if (*done) {
    static_cast<Head&>(t.answer) = t.head.head();
    t.keep = t.request.keep ? t.request.keep(t.answer) : 0;
    uint64_t expect = std::min<uint64_t>(t.keep, t.answer.declared_length().value_or(65'536));
    t.answer.body.reserve(static_cast<size_t>(expect));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.received();
  Bytes& body = t.answer.body;
  uint64_t room = t.keep - std::min<uint64_t>(t.keep, body.size());
  auto* bytes = reinterpret_cast<const uint8_t*>(data);
  body.insert(body.end(), bytes, bytes + std::min<uint64_t>(n, room));
  if (n <= room) return n;
  t.answer.cut = true;
  return 0;  // ends the transfer: the rest is not wanted
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::span<uint8_t> out(reinterpret_cast<uint8_t*>(buffer), size * count);
  t.sent();
  if (auto* watched = std::get_if<WatchedBody*>(&t.request.body)) {
    auto n = (*watched)->read(out);
    t.sent();  // pacing may have slept: that is no stall
    if (!n) {
      t.ended = std::move(n.error());
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }
  ByteView fixed = std::get<ByteView>(t.request.body);
  FL_DCHECK(t.fixed_position <= fixed.size());  // or the subtraction below wraps
  size_t n = std::min<uint64_t>(out.size(), fixed.size() - t.fixed_position);
  std::memcpy(out.data(), fixed.data() + t.fixed_position, n);
  t.fixed_position += n;
  return n;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (auto* watched = std::get_if<WatchedBody*>(&t.request.body)) (*watched)->rewind();
  t.fixed_position = 0;
  return CURL_SEEKFUNC_OK;
}

double seconds(milliseconds d) { return static_cast<double>(d.count()) / 1000; }

// Time-outs that libcurl has no option for: a stalled read or write, and an
// answer head that is slow to come once the request has gone out. Gives why
// the transfer must end, if it must.
std::optional<Error> overdue(Transfer& t, Clock::time_point now) {
  curl_off_t request_size = 0, up = 0;
  curl_easy_getinfo(t.curl, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(t.curl, CURLINFO_SIZE_UPLOAD_T, &up);
  if (request_size == 0 && up == 0) {
    t.last_move = now;  // still connecting: the connect time-out governs
    return std::nullopt;
  }
  const auto& s = t.settings;
  if (now - t.last_move > s.io_timeout) {
    return Error::format("storage sent or took nothing for {:g} s", seconds(s.io_timeout));
  }
  bool body_out = static_cast<uint64_t>(up) >= t.body_size;
  if (t.head_done() || !body_out) return std::nullopt;
  if (!t.sent_at) t.sent_at = now;
  if (now - *t.sent_at > s.head_timeout) {
    return Error::format("storage didn't answer within {:g} s", seconds(s.head_timeout));
  }
  return std::nullopt;
}

}  // namespace

// One transfer handle with a driver of its own, which keeps one live
// connection between calls.
struct Client::Handle {
  Handle() : curl(curl_easy_init()), multi(curl_multi_init()) {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Handle() {
    if (multi) curl_multi_cleanup(multi);
    if (curl) curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* curl;
  CURLM* multi;
};

Result<size_t> WatchedBody::read(std::span<uint8_t> buffer) {
  // Paused and stopped alike: the upload ends, and the job's put is redone
  // when it runs again.
  if (!control_.running()) return fail(control::Stopped{});
  FL_DCHECK(position_ <= data_.size());  // or the subtraction below wraps
  size_t n = static_cast<size_t>(
      std::min<uint64_t>({buffer.size(), data_.size() - position_, kPiece}));
  std::memcpy(buffer.data(), data_.data() + position_, n);
  position_ += n;
  control_.throttle(n);
  return n;
}

Client::Client(ClientSettings settings, const platform::Clock& clock)
    : settings_(settings), waits_(clock) {
  global_init();
}

Client::~Client() = default;

size_t Client::idle() const {
  MutexLock lock(pool_mutex_);
  return idle_count_;
}

std::unique_ptr<Client::Handle> Client::take(const std::string& host) {
  {
    MutexLock lock(pool_mutex_);
    auto it = idle_.find(host);
    if (it != idle_.end() && !it->second.empty()) {
      auto handle = std::move(it->second.back());
      it->second.pop_back();
      --idle_count_;
      return handle;
    }
  }
  auto handle = std::make_unique<Handle>();
  if (!handle->curl || !handle->multi) return nullptr;
  return handle;
}

void Client::give_back(const std::string& host, std::unique_ptr<Handle> handle) {
  std::unique_ptr<Handle> closed;  // closed after the lock is let go
  MutexLock lock(pool_mutex_);
  auto& mine = idle_[host];
  if (mine.size() >= settings_.idle_per_host) return;
  if (idle_count_ >= settings_.idle_total) {
    // Make room by closing the oldest idle connection of another host.
    auto other = std::find_if(idle_.begin(), idle_.end(),
                              [&](auto& e) { return e.first != host && !e.second.empty(); });
    if (other == idle_.end()) return;
    closed = std::move(other->second.front());
    other->second.erase(other->second.begin());
    --idle_count_;
  }
  mine.push_back(std::move(handle));
  ++idle_count_;
}

namespace {

void set_body(CURL* curl, const Request& request, Transfer& t, HeaderList& headers) {
  if (std::holds_alternative<std::monostate>(request.body)) return;
  t.body_size = std::holds_alternative<ByteView>(request.body)
                    ? std::get<ByteView>(request.body).size()
                    : std::get<WatchedBody*>(request.body)->size();
  auto size = static_cast<curl_off_t>(t.body_size);
  // Given here, it goes out before the caller's headers.
  headers.add("Content-Length", std::to_string(t.body_size));
  if (request.method == Method::Put) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
    headers.remove("Content-Type");  // no form is being posted
  }
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &t);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
}

void set_options(CURL* curl, const Request& request, const ClientSettings& s, Transfer& t,
                 HeaderList& headers, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  if (s.total_timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout->count()));
  }
  // A proxy's answer to opening a tunnel is not storage's answer: without
  // this its "200" would read as the head of every answer behind the proxy.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  headers.add("Accept-Encoding", "identity");
  headers.remove("Expect");  // the body follows the head at once
  set_body(curl, request, t, headers);
  if (request.method != Method::Get && request.method != Method::Put &&
      request.method != Method::Post) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method));
  }
  for (const auto& [name, value] : request.headers) headers.add(name, value);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
}

// How often a waiting transfer looks at its time-outs.
constexpr milliseconds kLook{50};

// Drives the transfer to its end, or ends it when a time-out is overdue or
// the work it serves has stopped.
CURLcode perform(CURLM* multi, Transfer& t) {
  const control::Call call;
  curl_multi_add_handle(multi, t.curl);
  CURLcode code = CURLE_OK;
  for (int running = 1; running;) {
    if (call.abandoned()) {
      t.ended = Error::of(control::Stopped{});
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (!running) break;
    if (auto why = overdue(t, Clock::now())) {
      // Storage went quiet: out of reach as much as one that never answered.
      t.ended = Error::of(OutOfReach{host_and_port(t.request.url), true, why->message()});
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    t.waits.look();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kLook.count()), nullptr);
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.curl) code = msg->data.result;
  }
  curl_multi_remove_handle(multi, t.curl);
  return code;
}

std::string transport_text(CURLcode code, const char* error_buffer) {
  return error_buffer[0] ? error_buffer : curl_easy_strerror(code);
}

}  // namespace

std::string host_and_port(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  return std::string(url.substr(start, url.find_first_of("/?#", start) - start));
}

Result<Answer> Client::send(const Request& request) {
  std::string host = host_of(request.url);
  auto handle = take(host);
  if (!handle) return fail("couldn't set up an HTTP connection");
  CURL* curl = handle->curl;
  curl_easy_reset(curl);  // keeps the live connection

  Transfer t(request, settings_, waits_);
  waits_.begin(host);
  // A connection refused (or a name that doesn't resolve) is said at once:
  // storage can't be reached, which is no silence to wait out. A call ended
  // because its work stopped isn't storage keeping silent either.
  struct Ended {
    const Transfer& t;
    bool turned_away = false;
    bool given_up = false;
    ~Ended() {
      if (t.head_done()) {
        t.waits.end(CallEnd::kAnswered);
      } else if (turned_away) {
        t.waits.end(CallEnd::kTurnedAway);
      } else if (given_up) {
        t.waits.end(CallEnd::kGivenUp);
      } else {
        t.waits.end(CallEnd::kUnanswered);
      }
    }
  } ended{t};
  t.curl = curl;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_options(curl, request, settings_, t, headers, error_buffer);
  CURLcode code = perform(handle->multi, t);
  ended.turned_away = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST;
  // Known before the failure is handed on (moved out of the transfer).
  ended.given_up = t.ended && t.ended->has<control::Stopped>();
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  bool cut = code == CURLE_WRITE_ERROR && t.answer.cut;
  if (code == CURLE_OK || cut) give_back(host, std::move(handle));
  if (!t.head_done()) {
    if (t.ended) return fail(std::move(*t.ended));
    return fail(OutOfReach{host_and_port(request.url), false, transport_text(code, error_buffer)});
  }
  if (code != CURLE_OK && !cut) {
    t.answer.body_failure = t.ended ? std::move(*t.ended)
                                     : Error::text(transport_text(code, error_buffer));
  }
  return std::move(t.answer);
}

}  // namespace ferrolune::store::http
