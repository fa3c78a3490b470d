// The hosted store end to end: the HTTP store over the hosted signer, with
// the fake account service signing requests for s3rver. It keeps the store
// contract, carries a backup's objects there and back, and opens only once
// the service has named the device's prefix.
#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/crypto/blake3.h"
#include "core/index/segment_pack.h"
#include "core/pack/pack.h"
#include "core/repo/repo.h"
#include "core/store/cloud_session.h"
#include "core/store/cloud_signer.h"
#include "core/store/cloud_store.h"
#include "tests/support/account_service.h"
#include "tests/support/faulty_store.h"
#include "tests/support/s3rver.h"
#include "tests/support/s3rver_skip.h"
#include "tests/support/store_contract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace ferrolune::store::cloud {
namespace {

using std::chrono::milliseconds;
using testing::FakeAccountService;
using testing::S3rver;
using testing::ScriptedAnswer;

const std::string kBucket = "hosted";
const std::string kEmail = "anna@example.com";

// Retries wait on a fake clock, so that failing reads end at once.
struct FakeWaits {
  platform::FakeClock clock;
  platform::FakeSleeper sleeper{clock};
  http::Seams seams() { return http::Seams{&sleeper, &platform::system_clock(), {}, {}}; }
};

// A fake service with one account and one device ("d1") over `endpoint`.
struct Service {
  explicit Service(const std::string& endpoint) : fake(endpoint, kBucket) {
    fake.add_account(kEmail);
    token = fake.add_device(kEmail, "Anna's Mac", std::string(64, '0'));
  }
  Result<std::shared_ptr<Store>> open(FakeWaits& waits, bool moving_in = false) {
    return open_cloud(fake.api(), token, moving_in, {}, waits.seams());
  }
  FakeAccountService fake;
  std::string token;
};

// s3rver and the service start at the first use, so that cases that skip
// start none.
class CloudHarness final : public testing::StoreHarness {
 public:
  std::shared_ptr<Store> store() override {
    if (!store_) store_ = service().open(waits_).value();
    return store_;
  }
  void plant(const std::string& key, uint64_t size) override {
    server().plant(kBucket, FakeAccountService::prefix_of("d1") + key, size);
  }
  bool refuses_short_ranges() const override { return false; }
  bool lists_sorted() const override { return true; }
  // s3rver writes an upload into place as it arrives.
  bool keeps_objects_whole() const override { return false; }
  // The service signs, but for storage that is gone.
  std::optional<Unreachable> unreachable() override {
    uint16_t closed = testing::ScriptedServer().port();  // nothing listens there now
    gone_ = std::make_unique<Service>(fmt::format("http://127.0.0.1:{}", closed));
    return Unreachable{gone_->open(waits_).value(), "uploading snapshots/abc", "fetching config",
                       "listing "};
  }

 private:
  S3rver& server() {
    if (!s3_) s3_ = S3rver::start({kBucket});
    return *s3_;
  }
  Service& service() {
    if (!service_) service_ = std::make_unique<Service>(server().endpoint());
    return *service_;
  }

  FakeWaits waits_;
  std::unique_ptr<S3rver> s3_;
  std::unique_ptr<Service> service_, gone_;
  std::shared_ptr<Store> store_;
};

const bool registered = (!S3rver::unavailable() || S3rver::required()) &&
                        testing::register_store_contract(
                            "HostedOnS3rver", [] { return std::make_unique<CloudHarness>(); });

TEST(OpenCloud, AsksForThePrefixFirst) {
  FakeWaits waits;
  Service service("http://127.0.0.1:9");
  auto opened = open_cloud(service.fake.api() + "///", service.token, false, {}, waits.seams());
  ASSERT_TRUE(opened) << opened.error().full();
  auto* hosted = dynamic_cast<http::HttpStore<CloudSigner>*>(opened->get());
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(hosted->prefix(), "devices/d1/");
  auto sent = service.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/sign");
  EXPECT_EQ(sent[0].body, "[]");
}

TEST(OpenCloud, FailuresWhileMovingInSayTheMoveDidNotFinish) {
  struct Case {
    uint16_t status;
    bool moving_in;
    std::string want;
  };
  const Case cases[] = {
      {401, false, std::string(kNotConnected)},
      {401, true, std::string(kMoveUnfinished)},
      {403, true, "the service's words"},
      {503, true, "the service's words"},
      {429, false, "the service's words"},
  };
  for (const Case& c : cases) {
    FakeWaits waits;
    Service service("http://127.0.0.1:9");
    service.fake.script("/v1/sign", ScriptedAnswer::text(c.status, R"({"error":"the service's words"})"));
    auto opened = service.open(waits, c.moving_in);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full(), c.want);
    EXPECT_EQ(service.fake.requests().size(), 1u) << "nothing is retried";
  }
}

Id16 blob_id(const keys::Keys& keys, ByteView content) {
  blake3::Digest d = blake3::keyed_hash(keys.blob_id_key(), content);
  Id16 id;
  std::copy_n(d.begin(), id.size(), id.begin());
  return id;
}

using ferrolune::testing::copy_of;

// A backup's objects go out through one computer's store and come back
// through a second one's: the repository's config (read by a second
// handle), packs of each tier read whole and by range, an index segment and
// a snapshot. Every request was signed by the service, under the device's
// prefix.
TEST(CloudStoreOnS3rver, ABackupsObjectsComeBackThroughASecondHandle) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({kBucket});
  FakeAccountService fake(s3->endpoint(), kBucket);
  fake.add_account(kEmail);
  keys::Keys keys = keys::Keys::generate();
  auto token = Session::resume(fake.api(), fake.sign_in(kEmail)).add_device("Anna's Mac", keys);
  ASSERT_TRUE(token) << token.error().full();
  FakeWaits waits;
  testing::TempDir dir;
  platform::FakeClock clock;

  auto first = open_cloud(fake.api(), *token, false, {}, waits.seams());
  ASSERT_TRUE(first) << first.error().full();
  auto made = repo::Repo::init(*first, copy_of(keys), dir / "a", clock);
  ASSERT_TRUE(made) << made.error().full();

  control::Control control;
  std::vector<pack::FinishedPack> packs;
  for (pack::Tier tier : {pack::Tier::Meta, pack::Tier::Hot, pack::Tier::Cold}) {
    pack::PackBuilder builder(keys, tier, 1 << 20);
    std::string content = fmt::format("a chunk of the {} tier", static_cast<int>(tier));
    ASSERT_TRUE(builder.add_prepared(blob_id(keys, as_bytes(content)), pack::BlobKind::Data,
                                     as_bytes(content), std::nullopt));
    packs.push_back(std::move(builder).finish());
    ASSERT_TRUE((*first)->put(pack_key(tier, packs.back().id), packs.back().bytes, tier, control));
  }
  std::vector<index::SegmentPack> segment_packs;
  for (const auto& p : packs) {
    segment_packs.push_back({p.id, p.tier, p.bytes.size(), p.entries});
  }
  Bytes segment;
  index::encode_segment(segment_packs, segment);
  Bytes sealed_segment = keys.seal("segment", segment);
  Bytes snapshot = keys.seal("snapshot", as_bytes(R"({"roots":[]})"));
  ASSERT_TRUE((*first)->put("index/00000000000000000000000000000001", sealed_segment, pack::Tier::Meta, control));
  ASSERT_TRUE((*first)->put("snapshots/00000000000000000000000000000002", snapshot, pack::Tier::Meta, control));
  ASSERT_TRUE((*first)->report_usage(12'345));
  EXPECT_EQ(fake.stored_bytes("d1"), 12'345u);

  // The second computer's store and handle.
  auto second = open_cloud(fake.api(), *token, false, {}, waits.seams());
  ASSERT_TRUE(second) << second.error().full();
  auto opened = repo::Repo::open_on(*second, copy_of(keys), dir / "b", "", clock);
  ASSERT_TRUE(opened) << opened.error().full();
  // The object under "index/" is no segment of this backup's making.
  EXPECT_EQ((*opened)->unreadable(),
            std::vector<std::string>{"index/00000000000000000000000000000001"});

  for (const auto& p : packs) {
    std::string key = pack_key(p.tier, p.id);
    auto whole = (*second)->get(key);
    ASSERT_TRUE(whole) << whole.error().full();
    EXPECT_EQ(*whole, p.bytes);
    EXPECT_TRUE(pack::read_table(keys, *whole)) << key;
    const pack::PackEntry& e = p.entries.at(0);
    auto record = (*second)->get_range(key, e.offset, e.len);
    ASSERT_TRUE(record) << record.error().full();
    auto blob = pack::open_blob(keys, p.id, e.id, e.offset, *record);
    ASSERT_TRUE(blob) << blob.error().full();
    EXPECT_EQ(as_text(*blob), fmt::format("a chunk of the {} tier", static_cast<int>(p.tier)));
  }
  auto read_segment = (*second)->get("index/00000000000000000000000000000001");
  ASSERT_TRUE(read_segment);
  EXPECT_EQ(keys.open("segment", *read_segment).value(), segment);
  EXPECT_EQ(keys.open("snapshot", (*second)->get("snapshots/00000000000000000000000000000002").value()).value(),
            Bytes(as_bytes(R"({"roots":[]})").begin(), as_bytes(R"({"roots":[]})").end()));
  auto listed = (*second)->list("packs/");
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(listed->size(), 3u);
  for (const auto& o : *listed) EXPECT_TRUE(o.key.starts_with("packs/")) << o.key;

  // Everything went through "/v1/sign", and the cold pack asked for the cold tier.
  bool cold_asked = false;
  for (const auto& r : fake.requests_to("/v1/sign")) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + *token);
    cold_asked |= r.body.find(R"("tier":"cold")") != std::string::npos;
  }
  EXPECT_TRUE(cold_asked);
}

}  // namespace
}  // namespace ferrolune::store::cloud
