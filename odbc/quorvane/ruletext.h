// Rule texts (templates, patterns) are bytes: the driver stores what the
// application sent, UTF-8 or not. The viewer shows them as Qt text, where a
// byte that is no part of a valid UTF-8 sequence becomes U+FFFD, and turns
// what the user edited back into bytes without touching the bytes behind
// the characters the user left alone.
#ifndef KESTRUNE_ODBC_QUORVANE_RULETEXT_H_
#define KESTRUNE_ODBC_QUORVANE_RULETEXT_H_

#include <QString>
#include <string>

// How the widget that shows a text holds its line breaks: a line edit keeps
// them as they are; a multi-line text box holds CR LF, CR, LF, U+2028 and
// U+2029 each as one LF.
enum class LineBreaks { kKept, kFolded };

// `bytes` as text: each valid UTF-8 sequence as its character, each other
// byte as one U+FFFD (as QString::fromUtf8 does); line breaks as `breaks`.
QString RuleText(const std::string& bytes, LineBreaks breaks = LineBreaks::kKept);

// The bytes of `edited`, which the user made from RuleText(`original`,
// `breaks`): the characters that stand unchanged at its start and at its
// end keep the bytes they were shown from, the rest is stored as typed, in
// UTF-8. A text the user did not change gives `original` exactly.
std::string RuleBytes(const QString& edited, const std::string& original, LineBreaks breaks = LineBreaks::kKept);

// `bytes` on one line, for a label: each line break as one "\u21b5".
QString RuleLabel(const std::string& bytes);

#endif  // KESTRUNE_ODBC_QUORVANE_RULETEXT_H_
