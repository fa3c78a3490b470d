// The command line read in-process: records, mistakes and help texts.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cli/commands/table.h"
#include "cli/console/gate.h"
#include "cli/grammar/parse.h"
#include "update/build_origin.h"

namespace ferrolune::cli {
namespace {

// Reads a line as if typed after the program's name, since parse_cli expects argument zero in
// front. The plain styles keep colour codes out of the texts, so that tests can compare them byte
// for byte.
std::variant<Cli, Exit> run(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/ferrolune");
  return parse_cli(args, Styles{Style(), Style()});
}

// For lines that must be accepted. It returns a value, so it can't use ASSERT, which needs a void
// function. After a refusal it records the failure and hands back a Trust record, on which a
// caller's std::get for another command throws.
CliCommand chosen(const std::vector<std::string>& args) {
  auto r = run(args);
  if (auto* exit = std::get_if<Exit>(&r)) {
    ADD_FAILURE() << "refused: " << exit->text;
    return cmd::Trust{};
  }
  return std::get<Cli>(r).command;
}

// For lines that must end in an Exit: help and the version do so as well as mistakes. If the line
// was accepted, the failure is already recorded, and the empty Exit only lets the caller go on.
Exit ended(const std::vector<std::string>& args) {
  auto r = run(args);
  if (auto* exit = std::get_if<Exit>(&r)) return *exit;
  ADD_FAILURE() << "accepted";
  return {};
}

// Every help text, hidden commands' too, and the refusal of an app-only
// command speak of this computer as Linux has it: no Mac, no macOS service,
// no build option this project doesn't have. A person at a terminal holds
// the app's place, so the refusal sends them there.
TEST(Grammar, TextsNameNothingThisComputerLacks) {
  // The refusal isn't taken from the command tree, so the walk below wouldn't find it; it goes in
  // by hand.
  std::vector<std::string> texts{std::string(main::kNotTheApp)};
  // A lambda can't name itself in its own body, so it is handed itself as `self`. That lets it go
  // down to nested commands such as `network block`.
  auto collect = [&](const CommandDecl& c, auto& self) -> void {
    texts.push_back(c.about);
    texts.push_back(c.after_help);
    for (const ArgDecl& a : c.args) texts.push_back(a.help);
    for (const CommandDecl& sub : c.subcommands) self(sub, self);
  };
  collect(command(), collect);
  for (const std::string& text : texts) {
    for (const char* word : {"Mac", "macOS", "Launchd", "launchd", "Full Disk Access", "--features"}) {
      // This is a plain search that heeds case and ignores word ends: \"Mac\" doesn't cover
      // \"macOS\", which is why both are listed, and a text with the word \"Machine\" would fail
      // too.
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
    }
  }
  EXPECT_NE(std::string_view(main::kNotTheApp).find("at a terminal"), std::string_view::npos);
}

// A new command needs the same position among the declarations and in the CliCommand variant. If
// it can't be parsed by its name alone it also needs an entry in `needs`, and if it is hidden, one
// in the expected set.
TEST(Grammar, ThirtyFiveCommandsInRecordOrderFiveHidden) {
  CommandDecl root = command();
  std::vector<std::string> names;
  std::set<std::string> hidden;
  for (const auto& c : root.subcommands) {
    // The help command sits in the tree but has no record of its own, so counting it would upset
    // the comparison with the variant's size.
    if (c.is_help_command()) continue;
    names.push_back(c.name);
    if (c.hidden) hidden.insert(c.name);
  }
  // Stops the test on a mismatch, because the positions looked up below mean nothing once the two
  // lists differ in length.
  ASSERT_EQ(names.size(), std::variant_size_v<CliCommand>);
  EXPECT_EQ(names.front(), "init");
  EXPECT_EQ(names[10], "backup-now");
  EXPECT_EQ(names.back(), "refused-versions");
  EXPECT_EQ(hidden, (std::set<std::string>{"sign-in", "computers", "access", "health",
                                           "refused-versions"}));
  // Every command reads into its own variant, in the same order.
  for (size_t i = 0; i < names.size(); ++i) {
    // The least these commands need to be accepted: a required option, a positional value or, for
    // two-step, a subcommand. A command that isn't here has to parse with nothing after its name.
    static const std::map<std::string, std::vector<std::string>> needs = {
        {"sign-in", {"--cloud", "c"}}, {"request-code", {"--cloud", "c"}},
        {"computers", {"--cloud", "c"}}, {"two-step", {"on"}}, {"ls", {"/p"}},
        {"versions", {"/p"}}, {"search", {"n"}}, {"restore", {"--to", "/t"}}, {"why", {"/p"}}};
    std::vector<std::string> line{names[i]};
    if (auto it = needs.find(names[i]); it != needs.end()) {
      line.insert(line.end(), it->second.begin(), it->second.end());
    }
    auto r = run(line);
    auto* cli = std::get_if<Cli>(&r);
    ASSERT_TRUE(cli) << names[i];
    // index() is the position of the record the line was read into: backup-now is names[10], so
    // its record must be alternative 10.
    EXPECT_EQ(cli->command.index(), i) << names[i];
  }
}

TEST(Grammar, RecordsOfAcceptedLines) {
  auto init = std::get<cmd::Init>(chosen({"init"}));
  EXPECT_FALSE(init.cloud || init.local || init.s3_config);
  EXPECT_TRUE(init.source.empty());
  EXPECT_FALSE(init.machine);

  // --source may be repeated, and its values are kept in the order typed, whether they follow a
  // space or an equals sign. The flag between them takes no value.
  init = std::get<cmd::Init>(chosen({"init", "--source", "/b", "--machine", "--source=/a"}));
  EXPECT_EQ(init.source, (std::vector<Path>{"/b", "/a"}));
  EXPECT_TRUE(init.machine);

  // `backup` is another way to say `backup-now`: both are read into cmd::Backup.
  EXPECT_TRUE(std::holds_alternative<cmd::Backup>(chosen({"backup"})));
  auto backup = std::get<cmd::Backup>(chosen({"backup-now", "--full"}));
  EXPECT_TRUE(backup.full);
  EXPECT_FALSE(backup.json);

  auto activity = std::get<cmd::Activity>(chosen({"activity"}));
  EXPECT_EQ(activity.days, 30u);
  EXPECT_EQ(activity.limit, 200u);
  EXPECT_FALSE(activity.json);
  // Comparing doubles exactly holds here, as the default and the literal are both the double
  // nearest to 0.05. The two ends of the range, 0 and 1, are accepted.
  EXPECT_EQ(std::get<cmd::Check>(chosen({"check"})).sample, 0.05);
  EXPECT_EQ(std::get<cmd::Check>(chosen({"check", "--sample", "1"})).sample, 1.0);
  EXPECT_EQ(std::get<cmd::Check>(chosen({"check", "--sample", "0"})).sample, 0.0);

  // `network` and `drives` are accepted without a subcommand, and the record then holds none.
  // `two-step` by itself is answered with its help instead, as HelpAndVersion checks.
  EXPECT_FALSE(std::get<cmd::Network>(chosen({"network"})).command);
  auto block = std::get<cmd::Network>(chosen({"network", "block"})).command;
  ASSERT_TRUE(block);
  // The name is optional for block but required for unblock, whose absence is among the mistakes
  // below.
  EXPECT_FALSE(std::get<cmd::Block>(*block).name);
  auto unblock = std::get<cmd::Network>(chosen({"network", "unblock", "Home"})).command;
  EXPECT_EQ(std::get<cmd::Unblock>(*unblock).name, "Home");
  EXPECT_FALSE(std::get<cmd::Drives>(chosen({"drives"})).command);
  EXPECT_TRUE(std::holds_alternative<cmd::Off>(
      std::get<cmd::TwoStep>(chosen({"two-step", "off"})).command));

  auto restore = std::get<cmd::Restore>(chosen({"restore", "--to", "/tmp/x"}));
  EXPECT_FALSE(restore.path);
  EXPECT_FALSE(restore.at);
  EXPECT_EQ(restore.to, "/tmp/x");

  // A start without an end passes the grammar, so whatever takes this record must be ready for an
  // empty end.
  auto hours = std::get<cmd::QuietHours>(chosen({"quiet-hours", "22:00"}));
  EXPECT_EQ(hours.start, "22:00");
  EXPECT_FALSE(hours.end);

  EXPECT_EQ(std::get<cmd::Pause>(chosen({"pause", "--for", "600"})).minutes, 600u);
  // A leading plus sign is part of a valid number. It doesn't get round the lower limit: `+0` is
  // refused below just as `0` is.
  EXPECT_EQ(std::get<cmd::Pause>(chosen({"pause", "--for", "+1"})).minutes, 1u);

  auto ls = std::get<cmd::Ls>(chosen({"ls", "/Users", "--at", "12/3F2a"}));
  // The text splits at the slash into the number 12 and the rest, whose letters keep their case.
  EXPECT_EQ(ls.at, (restore::At{12, "3F2a"}));
  auto search = std::get<cmd::Search>(chosen({"search", "--limit", "18446744073709551615", "x"}));
  // The largest uint64_t still fits. One more, 18446744073709551616, is refused as too large in
  // the pause case below.
  EXPECT_EQ(search.limit, UINT64_MAX);

  // Paths are bytes; text must be UTF-8. "--" lets a path begin with "-".
  EXPECT_EQ(std::get<cmd::Why>(chosen({"why", "/a\xff"})).path, Path("/a\xff"));
  EXPECT_EQ(std::get<cmd::Why>(chosen({"why", "--", "-x"})).path, Path("-x"));
  // A dash alone is a value and not an option, so it needs no \"--\" before it.
  EXPECT_EQ(std::get<cmd::Why>(chosen({"why", "-"})).path, Path("-"));
  EXPECT_TRUE(std::holds_alternative<cmd::Health>(chosen({"health"})));
}

// The texts are compared whole, since their layout depends on the mistake. Conflicts, missing
// arguments and unknown names carry a usage line; a value that is empty or can't be read, such as
// `--for ten`, doesn't.
TEST(Grammar, MistakesEndWithTheirTextAndStatusTwo) {
  struct Case {
    std::vector<std::string> line;
    std::string printed;
  };
  // The leading line break makes the blank line before the hint, because each text this is added
  // to has already ended its own line.
  const std::string more = "\nFor more information, try '--help'.\n";
  // A separate word that begins with a dash is read as an option, so `--for -5` is an unexpected
  // argument; the negative samples use an equals sign to be judged as values. 1e400 is a
  // well-formed number too large for a double, so it gets the message about the range, where
  // `half` gets the one about the literal. A tip appears only when a known name is close:
  // `footprnt` has one, `zzz` has none.
  const Case cases[] = {
      {{"init", "--cloud", "x", "--local", "/y"},
       "error: the argument '--cloud <CLOUD>' cannot be used with '--local <LOCAL>'\n\n"
       "Usage: ferrolune init [--cloud <CLOUD>] [--local <LOCAL>] [--s3-config <S3_CONFIG>] "
       "[--source <SOURCE>]... [--machine]\n" + more},
      {{"recover", "--s3-config", "/c", "--local", "/y"},
       "error: the argument '--s3-config <S3_CONFIG>' cannot be used with '--local <LOCAL>'\n\n"
       "Usage: ferrolune recover [--cloud <CLOUD>] [--local <LOCAL>] [--s3-config <S3_CONFIG>] "
       "[--machine]\n" + more},
      {{"init", "--cloud", "x", "--local", "/y", "--s3-config", "/z"},
       "error: the argument '--cloud <CLOUD>' cannot be used with:\n  --local <LOCAL>\n"
       "  --s3-config <S3_CONFIG>\n\nUsage: ferrolune init [--cloud <CLOUD>] [--local <LOCAL>] "
       "[--s3-config <S3_CONFIG>] [--source <SOURCE>]... [--machine]\n" + more},
      {{"status", "--json", "--json"},
       "error: the argument '--json' cannot be used multiple times\n\n"
       "Usage: ferrolune status [--json]\n" + more},
      {{"doctor", "--to", "/a", "--to", "/b"},
       "error: the argument '--to <TO>' cannot be used multiple times\n\n"
       "Usage: ferrolune doctor [--to <TO>] [--json]\n" + more},
      {{"restore", "/x"},
       "error: the following required arguments were not provided:\n  --to <TO>\n\n"
       "Usage: ferrolune restore --to <TO> [--at <AT>] [PATH]\n" + more},
      {{"sign-in"},
       "error: the following required arguments were not provided:\n  --cloud <CLOUD>\n\n"
       "Usage: ferrolune sign-in --cloud <CLOUD>\n" + more},
      {{"network", "unblock"},
       "error: the following required arguments were not provided:\n  <NAME>\n\n"
       "Usage: ferrolune network unblock <NAME>\n" + more},
      {{"ls", "/x", "--at", "12/xy"},
       "error: invalid value '12/xy' for '--at <AT>': 12/xy isn't a snapshot. `ferrolune "
       "snapshots` lists them\n" + more},
      {{"pause", "--for", "-5"},
       "error: unexpected argument '-5' found\n\nUsage: ferrolune pause [--for <MINUTES>]\n" +
           more},
      // A pause of no minutes is no pause.
      {{"pause", "--for", "0"},
       "error: invalid value '0' for '--for <MINUTES>': it must be 1 or more\n" + more},
      {{"pause", "--for", "+0"},
       "error: invalid value '+0' for '--for <MINUTES>': it must be 1 or more\n" + more},
      {{"pause", "--for", "ten"},
       "error: invalid value 'ten' for '--for <MINUTES>': invalid digit found in string\n" + more},
      {{"pause", "--for", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--for <MINUTES>': number too large to "
       "fit in target type\n" + more},
      {{"pause", "--for="},
       "error: invalid value '' for '--for <MINUTES>': cannot parse integer from empty string\n" +
           more},
      {{"check", "--sample", "half"},
       "error: invalid value 'half' for '--sample <SAMPLE>': invalid float literal\n" + more},
      {{"check", "--sample", "NaN"},
       "error: invalid value 'NaN' for '--sample <SAMPLE>': not a number from 0 to 1\n" + more},
      {{"check", "--sample=-inf"},
       "error: invalid value '-inf' for '--sample <SAMPLE>': not a number from 0 to 1\n" + more},
      {{"check", "--sample", "1e400"},
       "error: invalid value '1e400' for '--sample <SAMPLE>': not a number from 0 to 1\n" + more},
      {{"check", "--sample=-0.5"},
       "error: invalid value '-0.5' for '--sample <SAMPLE>': not a number from 0 to 1\n" + more},
      {{"check", "--sample", "2"},
       "error: invalid value '2' for '--sample <SAMPLE>': not a number from 0 to 1\n" + more},
      {{"why", ""}, "error: a value is required for '<PATH>' but none was supplied\n" + more},
      {{"restore", "--to", ""},
       "error: a value is required for '--to <TO>' but none was supplied\n" + more},
      {{"sign-in", "--cloud"},
       "error: a value is required for '--cloud <CLOUD>' but none was supplied\n" + more},
      {{"search", "caf\xe9"},
       "error: invalid UTF-8 was detected in one or more arguments\n\n"
       "Usage: ferrolune search [--at <AT>] [--limit <LIMIT>] [--json] <NAME>\n" + more},
      {{"footprnt"},
       "error: unrecognized subcommand 'footprnt'\n\n  tip: a similar subcommand exists: "
       "'footprint'\n\nUsage: ferrolune <COMMAND>\n" + more},
      {{"zzz"}, "error: unrecognized subcommand 'zzz'\n\nUsage: ferrolune <COMMAND>\n" + more},
      {{"status", "--jsn"},
       "error: unexpected argument '--jsn' found\n\n  tip: a similar argument exists: '--json'\n\n"
       "Usage: ferrolune status [--json]\n" + more},
      {{"status", "--version"},
       "error: unexpected argument '--version' found\n\nUsage: ferrolune status [--json]\n" +
           more},
      {{"init", "--sorce", "/a"},
       "error: unexpected argument '--sorce' found\n\n  tip: a similar argument exists: "
       "'--source'\n\nUsage: ferrolune init [--cloud <CLOUD>] [--local <LOCAL>] "
       "[--s3-config <S3_CONFIG>] [--source <SOURCE>]... [--machine]\n" + more},
      {{"quiet-hours", "1", "2", "3"},
       "error: unexpected argument '3' found\n\nUsage: ferrolune quiet-hours [START] [END]\n" +
           more},
      {{"status", "--json=yes"},
       "error: unexpected value 'yes' for '--json' found; no more were expected\n\n"
       "Usage: ferrolune status [--json]\n" + more},
      {{"ls", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n\n"
       "Usage: ferrolune ls [--at <AT>] <PATH>\n" + more},
      // The usage line shows every option the command takes.
      {{"ls"},
       "error: the following required arguments were not provided:\n  <PATH>\n\n"
       "Usage: ferrolune ls [--at <AT>] <PATH>\n" + more},
      {{"request-code"},
       "error: the following required arguments were not provided:\n  --cloud <CLOUD>\n\n"
       "Usage: ferrolune request-code --cloud <CLOUD> [--email <EMAIL>]\n" + more},
      {{"help", "nothing"},
       "error: unrecognized subcommand 'nothing'\n\nUsage: ferrolune <COMMAND>\n" + more},
  };
  for (const Case& c : cases) {
    Exit e = ended(c.line);
    EXPECT_EQ(e.status, 2) << c.line[0];
    EXPECT_FALSE(e.to_stdout) << c.line[0];
    EXPECT_EQ(e.text, c.printed);
  }
}

// A mistake on a command line that asks a command for JSON is for a program
// too: its words, plain and on one line, go to standard output as well.
// Only a command that takes --json asks for it; after "--" it is a value.
TEST(Grammar, AMistakeAskedForAsJsonHasItsWordsForAProgram) {
  struct Case {
    std::vector<std::string> line;
    bool json;
    // The mistake without \"error:\", the usage line and the hint. A tip follows after a
    // semicolon, and a missing argument after the colon, where the text for people starts a new
    // line.
    std::string words;
  };
  // In `backup --fulll --json` the flag comes after the mistake and still counts, so the whole
  // line is searched for it and not just the part read so far. `--json=yes` counts as asking too.
  // With `statsu` there is no known command that could take the flag.
  const Case cases[] = {
      {{"backup-now", "--json", "--fulll"}, true,
       "unexpected argument '--fulll' found; a similar argument exists: '--full'"},
      {{"backup", "--fulll", "--json"}, true,
       "unexpected argument '--fulll' found; a similar argument exists: '--full'"},
      {{"status", "--json", "--json"}, true, "the argument '--json' cannot be used multiple times"},
      {{"status", "--json=yes"}, true,
       "unexpected value 'yes' for '--json' found; no more were expected"},
      {{"search", "--json"}, true, "the following required arguments were not provided: <NAME>"},
      {{"doctor", "--json", "--to", ""}, true,
       "a value is required for '--to <TO>' but none was supplied"},
      {{"status", "--jsn"}, false,
       "unexpected argument '--jsn' found; a similar argument exists: '--json'"},
      {{"ls", "/x", "--json"}, false, "unexpected argument '--json' found"},
      {{"statsu", "--json"}, false,
       "unrecognized subcommand 'statsu'; a similar subcommand exists: 'status'"},
      {{"search", "a", "b", "--", "--json"}, false, "unexpected argument 'b' found"},
  };
  // The words are for a program, so they must be the same with colours on. run() has plain styles
  // only, which is why parse_cli is called directly here.
  for (bool styled : {false, true}) {
    for (const Case& c : cases) {
      std::vector<std::string> line = c.line;
      line.insert(line.begin(), "ferrolune");
      auto r = parse_cli(line, Styles{Style(styled), Style(styled)});
      // Ends the test before std::get below could throw on an accepted line.
      ASSERT_TRUE(std::holds_alternative<Exit>(r)) << line[1];
      const Exit& e = std::get<Exit>(r);
      EXPECT_EQ(e.status, 2) << line[1];
      // The label reads line[2], so a case needs at least two arguments after the program name.
      EXPECT_EQ(e.json, c.json) << line[1] << " " << line[2];
      EXPECT_EQ(e.words, c.words) << styled;
    }
  }
  // Help and the version are no mistake.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"status", "--json", "--help"}, std::vector<std::string>{}}) {
    // The empty command line ends with status 2 as a mistake does, yet what it prints is help, so
    // there are no words for a program. With `--help` present, asking for JSON changes nothing.
    Exit e = ended(line);
    EXPECT_FALSE(e.json);
    EXPECT_EQ(e.words, "");
  }
}

TEST(Grammar, HelpAndVersion) {
  Exit version = ended({"--version"});
  // What the build was made from, beside the version.
  EXPECT_EQ(version.text, "ferrolune 0.1.3 (" + std::string(update::build_origin()) + ")\n");
  EXPECT_TRUE(version.to_stdout);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(ended({"-V"}).text, version.text);

  Exit check = ended({"check", "--help"});
  EXPECT_EQ(check.status, 0);
  EXPECT_TRUE(check.to_stdout);
  // The descriptions line up after the longest option, so adding or renaming an option can move
  // the other lines of such a text.
  EXPECT_EQ(check.text,
            "Prove the backup is intact by decrypting a sample of it\n\n"
            "Usage: ferrolune check [OPTIONS]\n\n"
            "Options:\n"
            "      --sample <SAMPLE>  Share of data to read, from 0 to 1 [default: 0.05]\n"
            "  -h, --help             Print help\n");
  EXPECT_EQ(ended({"help", "check"}).text, check.text);
  // The closing text is taken from its constant, so this pins that it follows the options, and its
  // wording can change without touching the test.
  EXPECT_EQ(ended({"restore", "--help"}).text,
            "Restore a file, a folder, or everything\n\n"
            "Usage: ferrolune restore [OPTIONS] --to <TO> [PATH]\n\n"
            "Arguments:\n"
            "  [PATH]  The file or folder as it was backed up. A relative path starts from the "
            "working folder. Omit for everything\n\n"
            "Options:\n"
            "      --to <TO>  The folder to restore into\n"
            "      --at <AT>  Snapshot number, as `snapshots` lists it. Defaults to the latest\n"
            "  -h, --help     Print help\n\n" +
                std::string(main::kWhereItLands));
  // `help` follows a path of names down to a nested command.
  EXPECT_EQ(ended({"help", "network", "block"}).text,
            "Don't back up on the network this computer is on now\n\n"
            "Usage: ferrolune network block [OPTIONS]\n\n"
            "Options:\n"
            "      --name <NAME>  What to call it. Ferrolune can't read a network's name without "
            "asking for your location\n"
            "  -h, --help         Print help\n");
  EXPECT_EQ(ended({"check", "-h"}).text, check.text);

  struct Usage {
    std::vector<std::string> line;
    std::string usage;
  };
  // Help folds optional options into [OPTIONS] and spells out the required ones: for restore, --at
  // is folded and --to stays. The usage line of a mistake lists them all instead. Where -h is the
  // only option, as in quiet-hours, [OPTIONS] is left out. Brackets mark a subcommand that may be
  // omitted (network), angle brackets one that may not (two-step).
  const Usage usages[] = {
      {{"restore", "--help"}, "Usage: ferrolune restore [OPTIONS] --to <TO> [PATH]"},
      {{"search", "--help"}, "Usage: ferrolune search [OPTIONS] <NAME>"},
      {{"quiet-hours", "--help"}, "Usage: ferrolune quiet-hours [START] [END]"},
      {{"network", "--help"}, "Usage: ferrolune network [COMMAND]"},
      {{"help", "two-step"}, "Usage: ferrolune two-step <COMMAND>"},
      {{"--help"}, "Usage: ferrolune <COMMAND>"},
      {{"help", "network", "block"}, "Usage: ferrolune network block [OPTIONS]"},
      {{"network", "help", "unblock"}, "Usage: ferrolune network unblock <NAME>"},
      {{"request-code", "-h"}, "Usage: ferrolune request-code [OPTIONS] --cloud <CLOUD>"},
  };
  for (const Usage& u : usages) {
    // The line breaks on both sides tie the match to a whole line; without the last one, a usage
    // line with extra words at its end would pass.
    EXPECT_NE(ended(u.line).text.find("\n\n" + u.usage + "\n"), std::string::npos) << u.usage;
  }
  // Hidden commands keep their help, and help does not list them.
  EXPECT_TRUE(ended({"health", "--help"}).text.starts_with("For an update: whether"));
  // The two spaces aim at an entry in the list of commands, so the word inside a sentence wouldn't
  // count.
  EXPECT_EQ(ended({"--help"}).text.find("  health"), std::string::npos);

  // With no arguments the text is that of `--help`, but it goes to standard error with status 2,
  // so a script that forgot the command doesn't take it for success.
  Exit none = ended({});
  EXPECT_EQ(none.status, 2);
  EXPECT_FALSE(none.to_stdout);
  EXPECT_EQ(none.text, ended({"--help"}).text);
  // A command that requires a subcommand answers in the same way, with its own help in place of
  // the root's.
  Exit two_step = ended({"two-step"});
  EXPECT_EQ(two_step.status, 2);
  EXPECT_EQ(two_step.text, ended({"two-step", "--help"}).text);
}

TEST(Grammar, ProgramNameComesFromArgumentZero) {
  // Only the last part of the path is the name: `/opt/bin/fl` shows as `fl` in the usage line.
  std::vector<std::string> line{"/opt/bin/fl", "restore", "/x"};
  auto r = parse_cli(line, Styles{Style(), Style()});
  EXPECT_NE(std::get<Exit>(r).text.find("Usage: fl restore --to <TO> [--at <AT>] [PATH]"),
            std::string::npos);
  // Not UTF-8: the declared name, and the parse goes on.
  line = {"/opt/bin/f\xff", "resume"};
  EXPECT_TRUE(std::holds_alternative<Cli>(parse_cli(line, Styles{Style(), Style()})));
  // Visible, whatever it holds.
  line = {"/opt/bin/f\x1b[2J", "restore", "/x"};
  // The escape character is written out and the rest of the name stays as it is, so printing the
  // usage line can't clear the screen.
  EXPECT_NE(std::get<Exit>(parse_cli(line, Styles{Style(), Style()})).text.find(
                "Usage: f\\u{1b}[2J restore"),
            std::string::npos);
  // `resume` above was accepted and showed no name. This line is a mistake, so its usage line
  // reveals that the declared name stands in for the whole unreadable one, with no escaped byte.
  line = {"/opt/bin/f\xff", "restore", "/x"};
  EXPECT_NE(std::get<Exit>(parse_cli(line, Styles{Style(), Style()})).text.find("Usage: ferrolune restore"),
            std::string::npos);
}

// Reaches a refusal that an empty command line doesn't show, since that ends with the help text:
// the matches are made by hand with the root command and no subcommand, and given straight to
// command_from.
TEST(Grammar, ConversionGapsShowTheRootUsage) {
  CommandDecl root = command();
  Matches m;
  // The matches hold just a pointer to the declaration, so `root` has to outlive them.
  m.cmd = &root;
  auto gap = command_from(m);
  // error() may be read only from a failed result, so the test must stop here if the conversion
  // went through.
  ASSERT_FALSE(gap);
  // The formatter takes the ConversionError itself, which is fetched from the general error that
  // carries it.
  Exit e = format_parse_error(*gap.error().root_as<ConversionError>(), Style());
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.text,
            "error: a subcommand is required but one was not provided\n\nUsage: ferrolune "
            "<COMMAND>\n\nFor more information, try '--help'.\n");
}

TEST(Grammar, StyledMistakeMarksItsParts) {
  std::vector<std::string> line{"ferrolune", "footprnt"};
  Exit e = std::get<Exit>(parse_cli(line, Styles{Style(true), Style(true)}));
  // The label is bold and red and the unknown word yellow, each followed by a reset so that the
  // colour doesn't run on; the quotes stay outside the yellow. Only the start is compared, which
  // leaves the styling of the tip and the usage line open.
  EXPECT_TRUE(e.text.starts_with("\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand "
                                 "'\x1b[33mfootprnt\x1b[0m'"))
      << e.text;
}

}  // namespace
}  // namespace ferrolune::cli
