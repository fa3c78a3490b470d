// HTTP store: put and get of 16 MiB objects against s3rver on loopback,
// beside a plain libcurl PUT and GET of the same bytes to the same server in
// the same run (what the server and loopback allow without the store). The
// server keeps its objects under TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/store/http_store.h"
#include "tests/support/path_signer.h"
#include "tests/support/s3rver.h"

namespace {

using namespace ferrolune;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::PathBucket;
using testing::PathSigner;
using testing::S3rver;

constexpr size_t kSize = 16 << 20;
const std::string kBucket = "bench";

// One server for the whole run; none when s3rver can't run here.
S3rver* server(benchmark::State& state) {
  static std::unique_ptr<S3rver> s3;
  static std::once_flag once;
  std::call_once(once, [] {
    if (!S3rver::unavailable()) s3 = S3rver::start({kBucket});
  });
  if (!s3) state.SkipWithError(S3rver::unavailable().value_or("s3rver did not start").c_str());
  return s3.get();
}

Bytes object() {
  Bytes b(kSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return b;
}

// Times `once` (one transfer of kSize bytes) until the run is long enough.
template <class Once>
void transfers(benchmark::State& state, Once once, const char* what) {
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError(what);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

std::unique_ptr<store::Store> http_store(const S3rver& s3) {
  return std::make_unique<store::http::HttpStore<PathSigner>>(
      PathSigner(PathBucket{s3.endpoint(), kBucket, ""}), "", seconds(60), milliseconds(250));
}

void BM_HttpStorePut(benchmark::State& state) {
  S3rver* s3 = server(state);
  if (!s3) return;
  auto store = http_store(*s3);
  control::Control control;
  Bytes data = object();
  transfers(state, [&] { return store->put("packs/hot/ab/put", data, pack::Tier::Hot, control).has_value(); },
            "put failed");
}
BENCHMARK(BM_HttpStorePut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpStoreGet(benchmark::State& state) {
  S3rver* s3 = server(state);
  if (!s3) return;
  auto store = http_store(*s3);
  control::Control control;
  if (!store->put("packs/hot/ab/get", object(), pack::Tier::Hot, control)) std::abort();
  transfers(
      state,
      [&] {
        auto got = store->get("packs/hot/ab/get");
        return got && got->size() == kSize;
      },
      "get failed");
}
BENCHMARK(BM_HttpStoreGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plain libcurl: one kept-alive handle, the body read from memory and
// received into a buffer made once.
struct Plain {
  Plain() : curl(curl_easy_init()) {}
  ~Plain() { curl_easy_cleanup(curl); }
  CURL* curl;
  ByteView out;
  size_t sent = 0;
  Bytes in;
};

size_t plain_read(char* buffer, size_t size, size_t count, void* user) {
  auto& p = *static_cast<Plain*>(user);
  size_t n = std::min(size * count, p.out.size() - p.sent);
  std::memcpy(buffer, p.out.data() + p.sent, n);
  p.sent += n;
  return n;
}

size_t plain_write(char* data, size_t size, size_t count, void* user) {
  auto& p = *static_cast<Plain*>(user);
  p.in.insert(p.in.end(), data, data + size * count);
  return size * count;
}

bool plain_put(Plain& p, const std::string& url, ByteView data) {
  curl_easy_reset(p.curl);
  p.out = data;
  p.sent = 0;
  curl_easy_setopt(p.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(p.curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(p.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  curl_easy_setopt(p.curl, CURLOPT_READFUNCTION, plain_read);
  curl_easy_setopt(p.curl, CURLOPT_READDATA, &p);
  curl_easy_setopt(p.curl, CURLOPT_WRITEFUNCTION, plain_write);
  curl_easy_setopt(p.curl, CURLOPT_WRITEDATA, &p);
  long status = 0;
  return curl_easy_perform(p.curl) == CURLE_OK &&
         curl_easy_getinfo(p.curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

void BM_PlainCurlPut(benchmark::State& state) {
  S3rver* s3 = server(state);
  if (!s3) return;
  Plain p;
  Bytes data = object();
  std::string url = s3->endpoint() + "/" + kBucket + "/plain-put";
  transfers(state, [&] { return plain_put(p, url, data); }, "plain put failed");
}
BENCHMARK(BM_PlainCurlPut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCurlGet(benchmark::State& state) {
  S3rver* s3 = server(state);
  if (!s3) return;
  Plain p;
  std::string url = s3->endpoint() + "/" + kBucket + "/plain-get";
  if (!plain_put(p, url, object())) std::abort();
  p.in.reserve(kSize);
  auto once = [&] {
    curl_easy_reset(p.curl);
    p.in.clear();
    curl_easy_setopt(p.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(p.curl, CURLOPT_WRITEFUNCTION, plain_write);
    curl_easy_setopt(p.curl, CURLOPT_WRITEDATA, &p);
    return curl_easy_perform(p.curl) == CURLE_OK && p.in.size() == kSize;
  };
  transfers(state, once, "plain get failed");
}
BENCHMARK(BM_PlainCurlGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
