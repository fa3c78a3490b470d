// A home folder of the tests' own for the settings side: the state folder
// and the keeper live under it, so no test touches the real home.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/crypto/keys.h"
#include "core/state/keychain.h"
#include "core/state/state_folder.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

class StateHome {
 public:
  const config::Home& home() const { return home_; }
  std::filesystem::path folder() const { return *home_ / config::kStateFolder; }
  std::filesystem::path settings() const { return folder() / "config.json"; }

  void write(const std::filesystem::path& file, const std::string& text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  void write_settings(const std::string& text) const { write(settings(), text); }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Keeps the key set's master key in this home's keeper.
  void keep(const keys::Keys& keys) const {
    ASSERT_TRUE(keychain::save_master_key(keys.master(), home_));
  }

 private:
  TempDir dir_{"ferrolune-home"};
  config::Home home_ = dir_.path();
};

// Makes `file` (and its folder) exactly `size` bytes long without writing
// them: a sparse file, for limits in the megabytes.
inline void size_file(const std::filesystem::path& file, uint64_t size) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::app).close();
  std::filesystem::resize_file(file, size);
}

}  // namespace ferrolune::testing
