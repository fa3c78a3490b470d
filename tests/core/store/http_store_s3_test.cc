// The HTTP store against s3rver, a real S3-compatible server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "base/error_kinds.h"
#include "core/store/http_store.h"
#include "core/store/s3_store.h"
#include "tests/support/path_signer.h"
#include "tests/support/s3rver.h"
#include "tests/support/s3rver_skip.h"
#include "tests/support/scripted_server.h"
#include "tests/support/store_contract.h"

namespace ferrolune::store::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::PathBucket;
using testing::PathSigner;
using testing::S3rver;

const std::string kBucket = "ferrolune";

// Retries wait on a fake clock, so that failing reads end at once.
struct FakeWaits {
  platform::FakeClock clock;
  platform::FakeSleeper sleeper{clock};
  Seams seams() { return Seams{&sleeper, &platform::system_clock(), {}, {}}; }

  // A store over one bucket of s3rver, its keys under `prefix`.
  std::unique_ptr<HttpStore<PathSigner>> store(const S3rver& s3, const std::string& bucket,
                                               const std::string& prefix) {
    return std::make_unique<HttpStore<PathSigner>>(PathSigner(PathBucket{s3.endpoint(), bucket, prefix}),
                                                   prefix, seconds(60), milliseconds(250), seams());
  }
};

// s3rver's one account; it checks no V4 signature, but wants a known key id.
S3Settings settings(const std::string& endpoint, const std::string& bucket, const std::string& prefix) {
  return S3Settings{endpoint, "us-east-1", bucket, "S3RVER", "S3RVER", prefix};
}

// Signers for a bucket of s3rver: plain path-style URLs, or presigned ones.
PathSigner path_signer(const std::string& endpoint, const std::string& prefix) {
  return PathSigner(PathBucket{endpoint, kBucket, prefix});
}
DirectSigner direct_signer(const std::string& endpoint, const std::string& prefix) {
  return s3_signer(settings(endpoint, kBucket, prefix), std::nullopt);
}

// s3rver starts at the first use, so that cases that skip, or need no
// server, start none.
template <class S>
class S3rverHarness final : public ferrolune::testing::StoreHarness {
 public:
  using MakeSigner = S (*)(const std::string& endpoint, const std::string& prefix);
  explicit S3rverHarness(MakeSigner make) : make_(make) {}
  std::shared_ptr<Store> store() override {
    if (!store_) {
      store_ = std::make_shared<HttpStore<S>>(make_(server().endpoint(), "backup/"), "backup/", seconds(60),
                                              milliseconds(250), waits_.seams());
    }
    return store_;
  }
  void plant(const std::string& key, uint64_t size) override { server().plant(kBucket, "backup/" + key, size); }
  bool refuses_short_ranges() const override { return false; }
  bool lists_sorted() const override { return true; }
  // s3rver writes an upload into place as it arrives; S3 keeps the old
  // object until a new one is whole. The scripted server's tests show that
  // a stopped upload never sends a whole body.
  bool keeps_objects_whole() const override { return false; }
  std::optional<Unreachable> unreachable() override {
    uint16_t closed = ferrolune::testing::ScriptedServer().port();  // nothing listens there now
    auto gone = std::make_shared<HttpStore<S>>(make_(fmt::format("http://127.0.0.1:{}", closed), ""), "",
                                               seconds(60), milliseconds(250), waits_.seams());
    return Unreachable{gone, "uploading snapshots/abc", "fetching config", "listing "};
  }

 private:
  S3rver& server() {
    if (!s3_) s3_ = S3rver::start({kBucket});
    return *s3_;
  }

  MakeSigner make_;
  FakeWaits waits_;
  std::unique_ptr<S3rver> s3_;
  std::shared_ptr<Store> store_;
};

// Under CI=true the contract is registered even without s3rver, so that its
// cases fail (the server does not start) instead of vanishing.
const bool registered =
    (!S3rver::unavailable() || S3rver::required()) &&
    ferrolune::testing::register_store_contract(
        "HttpStoreOnS3rver", [] { return std::make_unique<S3rverHarness<PathSigner>>(path_signer); }) &&
    ferrolune::testing::register_store_contract("PresignedOnS3rver", [] {
      return std::make_unique<S3rverHarness<DirectSigner>>(direct_signer);
    });

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

std::vector<std::string> keys_of(const std::vector<ObjectInfo>& listed) {
  std::vector<std::string> keys;
  for (const auto& o : listed) keys.push_back(o.key);
  return keys;
}

TEST(HttpStoreOnS3rver, Available) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({kBucket});
  FakeWaits waits;
  auto store = waits.store(*s3, kBucket, "");
  control::Control control;
  ASSERT_TRUE(store->put("probe", Bytes{1, 2, 3}, pack::Tier::Meta, control));
  auto got = store->get("probe");
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(*got, (Bytes{1, 2, 3}));
  auto listed = store->list("");
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(keys_of(*listed), std::vector<std::string>{"probe"});
}

TEST(HttpStoreOnS3rver, ListingsGoPastAPageOfAThousand) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({kBucket});
  FakeWaits waits;
  auto store = waits.store(*s3, kBucket, "p/");
  constexpr int kObjects = 1'001;
  std::vector<std::string> want;
  for (int i = 0; i < kObjects; ++i) want.push_back(fmt::format("index/{:04}", i));
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&, t] {
        control::Control control;
        for (int i = t; i < kObjects; i += 8) {
          if (!store->put(want[static_cast<size_t>(i)], Bytes{1}, pack::Tier::Meta, control)) ++failures;
        }
      });
    }
  }
  ASSERT_EQ(failures, 0);
  auto listed = store->list("index/");
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(keys_of(*listed), want);
  EXPECT_EQ(keys_of(store->list("index/1").value()), std::vector<std::string>{"index/1000"});
}

TEST(HttpStoreOnS3rver, RealAnswers) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({kBucket});
  FakeWaits waits;
  auto store = waits.store(*s3, kBucket, "");
  EXPECT_EQ(store->clock_offset(), std::nullopt);
  auto missing = store->get("snapshots/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fetching snapshots/none: HTTP 404: NoSuchKey");
  ASSERT_NE(find_refused(missing.error()), nullptr);
  EXPECT_EQ(waits.sleeper.sleeps(), 0u) << "a missing object is not asked for again";
  ASSERT_TRUE(store->clock_offset()) << "s3rver dates its answers";
  EXPECT_LE(std::abs(*store->clock_offset()), 5);

  auto no_bucket = waits.store(*s3, "absent", "");
  auto listed = no_bucket->list("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "listing : HTTP 404: NoSuchBucket");
  control::Control control;
  auto put = no_bucket->put("config", Bytes{1}, pack::Tier::Meta, control);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "uploading config: HTTP 404: NoSuchBucket");
  EXPECT_TRUE(put.error().is<Unwell>());
}

// Cold packs in a second bucket under a prefix of its own: what the prune
// lists there as stray must be deletable under the key it was listed with.
// The store is the one the settings of kind "s3" make.
TEST(HttpStoreOnS3rver, StrayColdPacksListedFromASecondBucketCanBeDeleted) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({"hot", "cold"});
  auto opened = open_s3(settings(s3->endpoint() + "/", "hot", "h/"), settings(s3->endpoint(), "cold", "frozen/"));
  Store& store = *opened;
  std::string cold = pack_key(pack::Tier::Cold, Id16{0xab, 1});
  std::string hot = pack_key(pack::Tier::Hot, Id16{0xcd, 2});
  control::Control control;
  ASSERT_TRUE(store.put(cold, pattern(1000, 1), pack::Tier::Cold, control));
  ASSERT_TRUE(store.put(hot, pattern(1000, 2), pack::Tier::Hot, control));

  FakeWaits waits;
  auto cold_bucket = waits.store(*s3, "cold", "");
  EXPECT_EQ(keys_of(cold_bucket->list("").value()), std::vector<std::string>{"frozen/" + cold});

  auto listed = store.list("packs/cold/").value();
  ASSERT_EQ(keys_of(listed), std::vector<std::string>{cold});
  EXPECT_EQ(pack_id_from_key(listed[0].key), (Id16{0xab, 1}));
  EXPECT_EQ(keys_of(store.list("packs/").value()), std::vector<std::string>{hot});

  ASSERT_TRUE(store.remove(listed[0].key));
  auto gone = store.get(cold);
  ASSERT_FALSE(gone);
  const Refused* refused = find_refused(gone.error());
  ASSERT_NE(refused, nullptr) << gone.error().full();
  EXPECT_EQ(refused->status, 404);
  EXPECT_TRUE(store.list("packs/cold/").value().empty());
}

}  // namespace
}  // namespace ferrolune::store::http
