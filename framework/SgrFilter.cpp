#include "framework/SgrFilter.h"

#include <algorithm>
#include <array>
#include <utility>

namespace commtest {
namespace {

constexpr char16_t kEsc = 0x1B;

// The cube colour of xterm's palette nearest to a 24-bit colour.
std::int16_t cubeColour(int red, int green, int blue) {
  const auto level = [](int value) { return (std::clamp(value, 0, 255) * 5 + 127) / 255; };
  return static_cast<std::int16_t>(16 + 36 * level(red) + 6 * level(green) + level(blue));
}

}  // namespace

QString SgrFilter::feed(QStringView text, std::vector<StyledRun>& runs) {
  runs.clear();
  QString out;
  out.reserve(text.size());
  const auto show = [&](QStringView piece) {
    if (piece.isEmpty()) return;
    if (!style_.isDefault()) {
      StyledRun* last = runs.empty() ? nullptr : &runs.back();
      if (last && last->style == style_ && last->start + last->length == out.size())
        last->length += piece.size();
      else
        runs.push_back({out.size(), piece.size(), style_});
    }
    out.append(piece);
  };
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size;) {
    if (state_ == State::Ground) {
      // Text between sequences goes in whole runs: most text has no sequence at all.
      qsizetype escape = text.indexOf(QChar(kEsc), i);
      if (escape < 0) escape = size;
      show(text.sliced(i, escape - i));
      if (escape == size) break;
      state_ = State::Escape;
      sequence_ = QChar(kEsc);
      i = escape + 1;
      continue;
    }
    const QChar c = text[i++];
    if (step(c)) {
      show(QStringView(&c, 1));
    } else if (erased_ != 0) {
      out += QChar(kEraseMark);
      out += QChar(std::exchange(erased_, 0));
    }
  }
  return out;
}

void SgrFilter::reset() {
  state_ = State::Ground;
  style_ = TextStyle{};
  sequence_.clear();
  stringLength_ = 0;
}

void SgrFilter::keep(QChar c) {
  if (sequence_.size() < kMaxSequence) sequence_ += c;
}

bool SgrFilter::step(QChar c) {
  const char16_t u = c.unicode();
  const auto end = [this] {
    state_ = State::Ground;
    sequence_.clear();
  };
  if (u == kEsc) {
    if (state_ == State::String) {
      state_ = State::StringEscape;  // ST's first half, or a new sequence
      return false;
    }
    state_ = State::Escape;  // a new sequence in place of the one under way
    sequence_ = c;
    return false;
  }
  if (u == 0x18 || u == 0x1A) {  // CAN and SUB cancel a sequence
    end();
    return false;
  }
  if (u == 0x7F) return false;  // DEL is ignored within a sequence
  switch (state_) {
    case State::Ground:
      return true;
    case State::Escape:
    case State::EscapeIntermediate:
      if (state_ == State::Escape && u == u'[') {
        state_ = State::Csi;
        keep(c);
        return false;
      }
      if (state_ == State::Escape && (u == u']' || u == u'P' || u == u'X' || u == u'^' || u == u'_')) {
        state_ = State::String;
        stringLength_ = 0;
        keep(c);
        return false;
      }
      if (u >= 0x20 && u <= 0x2F) {
        state_ = State::EscapeIntermediate;
        keep(c);
        return false;
      }
      if (u >= 0x30 && u <= 0x7E) {
        end();
        return false;
      }
      // A control character within a sequence acts as anywhere else, and the sequence goes
      // on, as on a terminal; anything beyond ASCII ends a sequence that is no sequence.
      if (u < 0x20) return true;
      end();
      return true;
    case State::Csi:
    case State::CsiSkip:
      if (u >= 0x40 && u <= 0x7E) {
        if (state_ == State::Csi && u == u'm') applySgr();
        if (state_ == State::Csi && u == u'K' && erase_ == EraseInLine::Kept) erased_ = eraseKind();
        end();
        return false;
      }
      if (u >= 0x20 && u <= 0x3F) {
        if (state_ == State::Csi && sequence_.size() >= kMaxSequence) state_ = State::CsiSkip;
        if (state_ == State::Csi) keep(c);
        return false;
      }
      if (u < 0x20) return true;
      end();
      return true;
    case State::String:
      if (u == 0x07 || u == 0x9C) {  // BEL, or ST as one character
        end();
        return false;
      }
      // A line end, or a string past any sane length, ends an unterminated string: what
      // follows shows instead of vanishing with it.
      if (u == u'\n' || ++stringLength_ > kMaxString) {
        end();
        return true;
      }
      return false;
    case State::StringEscape:
      if (u == u'\\') {
        end();
        return false;
      }
      state_ = State::Escape;  // the string ended at the ESC, which starts a sequence
      sequence_ = QChar(kEsc);
      return step(c);
  }
  return true;
}

char16_t SgrFilter::eraseKind() const {
  const QStringView parameter = QStringView(sequence_).sliced(2);  // after ESC [
  if (parameter.isEmpty() || parameter == u"0") return kEraseToEnd;
  if (parameter == u"1") return kEraseToCursor;
  if (parameter == u"2") return kEraseLine;
  return 0;  // a private or selective erase, or no erase at all: taken out as before
}

void SgrFilter::applySgr() {
  const QStringView parameters = QStringView(sequence_).sliced(2);  // after ESC [
  if (!parameters.isEmpty() && parameters.front() >= u'<' && parameters.front() <= u'?') return;  // private
  // Numbers: ';' separates parameters, ':' the parts of one (38:5:n); an empty one is 0.
  std::array<int, kMaxSequence> values{};
  std::array<bool, kMaxSequence> isPart{};
  int count = 0;
  int value = 0;
  bool part = false;
  for (const QChar c : parameters) {
    if (c >= u'0' && c <= u'9') {
      value = std::min(value * 10 + (c.unicode() - u'0'), 99999);
    } else if (c == u';' || c == u':') {
      values[count] = value;
      isPart[count++] = part;
      value = 0;
      part = c == u':';
    } else {
      return;  // an intermediate byte: not SGR
    }
  }
  values[count] = value;
  isPart[count++] = part;

  for (int k = 0; k < count; ++k) {
    const int v = values[k];
    if (isPart[k]) continue;  // a part of a parameter this filter does not use
    if (v == 0) {
      style_ = TextStyle{};
    } else if (v == 1) {
      style_.bold = true;
    } else if (v == 22) {
      style_.bold = false;
    } else if (v >= 30 && v <= 37) {
      style_.foreground = static_cast<std::int16_t>(v - 30);
    } else if (v == 39) {
      style_.foreground = TextStyle::kDefault;
    } else if (v >= 40 && v <= 47) {
      style_.background = static_cast<std::int16_t>(v - 40);
    } else if (v == 49) {
      style_.background = TextStyle::kDefault;
    } else if (v >= 90 && v <= 97) {
      style_.foreground = static_cast<std::int16_t>(v - 90 + 8);
    } else if (v >= 100 && v <= 107) {
      style_.background = static_cast<std::int16_t>(v - 100 + 8);
    } else if (v == 38 || v == 48) {
      // 256 colours (38;5;N) or 24-bit (38;2;R;G;B), with ';' or as ':' parts; the 24-bit
      // form's parts may carry a colour space first (38:2::R:G:B).
      std::int16_t& target = v == 38 ? style_.foreground : style_.background;
      int parts = 0;
      while (k + 1 + parts < count && isPart[k + 1 + parts]) ++parts;
      const bool colonForm = parts > 0;
      const int first = k + 1;
      const int available = colonForm ? parts : count - first;
      if (available >= 2 && values[first] == 5) {
        target = static_cast<std::int16_t>(std::min(values[first + 1], 255));
        k += colonForm ? parts : 2;
      } else if (available >= 4 && values[first] == 2) {
        const int rgb = colonForm && parts >= 5 ? first + 2 : first + 1;
        target = cubeColour(values[rgb], values[rgb + 1], values[rgb + 2]);
        k += colonForm ? parts : 4;
      } else {
        k += colonForm ? parts : count;  // malformed: nothing after it can be read with certainty
      }
    }
  }
}

}  // namespace commtest
