// A store that passes every call on to another: the base of test stores
// that change one or two calls and leave the rest alone.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/store.h"

namespace ferrolune::testing {

class PassingStore : public store::Store {
 public:
  explicit PassingStore(std::shared_ptr<store::Store> inner) : inner_(std::move(inner)) {}
  Result<void> put(std::string_view key, ByteView bytes, pack::Tier tier,
                   control::Control& control) override {
    return inner_->put(key, bytes, tier, control);
  }
  Result<Bytes> get(std::string_view key) override { return inner_->get(key); }
  Result<Bytes> get_range(std::string_view key, uint64_t offset, uint64_t length) override {
    return inner_->get_range(key, offset, length);
  }
  Result<std::vector<store::ObjectInfo>> list(std::string_view prefix) override {
    return inner_->list(prefix);
  }
  Result<void> remove(std::string_view key) override { return inner_->remove(key); }

 protected:
  std::shared_ptr<store::Store> inner_;
};

}  // namespace ferrolune::testing
