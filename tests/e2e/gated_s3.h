// A throwaway user whose backup lies in a bucket of s3rver behind a
// StorageGate, so that a test can refuse or hold what storage is asked,
// with the agent started on request. Test code.
#pragma once

#include <memory>

#include "tests/e2e/big_backup.h"
#include "tests/support/s3rver_skip.h"
#include "tests/support/storage_gate.h"

namespace ferrolune::testing {

class GatedS3 : public BigBackup {
 protected:
  void set_up_backup() override {
    SKIP_WITHOUT_S3RVER();
    s3_ = S3rver::start({"backups"});
    gate_ = std::make_unique<StorageGate>(s3_->endpoint());
    init_s3(gate_->endpoint());
  }
  // A request held at the gate would keep the agent from stopping.
  void TearDown() override {
    if (gate_) gate_->let_through();
    BigBackup::TearDown();
  }

  std::unique_ptr<S3rver> s3_;
  std::unique_ptr<StorageGate> gate_;
};

}  // namespace ferrolune::testing
