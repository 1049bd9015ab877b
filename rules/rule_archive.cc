// The rule file format, byte for byte.
#include "rules/rule_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <streambuf>

#include <boost/regex.hpp>

namespace {

constexpr char kSignature[] = "serialization::archive";
constexpr size_t kSignatureLength = sizeof kSignature - 1;  // 22
constexpr uint8_t kLibraryVersion = 3;

constexpr int16_t kRuleClassId = 1;
constexpr int16_t kVariableClassId = 4;

// Smallest encodings, without any preamble, used to reject counts that the
// remaining bytes cannot meet before anything is allocated for them.
// Rule: class id 2, object id 4, stamp 4, crc 4, text length 4, map count 4.
constexpr size_t kMinRuleSize = 22;
// Entry: key 4, class id 2, object id 4, type 4, fixed 1, text length 4,
// hasMin 1, min 4, hasMax 1, max 4.
constexpr size_t kMinEntrySize = 29;
// Entries of one rule reserved before they are read.
constexpr uint32_t kEntriesReservedAhead = 1024;

// Fixes what the reader and the writer both derive after a rule's body.
void deriveRuleFields(SQLRule& rule) {
  rule.created = rule.stamp ^ static_cast<int32_t>(rule.crc) ^ STAMP_MASK;
  char hexId[16];
  std::snprintf(hexId, sizeof hexId, "%08x", static_cast<unsigned>(rule.crc));
  rule.id = hexId;
}

// After a variable's text: a fixed Regex is compiled, an invalid pattern
// turns the variable into Text.
void compileVariable(SQLVariable& variable) {
  if (variable.type != SQLVariable::Regex || !variable.fixed) return;
  try {
    variable.regex.assign(variable.text, boost::regex::normal);
  } catch (const boost::regex_error&) {
    variable.type = SQLVariable::Text;
  }
}

// ---------------------------------------------------------------- writing

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) {
    char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out_.append(b, 2);
  }
  void u32(uint32_t v) {
    char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                 static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
    out_.append(b, 4);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void string(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void preamble(uint8_t tracking) {
    u8(tracking);
    u8(0);  // version
  }

 private:
  std::string& out_;
};

// ---------------------------------------------------------------- reading

// Thrown inside the reader only; ends the reading.
struct Departure {};

// Takes the items of an archive from memory or from a stream buffer. From a
// stream it takes exactly the bytes of the items it reads, nothing ahead, and
// holds no more than one item at a time.
class Reader {
 public:
  Reader(const char* data, size_t size)
      : p_(reinterpret_cast<const unsigned char*>(data)), source_(nullptr), left_(size) {}
  // `size`: the most bytes the stream can yield (a file's size), or
  // UINT64_MAX when that is not known.
  Reader(std::streambuf* source, uint64_t size) : p_(nullptr), source_(source), left_(size) {}

  uint64_t remaining() const { return left_; }

  uint8_t u8() { return take(1)[0]; }
  uint16_t u16() {
    const unsigned char* b = take(2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t u32() {
    const unsigned char* b = take(4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() {
    uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  bool boolean() { return u8() != 0; }
  void string(std::string& s) {
    uint32_t length = u32();
    if (length > left_) throw Departure();  // before anything is allocated for it
    if (source_ == nullptr) {
      s.assign(reinterpret_cast<const char*>(take(length)), length);
      return;
    }
    // In pieces, so that a length the stream does not meet costs no more
    // memory than the bytes it did yield.
    s.clear();
    while (s.size() < length) {
      const size_t at = s.size();
      const size_t piece = std::min<size_t>(length - at, kPiece);
      s.resize(at + piece);
      if (source_->sgetn(&s[at], static_cast<std::streamsize>(piece)) != static_cast<std::streamsize>(piece)) {
        throw Departure();
      }
      left_ -= piece;
    }
  }
  // A preamble: the tracking byte must be `tracking`; the version is read but
  // not used.
  void preamble(uint8_t tracking) {
    if (u8() != tracking) throw Departure();
    u8();
  }
  bool bytesEqual(const char* text, size_t n) { return std::memcmp(take(n), text, n) == 0; }

 private:
  static constexpr size_t kWindow = 32;  // the longest item taken whole: the signature
  static constexpr size_t kPiece = 64 * 1024;

  // The next `n` bytes (n <= kWindow from a stream), or Departure when the
  // input ends before them.
  const unsigned char* take(size_t n) {
    if (n > left_) throw Departure();
    left_ -= n;
    if (source_ == nullptr) {
      const unsigned char* at = p_;
      p_ += n;
      return at;
    }
    if (source_->sgetn(reinterpret_cast<char*>(window_), static_cast<std::streamsize>(n)) !=
        static_cast<std::streamsize>(n)) {
      throw Departure();
    }
    return window_;
  }

  const unsigned char* p_;
  std::streambuf* source_;
  uint64_t left_;
  unsigned char window_[kWindow];
};

bool readHeader(Reader& in) {
  try {
    if (in.u32() != kSignatureLength) return false;
    if (!in.bytesEqual(kSignature, kSignatureLength)) return false;
    if (in.u8() > kLibraryVersion) return false;
    if (in.u8() != 4 || in.u8() != 4 || in.u8() != 4 || in.u8() != 8) return false;
    if (in.i32() != 1) return false;
    return true;
  } catch (const Departure&) {
    return false;
  }
}

struct ReadState {
  bool ruleClassSeen = false;
  bool mapClassSeen = false;
  bool entryClassSeen = false;
  bool variableClassSeen = false;
  uint64_t objects = 0;  // tracked objects read so far (rules and variables)
};

// A tracked pointer: class id, the preamble at the class's first appearance,
// and the object id of a new object.
void readPointer(Reader& in, int16_t classId, bool& classSeen, ReadState& state) {
  int16_t id = in.i16();
  if (id != classId) throw Departure();  // -1 (null) or a class out of order
  if (!classSeen) {
    in.preamble(1);
    classSeen = true;
  }
  uint32_t objectId = in.u32();
  if (objectId < state.objects) throw Departure();  // a reference back
  ++state.objects;
}

void readVariable(Reader& in, SQLVariable& v) {
  v.type = in.i32();
  v.fixed = in.boolean();
  in.string(v.text);
  compileVariable(v);
  v.hasMin = in.boolean();
  v.min = in.f32();
  v.hasMax = in.boolean();
  v.max = in.f32();
}

// Sorts `entries` by key; of the entries with one key only the first in
// file order stays.
void keepFirstOfEachKey(VariableMap::sequence_type& entries) {
  auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(entries.begin(), entries.end(), byKey);
  auto sameKey = [](const auto& a, const auto& b) { return a.first == b.first; };
  entries.erase(std::unique(entries.begin(), entries.end(), sameKey), entries.end());
}

void readRule(Reader& in, SQLRule& rule, ReadState& state) {
  rule.stamp = in.i32();
  rule.crc = in.u32();
  in.string(rule.templateText);
  if (!state.mapClassSeen) {
    in.preamble(0);
    state.mapClassSeen = true;
  }
  uint32_t count = in.u32();
  if (static_cast<uint64_t>(count) * kMinEntrySize > in.remaining()) throw Departure();
  // Entries are gathered in file order and put in key order once at the end,
  // so that a file with its keys out of order costs no more than a sort.
  // A stream of unknown size cannot vouch for the count, so only a modest
  // block is set aside up front; the rest grows with the entries actually read.
  VariableMap::sequence_type entries;
  entries.reserve(std::min<uint32_t>(count, kEntriesReservedAhead));
  bool ordered = true;
  for (uint32_t k = 0; k < count; ++k) {
    if (!state.entryClassSeen) {
      in.preamble(0);
      state.entryClassSeen = true;
    }
    int32_t key = in.i32();
    readPointer(in, kVariableClassId, state.variableClassSeen, state);
    if (!entries.empty() && key <= entries.back().first) ordered = false;
    entries.emplace_back(key, SQLVariable());
    readVariable(in, entries.back().second);
  }
  if (!ordered) keepFirstOfEachKey(entries);
  rule.variables.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
  deriveRuleFields(rule);
}

}  // namespace

std::string encodeRuleArchive(const RuleList& list) {
  std::string bytes;
  size_t estimate = 41;
  for (const SQLRule* rule : list) {
    estimate += 32 + rule->templateText.size() + rule->variables.size() * 36;
    for (const auto& entry : rule->variables) estimate += entry.second.text.size();
  }
  bytes.reserve(estimate);
  Writer out(bytes);

  out.u32(static_cast<uint32_t>(kSignatureLength));
  for (size_t k = 0; k < kSignatureLength; ++k) out.u8(static_cast<uint8_t>(kSignature[k]));
  out.u8(kLibraryVersion);
  out.u8(4);
  out.u8(4);
  out.u8(4);
  out.u8(8);
  out.i32(1);

  out.preamble(0);  // the list
  out.u32(static_cast<uint32_t>(list.size()));
  uint32_t objects = 0;
  bool ruleSeen = false, mapSeen = false, entrySeen = false, variableSeen = false;
  for (SQLRule* rule : list) {
    out.u16(static_cast<uint16_t>(kRuleClassId));
    if (!ruleSeen) {
      out.preamble(1);
      ruleSeen = true;
    }
    out.u32(objects++);
    out.i32(rule->stamp);
    out.u32(rule->crc);
    out.string(rule->templateText);
    if (!mapSeen) {
      out.preamble(0);
      mapSeen = true;
    }
    out.u32(static_cast<uint32_t>(rule->variables.size()));
    for (auto& entry : rule->variables) {
      if (!entrySeen) {
        out.preamble(0);
        entrySeen = true;
      }
      out.i32(entry.first);
      out.u16(static_cast<uint16_t>(kVariableClassId));
      if (!variableSeen) {
        out.preamble(1);
        variableSeen = true;
      }
      out.u32(objects++);
      SQLVariable& v = entry.second;
      out.i32(v.type);
      out.boolean(v.fixed);
      out.string(v.text);
      compileVariable(v);
      out.boolean(v.hasMin);
      out.f32(v.min);
      out.boolean(v.hasMax);
      out.f32(v.max);
    }
    deriveRuleFields(*rule);
  }
  return bytes;
}

bool writeRuleArchive(std::ostream& out, const RuleList& list) {
  try {
    std::string bytes = encodeRuleArchive(list);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

bool readList(Reader& in, RuleList& list) noexcept {
  try {
    if (!readHeader(in)) return false;
    ReadState state;
    in.preamble(0);  // the list
    uint32_t count = in.u32();
    for (uint32_t k = 0; k < count; ++k) {
      // A count that the rest cannot meet ends the reading as soon as the
      // next rule cannot be there; the rules before it stay.
      if (in.remaining() < kMinRuleSize) return false;
      readPointer(in, kRuleClassId, state.ruleClassSeen, state);
      std::unique_ptr<SQLRule> rule(new (std::nothrow) SQLRule());
      if (!rule) return false;
      readRule(in, *rule, state);
      list.push_back(rule.get());
      rule.release();
    }
    return true;
  } catch (const Departure&) {
    return false;
  } catch (const std::exception&) {  // allocation failure, or the stream's own
    return false;
  }
}

}  // namespace

bool readRuleArchive(const char* data, size_t size, RuleList& list) noexcept {
  Reader in(data, size);
  return readList(in, list);
}

bool readRuleArchive(std::istream& in, RuleList& list, uint64_t size) noexcept {
  if (in.rdbuf() == nullptr) return false;
  Reader reader(in.rdbuf(), size);
  return readList(reader, list);
}
