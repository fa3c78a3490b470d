// A home folder with an app bundle of a chosen version whose update key is
// the test maker's, and an Update loaded from it with an in-memory anchor.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/key_copy.h"
#include "tests/support/memory_anchor.h"
#include "tests/support/temp_dir.h"
#include "tests/update/test_signing.h"
#include "update/update.h"

namespace ferrolune::testing {

class UpdateFixture {
 public:
  explicit UpdateFixture(const std::string& version = "1.4.0") {
    std::filesystem::create_directories(exe().parent_path());
    std::ofstream(exe()) << "#!/bin/sh\n";
    write_plist(info_plist(version));
  }

  std::filesystem::path bundle() const { return home_ / "Applications/Ferrolune.app"; }
  std::filesystem::path exe() const { return bundle() / "Contents/Resources/bin/ferrolune"; }
  std::filesystem::path folder() const {
    return home_ / "Library/Application Support/Ferrolune/update";
  }
  void write_plist(const std::string& text) const {
    std::ofstream(bundle() / "Contents/Info.plist", std::ios::trunc) << text;
  }

  // A fresh Update, as a new start of the agent would load it.
  std::shared_ptr<update::Update> load(std::optional<std::filesystem::path> exe_path = {}) const {
    return update::Update::load(copy_of(keys_), anchor_,
                                update::Where{home_.path(), exe_path ? exe_path : exe()});
  }

  const keys::Keys& keys() const { return keys_; }
  MemoryAnchor& anchor() const { return *anchor_; }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
  keys::Keys keys_ = keys::Keys::generate();
  std::shared_ptr<MemoryAnchor> anchor_ = std::make_shared<MemoryAnchor>();
};

}  // namespace ferrolune::testing
