// The statement reader. One small function per first word; each reads exactly
// the tokens its statement needs, so an action runs the moment its statement
// is complete: right after the last word for statements that nothing can
// extend, and only once the line end is read for those that could go on
// (an empty line, CREATE VADAPTER, SET ATTRIBUTE MODE ... TO word, STATUS and
// STATUS with a kind word).
#include "grammar.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "commands.h"
#include "console.h"
#include "help.h"
#include "output.h"
#include "scanner.h"
#include "shell.h"

namespace {

enum class Outcome {
  LineDone,  // a statement and its line end
  Bye,
  Error,     // tok_ cannot continue the statement
  Ended,     // the top-level input ended
};

// The words statements expect at a given place, matched where they stand.
constexpr Keyword kAdapter = keyword(Tok::ADAPTER);
constexpr Keyword kAggregator = keyword(Tok::AGGREGATOR);
constexpr Keyword kAttribute = keyword(Tok::ATTRIBUTE);
constexpr Keyword kAttributes = keyword(Tok::ATTRIBUTES);
constexpr Keyword kFrom = keyword(Tok::FROM);
constexpr Keyword kMcam = keyword(Tok::MCAM);
constexpr Keyword kMode = keyword(Tok::MODE);
constexpr Keyword kOf = keyword(Tok::OF);
constexpr Keyword kTo = keyword(Tok::TO);
constexpr Keyword kTrunx = keyword(Tok::TRUNX);
constexpr Keyword kVadapter = keyword(Tok::VADAPTER);

const char* kind_word(Tok kind) {
  switch (kind) {
    case Tok::AGGREGATOR: return "AGGREGATOR";
    case Tok::ADAPTER: return "ADAPTER";
    case Tok::VADAPTER: return "VADAPTER";
    default: return nullptr;
  }
}

// A word's text kept past the word, with its terminating zero. Words of up
// to 16 bytes, nearly all of them, are copied in one fixed-size move: a
// word's text lies in the scanner's buffer, which is readable for 16 bytes
// from the start of any word (Scanner::kWordReadAhead).
class WordText {
 public:
  WordText() = default;
  WordText(const WordText&) = delete;
  WordText& operator=(const WordText&) = delete;
  [[gnu::always_inline]] void assign(std::string_view word) {
    if (word.size() <= kInline) {
      memcpy(inline_, word.data(), kInline);
      inline_[word.size()] = '\0';
      text_ = inline_;
    } else {
      assign_long(word);
    }
  }
  const char* c_str() const { return text_; }

 private:
  [[gnu::noinline]] void assign_long(std::string_view word) {
    long_.assign(word);
    text_ = long_.c_str();
  }

  static constexpr size_t kInline = Scanner::kWordReadAhead;
  char inline_[kInline + 1] = {};
  std::string long_;
  const char* text_ = inline_;
};

class Reader {
 public:
  explicit Reader(Scanner& scanner) : scanner_(scanner), tok_(scanner.current()) {}
  int run();

 private:
  Outcome statement();
  Outcome service_statement(int (*action)());
  Outcome restart_statement();
  Outcome create_statement();
  Outcome use_statement();
  Outcome delete_statement();
  Outcome attach_statement(const Keyword& joiner, int (*adapter_action)(const char*, const char*),
                           int (*vadapter_action)(const char*, const char*));
  Outcome set_statement();
  Outcome commit_statement();
  Outcome status_statement();
  Outcome read_statement();
  Outcome read_table(int (*action)(const char*, int, int));
  Outcome write_statement();
  Outcome enable_statement();
  Outcome save_statement();
  Outcome help_statement();
  Outcome show_statement();
  Outcome shell_statement();

  void advance() { scanner_.next_token(); }
  bool next_is(Tok kind) {
    advance();
    return tok_.kind == kind;
  }
  bool next_is(const Keyword& word) { return scanner_.next_is(word); }
  bool take(Tok kind, WordText* into) {
    if (!next_is(kind)) return false;
    into->assign(tok_.text);
    return true;
  }
  bool take_adapter_name(WordText* into) {  // "FROM ADAPTER name" / "TO ADAPTER name"
    return next_is(kAdapter) && take(Tok::NAME, into);
  }
  Outcome fail() const { return tok_.kind == Tok::END ? Outcome::Ended : Outcome::Error; }
  Outcome end_of_line() { return next_is(Tok::EOL) ? Outcome::LineDone : fail(); }

  Scanner& scanner_;
  const Token& tok_;  // the scanner's current token
  // The texts of the statement being read; reused from line to line.
  WordText name_, other_, word_;
  std::string command_;  // a shell line, which is no word
};

int Reader::run() {
  for (;;) {
    advance();
    switch (statement()) {
      case Outcome::LineDone:
        break;
      case Outcome::Bye:
        return kReaderBye;
      case Outcome::Ended:
        return kReaderInputEnded;
      case Outcome::Error:
        report_parse_error(scanner_, "syntax error");  // returns only on a terminal
        while (tok_.kind != Tok::EOL) {
          advance();
          if (tok_.kind == Tok::END) return kReaderInputEnded;
        }
        break;
    }
    print_prompt(scanner_);
  }
}

Outcome Reader::statement() {
  switch (tok_.kind) {
    case Tok::END: return Outcome::Ended;
    case Tok::EOL: return Outcome::LineDone;
    case Tok::CONNECT: return service_statement(connect_service_cmd);
    case Tok::START: return service_statement(start_service_cmd);
    case Tok::STOP: return service_statement(stop_service_cmd);
    case Tok::RESTART: return restart_statement();
    case Tok::CREATE: return create_statement();
    case Tok::USE: return use_statement();
    case Tok::DELETE: return delete_statement();
    case Tok::ATTACH: return attach_statement(kTo, attach_adapter_cmd, attach_vadapter_cmd);
    case Tok::DEATTACH: return attach_statement(kFrom, detach_adapter_cmd, detach_vadapter_cmd);
    case Tok::SET: return set_statement();
    case Tok::COMMIT: return commit_statement();
    case Tok::STATUS: return status_statement();
    case Tok::READ: return read_statement();
    case Tok::WRITE: return write_statement();
    case Tok::ENABLE:
    case Tok::DISABLE: return enable_statement();
    case Tok::SAVE: return save_statement();
    case Tok::HELP: return help_statement();
    case Tok::SHOW: return show_statement();
    case Tok::SHELLCMD: return shell_statement();
    case Tok::BYE:
      release_cmd();
      out_put("Bye.\n");
      return Outcome::Bye;  // the rest of the line is never read
    default: return Outcome::Error;
  }
}

// CONNECT TRUNX, START TRUNX, STOP TRUNX
Outcome Reader::service_statement(int (*action)()) {
  if (!next_is(kTrunx)) return fail();
  action();
  return end_of_line();
}

Outcome Reader::restart_statement() {
  if (!next_is(kTrunx)) return fail();
  if (stop_service_cmd() != 0) out_put("Restart trunx failed.\n");
  else start_service_cmd();
  return end_of_line();
}

// CREATE AGGREGATOR name, CREATE VADAPTER name, CREATE VADAPTER
Outcome Reader::create_statement() {
  if (next_is(kAggregator)) {
    if (!take(Tok::NAME, &name_)) return fail();
    create_aggregator_cmd(name_.c_str());
    return end_of_line();
  }
  if (tok_.kind != Tok::VADAPTER) return fail();
  advance();
  if (tok_.kind == Tok::EOL) {  // no name: nothing to do
    ignored_statement_cmd("CREATE VADAPTER");
    return Outcome::LineDone;
  }
  if (tok_.kind != Tok::NAME) return fail();
  name_.assign(tok_.text);
  create_vadapter_cmd(name_.c_str());
  return end_of_line();
}

Outcome Reader::use_statement() {
  if (!next_is(kAdapter) || !take(Tok::NAME, &name_)) return fail();
  use_adapter_cmd(name_.c_str());
  return end_of_line();
}

// DELETE AGGREGATOR|VADAPTER|ADAPTER name
Outcome Reader::delete_statement() {
  advance();
  const char* kind = kind_word(tok_.kind);
  if (kind == nullptr || !take(Tok::NAME, &name_)) return fail();
  delete_cmd(kind, name_.c_str());
  return end_of_line();
}

// ATTACH ADAPTER|VADAPTER name TO name, DEATTACH ADAPTER|VADAPTER name FROM name
Outcome Reader::attach_statement(const Keyword& joiner,
                                 int (*adapter_action)(const char*, const char*),
                                 int (*vadapter_action)(const char*, const char*)) {
  int (*action)(const char*, const char*) = nullptr;
  if (next_is(kAdapter)) action = adapter_action;
  else if (tok_.kind == Tok::VADAPTER) action = vadapter_action;
  else return fail();
  if (!take(Tok::NAME, &name_) || !next_is(joiner) || !take(Tok::NAME, &other_)) return fail();
  action(name_.c_str(), other_.c_str());
  return end_of_line();
}

// SET ATTRIBUTE MODE OF AGGREGATOR name TO word [WITH word2]
// SET ATTRIBUTE word OF VADAPTER name TO number
// SET ADAPTER name1 TO name2 name3
Outcome Reader::set_statement() {
  if (!next_is(kAttribute)) {
    if (tok_.kind != Tok::ADAPTER) return fail();
    if (!next_is(Tok::NAME) || !next_is(kTo) || !next_is(Tok::NAME) || !next_is(Tok::NAME))
      return fail();
    ignored_statement_cmd("SET ADAPTER");
    return end_of_line();
  }
  if (next_is(kMode)) {
    if (!next_is(kOf) || !next_is(kAggregator) || !take(Tok::NAME, &name_) ||
        !next_is(kTo) || !take(Tok::NAME, &word_))
      return fail();
    advance();
    if (tok_.kind == Tok::EOL) {
      set_aggregator_mode_cmd(name_.c_str(), "mode", word_.c_str(), 0);
      return Outcome::LineDone;
    }
    if (tok_.kind != Tok::WITH || !next_is(Tok::NAME)) return fail();  // any name after WITH
    set_aggregator_mode_cmd(name_.c_str(), "mode", word_.c_str(), 1);
    return end_of_line();
  }
  if (tok_.kind != Tok::NAME) return fail();
  word_.assign(tok_.text);
  if (!next_is(kOf) || !next_is(kVadapter) || !take(Tok::NAME, &name_) ||
      !next_is(kTo) || !take(Tok::NUMBER, &other_))
    return fail();
  set_vadapter_attr_cmd(name_.c_str(), word_.c_str(), other_.c_str());
  return end_of_line();
}

Outcome Reader::commit_statement() {
  if (!take(Tok::NAME, &name_)) return fail();
  commit_cmd(name_.c_str());
  return end_of_line();
}

// STATUS, STATUS kind, STATUS kind name
Outcome Reader::status_statement() {
  advance();
  if (tok_.kind == Tok::EOL) {
    show_status(nullptr, nullptr);
    return Outcome::LineDone;
  }
  const char* kind = kind_word(tok_.kind);
  if (kind == nullptr) return fail();
  advance();
  if (tok_.kind == Tok::EOL) {
    show_status(kind, nullptr);
    return Outcome::LineDone;
  }
  if (tok_.kind != Tok::NAME) return fail();
  name_.assign(tok_.text);
  show_status(kind, name_.c_str());
  return end_of_line();
}

// READ MCAM|VCAM [first [last]] FROM ADAPTER name, READ MODE FROM ADAPTER name
Outcome Reader::read_statement() {
  if (next_is(kMcam)) return read_table(show_mcam_cmd);
  switch (tok_.kind) {
    case Tok::VCAM: return read_table(show_vcam_cmd);
    case Tok::MODE:
      if (!next_is(kFrom) || !take_adapter_name(&name_)) return fail();
      show_mode_cmd(name_.c_str());
      return end_of_line();
    default: return fail();
  }
}

Outcome Reader::read_table(int (*action)(const char*, int, int)) {
  int first = 0;
  int last = 31;
  if (!next_is(kFrom)) {
    if (tok_.kind != Tok::NUMBER) return fail();
    first = last = number_value(tok_.text);
    advance();
    if (tok_.kind == Tok::NUMBER) {
      last = number_value(tok_.text);
      advance();
    }
    if (tok_.kind != Tok::FROM) return fail();
  }
  if (!take_adapter_name(&name_)) return fail();
  action(name_.c_str(), first, last);
  return end_of_line();
}

// WRITE VCAM index value TO ADAPTER name, WRITE MCAM index mac TO ADAPTER name
Outcome Reader::write_statement() {
  bool vcam = !next_is(kMcam);
  if (vcam && tok_.kind != Tok::VCAM) return fail();
  if (!next_is(Tok::NUMBER)) return fail();
  int index = number_value(tok_.text);
  int value = 0;
  unsigned char mac[6];
  advance();
  if (vcam && tok_.kind == Tok::NUMBER) value = number_value(tok_.text);
  else if (!vcam && tok_.kind == Tok::MAC) std::copy(tok_.mac, tok_.mac + 6, mac);
  else return fail();
  if (!next_is(kTo) || !take_adapter_name(&name_)) return fail();
  if (vcam) write_vcam_cmd(name_.c_str(), index, value);
  else write_mcam_cmd(name_.c_str(), index, mac);
  return end_of_line();
}

// ENABLE name OF name, DISABLE name OF name: accepted, nothing to do
Outcome Reader::enable_statement() {
  const char* statement = tok_.kind == Tok::ENABLE ? "ENABLE" : "DISABLE";
  if (!next_is(Tok::NAME) || !next_is(kOf) || !next_is(Tok::NAME)) return fail();
  ignored_statement_cmd(statement);
  return end_of_line();
}

// SAVE path: accepted, nothing to do
Outcome Reader::save_statement() {
  if (!next_is(Tok::PATH)) return fail();
  ignored_statement_cmd("SAVE");
  return end_of_line();
}

Outcome Reader::help_statement() {
  print_syntax_help();
  return end_of_line();
}

// SHOW ATTRIBUTES OF AGGREGATOR|VADAPTER, SHOW OPTIONS OF VADAPTER
Outcome Reader::show_statement() {
  if (!next_is(kAttributes)) {
    if (tok_.kind != Tok::OPTIONS || !next_is(kOf) || !next_is(kVadapter)) return fail();
    ignored_statement_cmd("SHOW OPTIONS");
    return end_of_line();
  }
  if (!next_is(kOf)) return fail();
  advance();
  if (tok_.kind == Tok::AGGREGATOR) print_aggregator_attributes();
  else if (tok_.kind == Tok::VADAPTER) print_vadapter_attributes();
  else return fail();
  return end_of_line();
}

Outcome Reader::shell_statement() {
  command_.assign(tok_.text);
  run_shell_command(command_.c_str());
  return end_of_line();
}

}  // namespace

int parse_commands(Scanner& scanner) {
  Reader reader(scanner);
  return reader.run();
}
