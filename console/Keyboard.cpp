#include "console/Keyboard.h"

#include <algorithm>
#include <optional>

#include "console/FatalErrorReport.h"
#include "console/ItemParser.h"
#include "console/TextScreen.h"
#include "platform/interface/ScanCode.h"

namespace torva {
namespace {

constexpr std::size_t kLineLimit = 255;  // bytes a line can hold
constexpr std::size_t kGroupLimit = 16;  // waiting characters typed as one group
constexpr std::string_view kRedoFromStart = "Redo from start";
// How long a poll of an empty console keyboard sleeps before it answers "",
// so that a polling loop does not spin.
constexpr PitTime kPollNap = pitFromMilliseconds(10);

// What a key does in the line editor.
enum class Action {
  type,           // a plain character
  enter,
  backspace,
  deleteAtCursor,
  tab,
  toggleInsert,
  toggleKeyLine,
  left,
  right,
  home,
  end,
  wordRight,
  wordLeft,
  eraseToEnd,
  eraseLine,
  nothing,        // line feed
  ctrlC,
  bell,
  ignored,
  dropped,        // an extended key this system does not know
};

Action characterAction(std::uint8_t code) {
  switch (code) {
    case 13: return Action::enter;
    case 8: return Action::backspace;
    case 9: return Action::tab;
    case 18: return Action::toggleInsert;
    case 20: return Action::toggleKeyLine;
    case 29: return Action::left;
    case 28: return Action::right;
    case 11: return Action::home;
    case 14: return Action::end;
    case 6: return Action::wordRight;
    case 2: return Action::wordLeft;
    case 5: return Action::eraseToEnd;
    case 27:
    case 21: return Action::eraseLine;
    case 10: return Action::nothing;
    case 3: return Action::ctrlC;
    case 7:
    case 12:
    case 30:
    case 31: return Action::bell;
    case 0: return Action::dropped;  // not a character of the keyboard
    default: return Action::type;    // 32..255 and the control codes typed as glyphs
  }
}

Action extendedAction(std::uint8_t code) {
  switch (code) {
    case scan::home: return Action::home;
    case scan::left: return Action::left;
    case scan::right: return Action::right;
    case scan::end: return Action::end;
    case scan::insert: return Action::toggleInsert;
    case scan::del: return Action::deleteAtCursor;
    case scan::ctrlLeft: return Action::wordLeft;
    case scan::ctrlRight: return Action::wordRight;
    case scan::ctrlEnd: return Action::eraseToEnd;
    case scan::ctrl2:
    case scan::shiftTab:
    case scan::up:
    case scan::pageUp:
    case scan::down:
    case scan::pageDown:
    case scan::ctrlPrintScreen:
    case scan::ctrlPageDown:
    case scan::ctrlHome:
    case scan::ctrlPageUp:
      return Action::bell;
    default: break;
  }
  if ((code >= scan::f1 && code < scan::f1 + 10) || code == scan::f11 || code == scan::f11 + 1) {
    return Action::ignored;  // F1 to F12
  }
  if (std::find(scan::kLetters.begin(), scan::kLetters.end(), code) != scan::kLetters.end()) {
    return Action::bell;  // Alt+letter
  }
  if ((code >= scan::shiftF1 && code < scan::altF1 + 10) || (code >= scan::alt1 && code <= scan::altEquals) ||
      (code >= scan::shiftF11 && code <= scan::altF12)) {
    return Action::bell;  // shifted function keys, the Alt+digit row
  }
  return Action::dropped;
}

Action actionOf(const KeyPress& key) {
  return key.kind == KeyPress::Kind::character ? characterAction(key.code) : extendedAction(key.code);
}

bool isWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keys that move the cursor or erase switch back to overwriting first.
bool endsInsertMode(Action action) {
  switch (action) {
    case Action::enter:
    case Action::left:
    case Action::right:
    case Action::home:
    case Action::end:
    case Action::wordRight:
    case Action::wordLeft:
    case Action::eraseToEnd:
    case Action::eraseLine:
    case Action::nothing:
    case Action::ctrlC:
      return true;
    default:
      return false;
  }
}

// The state of one line being edited, and the screen kept in step with it.
// The screen cursor always stands on the cell of `cursor_`: the editor
// reaches other cells only by stepping back cell by cell or by writing the
// line's bytes again with putChar, so wrapping and scrolling are the
// screen's own.
class LineEditor {
 public:
  LineEditor(KeyInputDevice& keys, ClockDevice& clock, bool redirected, TextScreen& screen,
             FatalErrorReport& report, Keyboard& keyboard)
      : keys_(keys), clock_(clock), screen_(screen), report_(report), keyboard_(keyboard), redirected_(redirected) {}

  std::string run() {
    {
      TextScreen::Update update(screen_);
      if (screen_.cursorColumn() > kScreenColumns) {
        // A full row: editing starts at column 1 of the next row.
        screen_.putChar(' ');
        stepBack(1);
      }
      showWaitShapeIfIdle();
    }
    for (;;) {
      const KeyPress key = nextKey();
      TextScreen::Update update(screen_);
      screen_.setCursorShape(CursorShape::hidden);
      if (handle(key)) {
        screen_.setCursorShape(CursorShape::hidden);
        return text_;
      }
      showWaitShapeIfIdle();
    }
  }

 private:
  CursorShape waitShape() const { return insertMode_ ? CursorShape::halfBlock : CursorShape::underline; }

  // Shows the cursor mark when the editor is about to wait for a key; while
  // keys are waiting it stays hidden.
  void showWaitShapeIfIdle() {
    if (!held_ && !keys_.keyWaiting()) screen_.setCursorShape(waitShape());
  }

  // The next key: a key held back from a group, a waiting key, or the next
  // key to arrive. Only an idle wait looks at the break key.
  KeyPress nextKey() {
    if (held_) {
      const KeyPress key = *held_;
      held_.reset();
      return key;
    }
    for (;;) {
      if (auto key = keys_.takeKey()) return *key;
      if (redirected_ && keys_.inputEnded()) {
        TextScreen::Update update(screen_);
        screen_.setCursorShape(CursorShape::hidden);
        moveCursorTo(text_.size());
        report_.reportFatalError(ErrorNumber::inputPastEndOfFile);
      }
      if (screen_.cursorShape() != waitShape()) screen_.setCursorShape(waitShape());
      keyboard_.checkBreak();
      report_.checkTermination();
      clock_.waitUntil(kForever);
    }
  }

  // Collects the plain characters that are already waiting after `first`,
  // up to the group limit; a key of another kind is held back for later.
  std::string collectGroup(std::uint8_t first) {
    std::string group(1, static_cast<char>(first));
    if (redirected_) return group;  // a redirected input is read byte by byte
    while (group.size() < kGroupLimit && keys_.keyWaiting()) {
      const auto key = keys_.takeKey();
      if (!key) break;
      const Action action = actionOf(*key);
      if (action == Action::dropped) continue;
      if (action != Action::type) {
        held_ = *key;
        break;
      }
      group.push_back(static_cast<char>(key->code));
    }
    return group;
  }

  // Handles one key; true when the line is finished.
  bool handle(const KeyPress& key) {
    const Action action = actionOf(key);
    if (endsInsertMode(action)) insertMode_ = false;
    switch (action) {
      case Action::type:
        type(collectGroup(key.code));
        break;
      case Action::enter:
        finish();
        return true;
      case Action::backspace:
        if (cursor_ > 0) {
          edit([this] {
            text_.erase(cursor_ - 1, 1);
            --cursor_;
          });
        } else if (!text_.empty()) {
          edit([this] { text_.erase(0, 1); });
        }
        break;
      case Action::deleteAtCursor:
        if (cursor_ < text_.size()) edit([this] { text_.erase(cursor_, 1); });
        break;
      case Action::tab:
        type(std::string(8 - cursor_ % 8, ' '));
        break;
      case Action::toggleInsert:
        insertMode_ = !insertMode_;
        break;
      case Action::toggleKeyLine:
        screen_.toggleKeyLine();
        break;
      case Action::left:
        if (cursor_ > 0) moveCursorTo(cursor_ - 1);
        break;
      case Action::right:
        if (cursor_ < text_.size()) {
          moveCursorTo(cursor_ + 1);
        } else {
          type(" ");
        }
        break;
      case Action::home:
        moveCursorTo(0);
        break;
      case Action::end:
        moveCursorTo(text_.size());
        break;
      case Action::wordRight: {
        std::size_t i = cursor_;
        while (i < text_.size() && isWordByte(text_[i])) ++i;
        while (i < text_.size() && !isWordByte(text_[i])) ++i;
        moveCursorTo(i);
        break;
      }
      case Action::wordLeft: {
        std::size_t i = cursor_;
        while (i > 0 && !isWordByte(text_[i - 1])) --i;
        while (i > 0 && isWordByte(text_[i - 1])) --i;
        moveCursorTo(i);
        break;
      }
      case Action::eraseToEnd:
        if (cursor_ < text_.size()) edit([this] { text_.resize(cursor_); });
        break;
      case Action::eraseLine:
        edit([this] {
          text_.clear();
          cursor_ = 0;
        });
        break;
      case Action::ctrlC:
        moveCursorTo(text_.size());
        screen_.setCursorShape(CursorShape::hidden);
        report_.reportBreak();
        break;
      case Action::bell:
        keyboard_.ringBell();
        break;
      case Action::nothing:
      case Action::ignored:
      case Action::dropped:
        break;
    }
    return false;
  }

  // Types a group of bytes at the cursor, or refuses it whole with the bell
  // when the line would grow past its limit.
  void type(const std::string& bytes) {
    const std::size_t length =
        insertMode_ ? text_.size() + bytes.size() : std::max(text_.size(), cursor_ + bytes.size());
    if (length > kLineLimit) {
      keyboard_.ringBell();
      return;
    }
    edit([&] {
      if (insertMode_) {
        text_.insert(cursor_, bytes);
      } else {
        text_.replace(cursor_, std::min(bytes.size(), text_.size() - cursor_), bytes);
      }
      cursor_ += bytes.size();
    });
  }

  // Enter: the text from the cursor on is written once more, and the output
  // position goes back to the cursor's cell.
  void finish() {
    const int row = screen_.cursorRow();
    const int column = screen_.cursorColumn();
    for (std::size_t i = cursor_; i < text_.size(); ++i) screen_.putChar(static_cast<std::uint8_t>(text_[i]));
    screen_.placeCursor(row, column);
  }

  // Applies a change to the line, then rewrites the screen from the first
  // changed byte: the new tail, blanks over what a longer old text covered,
  // and the cursor back on its cell.
  template <typename Change>
  void edit(Change change) {
    const std::string before = text_;
    std::size_t at = cursor_;  // the index the screen cursor stands on
    change();
    const std::size_t common = std::min(before.size(), text_.size());
    std::size_t first = 0;
    while (first < common && before[first] == text_[first]) ++first;
    if (first < common || before.size() != text_.size()) {
      if (first < at) {
        stepBack(at - first);
      } else {
        for (; at < first; ++at) putByte(at);
      }
      for (at = first; at < text_.size(); ++at) putByte(at);
      for (; at < before.size(); ++at) screen_.putChar(' ');
    }
    settle(at);
  }

  // Moves the cursor without changing the line: back cell by cell, forward
  // by writing the bytes it passes again.
  void moveCursorTo(std::size_t index) {
    const std::size_t at = cursor_;
    cursor_ = index;
    settle(at);
  }

  // The screen cursor stands on the cell of index `at`; brings it to the cell
  // of `cursor_`, never leaving it waiting in column 81.
  void settle(std::size_t at) {
    if (cursor_ < at) {
      stepBack(at - cursor_);
    } else {
      for (; at < cursor_; ++at) putByte(at);
    }
    if (screen_.cursorColumn() > kScreenColumns) {
      // The row is full: the byte under the cursor (a blank at the end) goes
      // to the next row, scrolling if needed, and the cursor steps onto it.
      screen_.putChar(cursor_ < text_.size() ? static_cast<std::uint8_t>(text_[cursor_]) : ' ');
      stepBack(1);
    }
  }

  void putByte(std::size_t index) { screen_.putChar(static_cast<std::uint8_t>(text_[index])); }

  // Steps the cursor back `cells` cells, from column 1 to column 80 of the
  // row above; a pending column 81 counts as the cell after column 80.
  void stepBack(std::size_t cells) {
    if (cells == 0) return;
    int row = screen_.cursorRow();
    int column = screen_.cursorColumn();
    if (column > kScreenColumns) {
      column = kScreenColumns;
      --cells;
    }
    long linear = (row - 1L) * kScreenColumns + (column - 1) - static_cast<long>(cells);
    linear = std::max(linear, 0L);
    row = static_cast<int>(linear / kScreenColumns) + 1;
    column = static_cast<int>(linear % kScreenColumns) + 1;
    screen_.placeCursor(row, column);
  }

  KeyInputDevice& keys_;
  ClockDevice& clock_;
  TextScreen& screen_;
  FatalErrorReport& report_;
  Keyboard& keyboard_;
  const bool redirected_;
  std::string text_;
  std::size_t cursor_ = 0;
  bool insertMode_ = false;
  std::optional<KeyPress> held_;  // taken while collecting a group, not yet handled
};

}  // namespace

Keyboard::Keyboard(KeyInputDevice& keys, ClockDevice& clock, ProcessDevice& process, TextScreen& screen,
                   FatalErrorReport& report)
    : keys_(keys), clock_(clock), process_(process), screen_(screen), report_(report) {}

std::string Keyboard::editLine() {
  return LineEditor(keys_, clock_, !process_.stdinIsConsole(), screen_, report_, *this).run();
}

std::vector<InputValue> Keyboard::inputLine(std::string_view prompt, bool questionMark,
                                            bool newLineAfter, std::span<const InputKind> targets) {
  const auto write = [this](std::string_view bytes) {
    for (const char byte : bytes) screen_.putChar(static_cast<std::uint8_t>(byte));
  };
  for (;;) {
    {
      TextScreen::Update update(screen_);
      write(prompt);
      if (questionMark) write("? ");
    }
    const std::string line = editLine();
    if (newLineAfter) screen_.newLine();

    std::vector<InputValue> values;
    bool fits = true;
    ErrorNumber error = ErrorNumber::none;
    std::size_t position = 0;
    for (std::size_t i = 0; i < targets.size() && fits; ++i) {
      std::size_t terminator = 0;
      if (targets[i] == InputKind::text) {
        TextItem item = parseTextItem(line, position);
        terminator = item.terminator;
        values.emplace_back(std::move(item.value));
      } else {
        const RealItem item = parseRealItem(line, position);
        if (item.error != ErrorNumber::none) {
          error = item.error;
          fits = false;
          break;
        }
        terminator = item.terminator;
        values.emplace_back(item.value);
      }
      const bool last = i + 1 == targets.size();
      if (last) {
        fits = terminator == line.size();
      } else {
        fits = terminator < line.size() && line[terminator] == ',';
        position = terminator + 1;
      }
    }
    if (fits) return values;

    TextScreen::Update update(screen_);
    if (error != ErrorNumber::none) {
      screen_.newLine();
      write(errorMessage(error));
    }
    screen_.newLine();
    write(kRedoFromStart);
    screen_.newLine();
  }
}

std::string Keyboard::inputText(std::string_view prompt) {
  constexpr InputKind kinds[] = {InputKind::text};
  return std::get<std::string>(inputLine(prompt, false, true, kinds).front());
}

float Keyboard::inputReal(std::string_view prompt) {
  constexpr InputKind kinds[] = {InputKind::real};
  return std::get<float>(inputLine(prompt, false, true, kinds).front());
}

std::string Keyboard::pollKey(PollNap nap) {
  auto& keys = keys_;
  if (!process_.stdinIsConsole()) {
    // Redirected input: wait for the next byte; its end ends the program.
    for (;;) {
      if (auto key = keys.takeKey()) {
        if (key->kind == KeyPress::Kind::character) return std::string(1, static_cast<char>(key->code));
        continue;
      }
      if (keys.inputEnded()) report_.endProgram();
      report_.checkTermination();
      clock_.waitUntil(kForever);
    }
  }
  if (!keys.keyWaiting()) {
    clock_.waitUntil(nap == PollNap::untilKey ? kForever : clock_.now() + kPollNap);
    report_.checkTermination();
  }
  const auto key = keys.takeKey();
  if (!key) return "";
  if (key->kind == KeyPress::Kind::character) return std::string(1, static_cast<char>(key->code));
  if (extendedAction(key->code) == Action::dropped) return "";
  return std::string{'\0', static_cast<char>(key->code)};
}

void Keyboard::checkBreak() {
  if (keys_.takeBreak()) report_.reportBreak();
}

void Keyboard::ringBell() { screen_.ringBell(); }

}  // namespace torva
