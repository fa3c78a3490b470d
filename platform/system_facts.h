// What this computer is, for a report a person sends to support: the
// system's name and version (/etc/os-release), the kernel release, the
// maker's product name (DMI) and the processor's model.
//
// Every fact is read from a file under a root folder ("/" in production,
// a folder of the test's own in tests). A fact that can't be read is the
// empty text; nothing here fails. Texts are UTF-8, bad bytes replaced.
//
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ferrolune::platform {

struct SystemFacts {
  std::string os;       // PRETTY_NAME, else NAME and VERSION_ID
  std::string kernel;   // the kernel release, "6.1.0-18-amd64"
  std::string model;    // the DMI product name
  std::string cpu;      // the first processor's model name
  long cores = 0;       // processors online; 0 when unknown

  static SystemFacts read(const std::filesystem::path& root = "/");
};

// The name of an os-release text (see above): the value unquoted, "\"",
// "\\", "\$" and "\`" unescaped inside double quotes.
std::string os_name(std::string_view os_release);
// The value of the first "model name" line of a cpuinfo text, trimmed.
std::string cpu_model(std::string_view cpuinfo);

}  // namespace ferrolune::platform
