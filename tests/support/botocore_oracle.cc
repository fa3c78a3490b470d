/*
 * Has botocore sign test requests and takes URLs apart for comparison. botocore_presign writes the
 * cases as one JSON array to a temporary file, feeds it to a Python script and reads back an array
 * of answers. split_url stands alone and leaves percent-encoding untouched, so differences in
 * encoding stay visible.
 */
#include "tests/support/botocore_oracle.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace ferrolune::testing {
namespace {

nlohmann::json pairs_json(const store::sigv4::Pairs& pairs) {
  auto out = nlohmann::json::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

nlohmann::json case_json(const PresignCase& c) {
  // A missing key is sent as null, which keeps it apart from an empty one.
  return {{"method", c.method},
          {"endpoint", c.target.endpoint},
          {"region", c.target.region},
          {"bucket", c.target.bucket},
          {"access_key", c.target.access_key},
          {"secret_key", c.target.secret_key},
          {"prefix", c.target.prefix},
          {"key", c.key ? nlohmann::json(*c.key) : nlohmann::json(nullptr)},
          {"query", pairs_json(c.query)},
          {"headers", pairs_json(c.headers)},
          {"expires", c.expires},
          {"time", c.time}};
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  // Output of a command that failed is dropped whole, so a partial answer can't pass for a result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  return out;
}

}  // namespace

std::vector<OracleUrl> botocore_presign(const std::vector<PresignCase>& cases) {
  TempDir dir("ferrolune-botocore");
  auto input = nlohmann::json::array();
  for (const PresignCase& c : cases) input.push_back(case_json(c));
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python reads it.
  std::ofstream(dir / "cases.json") << input.dump();
  std::string out = run(fmt::format("/usr/bin/python3 {}/botocore_presign.py < {}",
                                    FERROLUNE_TOOLS_DIR, (dir / "cases.json").string()));
  std::vector<OracleUrl> urls;
  // With exceptions off, empty or broken output gives a discarded value, which the next check
  // turns into a test failure.
  auto answer = nlohmann::json::parse(out, nullptr, false);
  if (answer.is_discarded() || answer.size() != cases.size()) {
    ADD_FAILURE() << "botocore could not sign the cases (is python3-botocore installed?)";
    return urls;
  }
  for (const auto& a : answer) urls.push_back({a.at("url"), a.at("path")});
  return urls;
}

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  size_t q = url.find('?');
  parts.base = std::string(url.substr(0, q));
  std::string_view query = q == std::string_view::npos ? "" : url.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Set anew for each pair, so the last one decides: "a=1&X-Amz-Signature=ff" gives true, and a
    // further "&b=2" makes it false.
    parts.signature_last = name == "X-Amz-Signature";
    if (parts.signature_last) {
      parts.signature = value;
    } else {
      parts.params.emplace(std::move(name), std::move(value));
    }
  }
  return parts;
}

}  // namespace ferrolune::testing
