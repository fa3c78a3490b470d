#include "cli/console/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/console/output.h"
#include "platform/fd.h"

namespace ferrolune::main {
namespace {

constexpr auto kSettle = std::chrono::milliseconds(150);
constexpr size_t kWords = 24;

termios saved_settings{};
std::atomic<bool> saved{false};
// The words of the living NoteOnStop, "\n" before and after them; null
// when there is none.
std::atomic<const std::string*> stop_note{nullptr};

// What was printed for people comes before the question that follows it.
void ask(std::string_view question) {
  std::fflush(stdout);
  std::fwrite(question.data(), 1, question.size(), stderr);
  std::fflush(stderr);
}

// Drops what was typed ahead; sleep_for carries on after an interruption.
void discard_typed_ahead() {
  if (!::isatty(0)) return;
  ::tcflush(0, TCIFLUSH);
  std::this_thread::sleep_for(kSettle);
  ::tcflush(0, TCIFLUSH);
}

// What the stop signals do with echo on: end the process, with the note
// first when one is living.
void default_signals() {
  const auto handler = stop_note.load() ? restore_terminal_on_interrupt : SIG_DFL;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, handler);
}

}  // namespace

Result<std::string> read_input_line() {
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("read", "standard input");
    if (n == 0) return line;
    line.push_back(c);
    if (c == '\n') return line;
  }
}

Result<std::string> prompt(std::string_view question) {
  ask(question);
  std::string line = FL_TRY(read_input_line());
  discard_typed_ahead();
  return std::string(unicode::trim_white_space(line));
}

void nothing_changed() {
  cli::print("Nothing was changed.\n");
  (void)cli::close_standard_output();
  ::_exit(1);
}

void tell_terminal(std::string_view text) {
  if (::isatty(STDERR_FILENO) == 1) return;
  platform::Fd tty(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (tty.ok()) (void)platform::write_all(tty.get(), as_bytes(text));
}

bool echo_off() {
  termios now{};
  if (::tcgetattr(0, &now) != 0) return false;
  if (!saved.load()) {
    saved_settings = now;
    saved.store(true);
  }
  termios quiet = now;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ECHONL;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, restore_terminal_on_interrupt);
  (void)::tcsetattr(0, TCSAFLUSH, &quiet);  // echo_on puts back what was saved either way
  return true;
}

void restore_terminal_on_interrupt(int signal) {
  if (saved.load()) {
    ::tcsetattr(0, TCSANOW, &saved_settings);
    ::tcflush(0, TCIFLUSH);
  }
  if (const std::string* note = stop_note.load()) {
    (void)!::write(STDERR_FILENO, note->data(), note->size());
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void echo_on(bool changed) {
  if (!changed || !saved.load()) return;
  ::tcsetattr(0, TCSANOW, &saved_settings);
  default_signals();
  discard_typed_ahead();
}

NoteOnStop::NoteOnStop(std::string note) : note_("\n" + std::move(note) + "\n") {
  std::fflush(stdout);
  stop_note.store(&note_);
  default_signals();
}

NoteOnStop::~NoteOnStop() {
  stop_note.store(nullptr);
  default_signals();
}

// Echo goes off before the question shows, so an answer typed the moment it
// appears is never on the screen.
Result<std::string> read_hidden_line(std::string_view question) {
  bool changed = echo_off();
  ask(question);
  auto line = read_input_line();
  echo_on(changed);
  if (!line) return line;
  return std::string(unicode::trim_white_space(*line));
}

Result<std::string> read_words() {
  bool changed = echo_off();
  ask("Enter your 24 words: ");
  std::vector<std::string> words;
  for (;;) {
    auto line = read_input_line();
    if (line && !utf8::valid(*line)) {
      line = fail("the words aren't valid UTF-8");
    }
    if (!line) {
      echo_on(changed);
      return fail(line.error());
    }
    if (unicode::trim_white_space(*line).empty()) break;
    for (std::string_view word : unicode::split_white_space(*line)) words.emplace_back(word);
    if (words.size() >= kWords) break;
  }
  echo_on(changed);
  if (::isatty(0)) {
    std::string stars;
    for (size_t i = 0; i < words.size(); ++i) stars += i == 0 ? "*" : " *";
    stars += "\n";
    ask(stars);
  }
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  return joined;
}

}  // namespace ferrolune::main
