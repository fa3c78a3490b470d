// `init --help` and the README explain the S3 storage file: every key its
// reader takes is named, and the example given reads back as a file with a
// cold bucket, so neither can drift from the reader unseen.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/commands/place.h"
#include "cli/commands/table.h"
#include "cli/grammar/parse.h"
#include "core/json/json_record.h"
#include "core/records/settings.h"

namespace ferrolune::cli {
namespace {

std::string init_help() {
  std::vector<std::string> args{"/usr/bin/ferrolune", "init", "--help"};
  auto r = parse_cli(args, Styles{Style(), Style()});
  auto* exit = std::get_if<Exit>(&r);
  if (exit == nullptr) {
    ADD_FAILURE() << "init --help was taken as a command";
    return {};
  }
  return exit->text;
}

// The lines from the one that is `open` alone (after indentation) to the
// next that is `close` alone, both included.
std::string block_between(const std::string& text, std::string_view open, std::string_view close) {
  std::istringstream lines(text);
  std::string line, out;
  bool in = false;
  auto trimmed = [](const std::string& l) {
    size_t first = l.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : l.substr(first);
  };
  while (std::getline(lines, line)) {
    if (!in && trimmed(line) == open) in = true;
    if (in) out += line + "\n";
    if (in && trimmed(line) == close) break;
  }
  return out;
}

void expect_example_reads(const std::string& example, std::string_view where) {
  ASSERT_FALSE(example.empty()) << "no example in " << where;
  auto file = json::deserialize_json<config::S3File>(example);
  ASSERT_TRUE(file) << where << ": " << file.error().full();
  EXPECT_TRUE(file->cold.has_value()) << where;
  EXPECT_FALSE(file->hot.prefix.empty()) << where;
}

TEST(StorageFileHelp, InitHelpNamesEveryKeyTheReaderTakes) {
  const std::string help = init_help();
  auto each_named = [&](const auto& names) {
    for (std::string_view name : names) {
      EXPECT_NE(help.find("\"" + std::string(name) + "\""), std::string::npos) << name;
    }
  };
  each_named(config::S3File::json_form().names);
  each_named(config::S3Config::json_form().names);
  EXPECT_NE(help.find("--s3-config"), std::string::npos);
}

TEST(StorageFileHelp, ExamplesReadAsAFileWithAColdBucket) {
  expect_example_reads(block_between(init_help(), "{", "}"), "init --help");

  std::ifstream readme(std::string(FERROLUNE_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  const size_t section = all.find("# S3 storage\n");
  ASSERT_NE(section, std::string::npos);
  const std::string rest = all.substr(section);
  const size_t start = rest.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = rest.find("```\n", start + 8);
  expect_example_reads(rest.substr(start + 8, end - start - 8), "README");
}

// The block is read at a terminal: no line past 80 columns.
TEST(StorageFileHelp, FitsATerminal) {
  std::istringstream lines{std::string(main::kS3FileHelp)};
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace ferrolune::cli
