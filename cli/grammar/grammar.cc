#include "cli/grammar/grammar.h"

namespace ferrolune::cli {
namespace {

ArgDecl option(std::string id, ValueType type, Occurs occurs, std::string help = {},
               std::string default_text = {}) {
  ArgDecl a;
  a.id = std::move(id);
  a.type = type;
  a.occurs = occurs;
  a.help = std::move(help);
  a.default_text = std::move(default_text);
  return a;
}

ArgDecl flag(std::string id, std::string help = {}) {
  return option(std::move(id), ValueType::Flag, Occurs::Optional, std::move(help));
}

ArgDecl positional(std::string id, ValueType type, Occurs occurs, std::string help = {}) {
  ArgDecl a = option(std::move(id), type, occurs, std::move(help));
  a.positional = true;
  return a;
}

ArgDecl conflicting(ArgDecl arg, std::vector<std::string> with) {
  arg.conflicts = std::move(with);
  return arg;
}

CommandDecl cmd(std::string name, std::string variant, std::string about,
                std::vector<ArgDecl> args = {}) {
  CommandDecl c;
  c.name = std::move(name);
  c.variant = std::move(variant);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}

CommandDecl hidden(CommandDecl c) {
  c.hidden = true;
  return c;
}

constexpr auto kOptional = Occurs::Optional;
constexpr auto kRequired = Occurs::Required;
constexpr auto kRepeatable = Occurs::Repeatable;
constexpr auto kText = ValueType::Text;
constexpr auto kPath = ValueType::Path;

// At most one place a backup lives: the hosted service, a folder, or S3.
std::vector<ArgDecl> backup_place(std::string cloud_help, std::string local_help,
                                  std::string s3_help) {
  return {
      conflicting(option("cloud", kText, kOptional, std::move(cloud_help)),
                  {"local", "s3_config"}),
      conflicting(option("local", kPath, kOptional, std::move(local_help)), {"s3_config"}),
      option("s3_config", kPath, kOptional, std::move(s3_help)),
  };
}

CommandDecl init() {
  auto args = backup_place("Sign in to the hosted service at this address",
                           "Back up to a folder or drive",
                           "JSON file describing hot and optional cold S3 storage");
  args.push_back(option("source", kPath, kRepeatable,
                        "Folders to protect. Defaults to your home folder"));
  args.push_back(flag("machine",
                      "For the app: take a `sign-in` session on stdin, as JSON, and print the "
                      "words as JSON"));
  return cmd("init", "Init", "Create a new encrypted backup. Prints your 24 words once",
             std::move(args));
}

CommandDecl recover() {
  auto args = backup_place("Sign in to the hosted service at this address", {}, {});
  args.push_back(flag("machine",
                      "For the app: read a `sign-in` session, the computer and the words on "
                      "stdin, as JSON"));
  return cmd("recover", "Recover", "Connect this computer to an existing backup using your 24 words",
             std::move(args));
}

CommandDecl backup_now() {
  CommandDecl c = cmd("backup-now", "Backup", "Back up now",
                      {flag("json"),
                       flag("full",
                            "Look at every file rather than what's known to have changed. "
                            "Ferrolune does this by itself once a week")});
  c.alias = "backup";
  return c;
}

CommandDecl network() {
  CommandDecl c = cmd("network", "Network",
                      "Networks backups don't run on. Metered ones are left alone with nothing set");
  c.subcommands = {
      cmd("block", "Block", "Don't back up on the network this computer is on now",
          {option("name", kText, kOptional,
                  "What to call it. Ferrolune can't read a network's name without asking for "
                  "your location")}),
      cmd("unblock", "Unblock", "Back up on this network again. Give the name it was blocked under",
          {positional("name", kText, kRequired)}),
  };
  return c;
}

CommandDecl drives() {
  CommandDecl c = cmd("drives", "Drives",
                      "External drives: which are in the backup, and which are waiting for an "
                      "answer");
  c.subcommands = {
      cmd("add", "Add", "Back this drive up whenever it's plugged in",
          {positional("name", kText, kRequired)}),
      cmd("skip", "Skip", "Leave this drive out", {positional("name", kText, kRequired)}),
  };
  return c;
}

CommandDecl two_step() {
  CommandDecl c = cmd("two-step", "TwoStep",
                      "Ask for a code from an authenticator app when signing in, as well as the "
                      "emailed one");
  c.subcommand_required = true;
  c.subcommands = {cmd("on", "On", "Turn it on. You'll need an authenticator app"),
                   cmd("off", "Off", "Turn it off")};
  return c;
}

std::vector<CommandDecl> setup_commands() {
  return {
      init(),
      hidden(cmd("sign-in", "SignIn",
                 "For the app: finish signing in. Reads JSON on stdin and says what's next as JSON",
                 {option("cloud", kText, kRequired)})),
      cmd("request-code", "RequestCode", "Email a sign-in code",
          {option("cloud", kText, kRequired),
           option("email", kText, kOptional,
                  "Read from stdin without this, which is how the app sends it")}),
      hidden(cmd("computers", "Computers",
                 "For the app: the computers on an account, from a `sign-in` session on stdin, as "
                 "JSON",
                 {option("cloud", kText, kRequired)})),
      recover(),
      cmd("trust", "Trust",
          "Accept what's in storage, after it showed less than this computer remembers"),
      cmd("trust-clock", "TrustClock",
          "This computer's date and time are right, so tidying can let go of what they say is due"),
      cmd("confirm-words", "ConfirmWords",
          "Prove you hold your 24 words, which nothing is uploaded without",
          {flag("machine", "For the app: read `position word` lines from stdin")}),
      hidden(cmd("words", "Words",
                 "For the app: the words of a setup that was left before confirming them, as "
                 "JSON")),
      cmd("continue-as-this-mac", "ContinueAsThisMac",
          "This computer is a copy of another one, and that's fine. Stop saying so"),
  };
}

std::vector<CommandDecl> everyday_commands() {
  return {
      backup_now(),
      cmd("quiet-hours", "QuietHours",
          "A stretch of each day when nothing runs. `ferrolune quiet-hours 22:00 07:00`, or "
          "`off`, or nothing to see what's set",
          {positional("start", kText, kOptional), positional("end", kText, kOptional)}),
      network(),
      drives(),
      cmd("status", "Status", "Show what's happening", {flag("json")}),
      cmd("pause", "Pause", "Pause everything, right now",
          {option("minutes", ValueType::U64, kOptional,
                  "Minutes, up to 60. Without this it's an hour. Longer is chosen in the app")}),
      cmd("resume", "Resume", "Carry on after a pause"),
      cmd("snapshots", "Snapshots", "List points in time you can restore from", {flag("json")}),
      cmd("ls", "Ls", "List a folder as it was backed up",
          {positional("path", kPath, kRequired),
           option("at", ValueType::Selector, kOptional, "Snapshot number. Defaults to the latest")}),
      cmd("versions", "Versions", "Every saved version of one file, and how long each stays",
          {positional("path", kPath, kRequired), flag("json")}),
      cmd("search", "Search",
          "Find a file by name, in the whole backup or one snapshot. Deleted files turn up too",
          {positional("name", kText, kRequired),
           option("at", ValueType::Selector, kOptional, "Look in this snapshot alone"),
           option("limit", ValueType::Count, kOptional, "The most to show"), flag("json")}),
      cmd("restore", "Restore", "Restore a file, a folder, or everything",
          {positional("path", kPath, kOptional,
                      "Absolute path as it was backed up. Omit for everything"),
           option("to", kPath, kRequired), option("at", ValueType::Selector, kOptional)}),
      cmd("why", "Why", "Explain why a path is or isn't backed up",
          {positional("path", kPath, kRequired)}),
  };
}

std::vector<CommandDecl> upkeep_commands() {
  return {
      cmd("footprint", "Footprint",
          "Every byte Ferrolune keeps on this computer, and what it's for", {flag("json")}),
      cmd("reclaim", "Reclaim", "Give back the space that's only a copy of what's in storage"),
      cmd("activity", "Activity",
          "What went up, what was left out and what went wrong, over the last 30 days",
          {option("days", ValueType::U64, kOptional, "How far back to go", "30"),
           option("limit", ValueType::Count, kOptional, "The most to show", "200"),
           flag("json")}),
      hidden(cmd("access", "Access",
                 "Whether this process can reach what the system keeps behind a special "
                 "permission: yes, no or unknown. Linux has no such permission, so it's unknown")),
      cmd("doctor", "Doctor",
          "Check for problems, and write a report you can read and then send to support. Nothing "
          "is sent",
          {option("to", kPath, kOptional, "The folder for the report. Defaults to this one"),
           flag("json")}),
      cmd("uninstall", "Uninstall",
          "Take Ferrolune off this computer. It asks first, and your backup stays where it is",
          {flag("plan", "Say what would go and what would stay, as JSON, and change nothing")}),
      cmd("check", "Check", "Prove the backup is intact by decrypting a sample of it",
          {option("sample", ValueType::Share, kOptional, "Share of data to read, from 0 to 1",
                  "0.05")}),
      cmd("prune", "Prune", "Apply retention and reclaim space"),
      two_step(),
      cmd("daemon", "Daemon", "Run in the background. The systemd user unit does this for you"),
      hidden(cmd("health", "Health",
                 "For an update: whether this version can do its job on this computer. Changes "
                 "nothing")),
      hidden(cmd("refused-versions", "RefusedVersions",
                 "For the app, with no agent to ask: the versions that failed here, which it "
                 "turns down")),
  };
}

// The parser's own `help` command, last among the commands of every command
// that has some. It has no record variant: it never reaches a handler.
void add_help_commands(CommandDecl& c) {
  if (c.subcommands.empty()) return;
  for (CommandDecl& sub : c.subcommands) add_help_commands(sub);
  c.subcommands.push_back(
      cmd(std::string(kHelpCommand), "", "Print this message or the help of the given subcommand(s)",
          {positional("command", kText, kRepeatable, "Print help for the subcommand(s)")}));
}

}  // namespace

std::string ArgDecl::long_name() const {
  if (id == "minutes") return "--for";
  std::string name = "--" + id;
  for (char& c : name) c = c == '_' ? '-' : c;
  return name;
}

std::string ArgDecl::value_name() const {
  std::string name = id;
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

std::string ArgDecl::usage_form() const {
  if (positional) return "<" + value_name() + ">";
  if (!takes_value()) return long_name();
  return long_name() + " <" + value_name() + ">";
}

const ArgDecl* CommandDecl::find_option(std::string_view long_name) const {
  for (const ArgDecl& a : args) {
    if (!a.positional && a.long_name() == long_name) return &a;
  }
  return nullptr;
}

const ArgDecl* CommandDecl::find_arg(std::string_view id) const {
  for (const ArgDecl& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const CommandDecl* CommandDecl::find_subcommand(std::string_view wanted) const {
  for (const CommandDecl& c : subcommands) {
    if (c.name == wanted || (!c.alias.empty() && c.alias == wanted)) return &c;
  }
  return nullptr;
}

std::vector<const ArgDecl*> CommandDecl::positionals() const {
  std::vector<const ArgDecl*> out;
  for (const ArgDecl& a : args) {
    if (a.positional) out.push_back(&a);
  }
  return out;
}

CommandDecl command() {
  CommandDecl root = cmd(std::string(kName), "Cli", std::string(kAbout));
  root.subcommand_required = true;
  for (auto* group : {&setup_commands, &everyday_commands, &upkeep_commands}) {
    for (CommandDecl& c : (*group)()) root.subcommands.push_back(std::move(c));
  }
  add_help_commands(root);
  return root;
}

}  // namespace ferrolune::cli
