#include "odbc/quorvane/ruletext.h"

#include <cstddef>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLineBreak = '\n';
constexpr char16_t kLineBreakMark = 0x21B5;

// One character of a rule text and the bytes it was read from.
struct Piece {
  char32_t ch;
  std::size_t length;
};

// The UTF-8 sequence at `at`, or U+FFFD for its first byte alone when no
// valid sequence starts there (overlong forms, surrogates and code points
// beyond U+10FFFF are not valid).
Piece Utf8At(const std::string& bytes, std::size_t at) {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t ch = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    ch = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    ch = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  if (bytes.size() - at < length) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    const unsigned char low = i == 1 ? secondLow : 0x80;
    const unsigned char high = i == 1 ? secondHigh : 0xBF;
    if (next < low || next > high) return {kReplacement, 1};
    ch = ch << 6 | (next & 0x3F);
  }
  return {ch, length};
}

Piece PieceAt(const std::string& bytes, std::size_t at, LineBreaks breaks) {
  if (breaks == LineBreaks::kFolded && bytes.compare(at, 2, "\r\n") == 0) return {kLineBreak, 2};
  Piece piece = Utf8At(bytes, at);
  if (breaks == LineBreaks::kFolded && (piece.ch == '\r' || piece.ch == 0x2028 || piece.ch == 0x2029)) {
    piece.ch = kLineBreak;
  }
  return piece;
}

// `bytes` as text. With `starts`, starts[i] is the offset of the first byte
// of the character that UTF-16 unit i belongs to, or -1 for the second unit
// of a surrogate pair; one more entry holds the size of `bytes`.
QString Decode(const std::string& bytes, LineBreaks breaks, std::vector<std::ptrdiff_t>* starts) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t at = 0; at < bytes.size();) {
    const Piece piece = PieceAt(bytes, at, breaks);
    if (starts != nullptr) starts->push_back(static_cast<std::ptrdiff_t>(at));
    if (QChar::requiresSurrogates(piece.ch)) {
      text += QChar(QChar::highSurrogate(piece.ch));
      text += QChar(QChar::lowSurrogate(piece.ch));
      if (starts != nullptr) starts->push_back(-1);
    } else {
      text += QChar(static_cast<char16_t>(piece.ch));
    }
    at += piece.length;
  }
  if (starts != nullptr) starts->push_back(static_cast<std::ptrdiff_t>(bytes.size()));
  return text;
}

}  // namespace

QString RuleText(const std::string& bytes, LineBreaks breaks) { return Decode(bytes, breaks, nullptr); }

std::string RuleBytes(const QString& edited, const std::string& original, LineBreaks breaks) {
  std::vector<std::ptrdiff_t> starts;
  const QString shown = Decode(original, breaks, &starts);
  if (edited == shown) return original;

  const qsizetype shownSize = shown.size();
  const qsizetype editedSize = edited.size();
  qsizetype prefix = 0;
  while (prefix < shownSize && prefix < editedSize && shown[prefix] == edited[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < shownSize - prefix && suffix < editedSize - prefix &&
         shown[shownSize - 1 - suffix] == edited[editedSize - 1 - suffix]) {
    ++suffix;
  }
  // Whole characters only: a surrogate pair is kept or retyped as one.
  while (starts[prefix] < 0) --prefix;
  while (starts[shownSize - suffix] < 0) --suffix;

  const std::size_t head = static_cast<std::size_t>(starts[prefix]);
  const std::size_t tail = static_cast<std::size_t>(starts[shownSize - suffix]);
  return original.substr(0, head) + edited.mid(prefix, editedSize - prefix - suffix).toStdString() +
         original.substr(tail);
}

QString RuleLabel(const std::string& bytes) {
  QString label = Decode(bytes, LineBreaks::kFolded, nullptr);
  label.replace(QChar(kLineBreak), QChar(kLineBreakMark));
  return label;
}
