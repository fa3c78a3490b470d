// A store that passes every call to another, for test stores that change
// only one or two calls of a real one (answer a thaw, keep the instruction
// handler). The defaults of the store interface stay the interface's own
// unless the deriving store overrides them. Thread-safe as the wrapped
// store is. Header-only.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/store.h"

namespace ferrolune::testing {

class ForwardingStore : public store::Store {
 public:
  explicit ForwardingStore(std::shared_ptr<store::Store> inner) : inner_(std::move(inner)) {}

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
