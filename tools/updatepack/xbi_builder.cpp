#include "tools/updatepack/xbi_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>

#include "image/keys.h"
#include "tools/updatepack/utf8_path.h"

namespace updatepack {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Because it does not return, callers need no value or branch after a refused input.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw PackError(where + ": " + what); }

// An empty parent stands for the top level, so no dot is put in front: "" and "svn" give "svn",
// while "split_info" and "address" give "split_info.address".
std::string Path(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}
// Calls can be nested for lists inside objects, which gives paths such as
// "new_split[0].values[1]".
std::string Path(const std::string& parent, std::size_t index) { return parent + "[" + std::to_string(index) + "]"; }

// Refuses keys the manifest format does not have (a misspelt key would otherwise be silently left out).
void CheckKeys(const Json& object, const std::string& where, std::initializer_list<std::string_view> allowed) {
  // This also serves as the type check: after CheckKeys a caller can use contains and look up
  // keys, knowing that it has an object.
  if (!object.is_object()) Fail(where.empty() ? "manifest" : where, "must be an object");
  for (const auto& item : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      Fail(Path(where, item.key()), "unknown key");
    }
  }
}

// A number: a JSON number, or a text in decimal or with 0x in hexadecimal.
std::uint64_t Number(const Json& value, const std::string& where, std::uint64_t max) {
  std::uint64_t number = 0;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and those
  // above the signed 64-bit range would not survive the signed branch.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<std::int64_t>() < 0) Fail(where, "must not be negative");
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // A bare "0x" is not taken as hexadecimal and then fails the digit test because of its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Sixteen digits is the most that fits: 16 hexadecimal digits reach exactly 2^64 - 1, and 16
    // decimal digits stay below 10^16, so stoull cannot overflow. Leading zeros count towards the
    // limit.
    if (digits.empty() || digits.size() > 16 ||
        !std::all_of(digits.begin(), digits.end(), [&](char c) { return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      Fail(where, "\"" + text + "\" is not a number");
    }
    number = std::stoull(digits, nullptr, hex ? 16 : 10);
  } else {
    // Numbers written with a fraction or an exponent, such as 5.0 or 1e3, are floating point to
    // the JSON parser and end here too.
    Fail(where, "must be a number");
  }
  // The limit is checked on the full 64 bits, before the callers narrow the value.
  if (number > max) Fail(where, std::to_string(number) + " is above " + std::to_string(max));
  return number;
}
// The casts in these three helpers lose nothing, because Number has already refused whatever is
// above the limit passed to it.
std::uint8_t U8(const Json& v, const std::string& w) { return static_cast<std::uint8_t>(Number(v, w, 0xFF)); }
std::uint16_t U16(const Json& v, const std::string& w) { return static_cast<std::uint16_t>(Number(v, w, 0xFFFF)); }
std::uint32_t U32(const Json& v, const std::string& w) { return static_cast<std::uint32_t>(Number(v, w, 0xFFFFFFFF)); }

// Both Put helpers write the high byte first: 0x1234 becomes 12 34. Fields with the low byte first
// are written by hand where they occur.
void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void PutU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A version "M.mm" (two digits after the dot) or the number M * 100 + mm, as the element's d[0], d[1].
Bytes Version(const Json& value, const std::string& where) {
  unsigned major = 0;
  unsigned minor = 0;
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const auto dot = text.find('.');
    // With the first dot at position 1 to 3, the length must be exactly dot + 3, which forces two
    // characters after it. "2.30" has its dot at 1 and length 4, and gives the bytes 2 and 30.
    if (dot == std::string::npos || dot == 0 || dot > 3 || text.size() != dot + 3 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      Fail(where, "\"" + text + "\" is not a version M.mm");
    }
    major = static_cast<unsigned>(std::stoul(text.substr(0, dot)));
    minor = static_cast<unsigned>(std::stoul(text.substr(dot + 1)));
    if (major > 255) Fail(where, "major version above 255");
  } else {
    // The number form is split at the hundreds: 230 gives 2 and 30, and the largest value, 25599,
    // gives 255 and 99.
    const auto number = static_cast<unsigned>(Number(value, where, 255 * 100 + 99));
    major = number / 100;
    minor = number % 100;
  }
  return {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
}

std::string Text(const Json& value, const std::string& where, std::size_t maxChars) {
  if (!value.is_string()) Fail(where, "must be a text");
  const std::string text = value.get<std::string>();
  // The length is counted in bytes of UTF-8, so a character outside ASCII uses up more than one of
  // the allowed places.
  if (text.size() > maxChars) Fail(where, "\"" + text + "\" is longer than " + std::to_string(maxChars) + " characters");
  if (text.find('\0') != std::string::npos) Fail(where, "must not contain a zero character");
  return text;
}

Bytes HexBytes(const Json& value, const std::string& where) {
  if (!value.is_string()) Fail(where, "must be a text of hexadecimal digits");
  std::string digits;
  for (char c : value.get<std::string>()) {
    // White space is dropped before pairs are formed, so "0A 1b" and "0A1b" give the same two
    // bytes, and a space may even stand inside a pair. An empty text gives no bytes.
    if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) Fail(where, "not a hexadecimal digit: '" + std::string(1, c) + "'");
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) Fail(where, "odd number of hexadecimal digits");
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes FileBytes(const std::filesystem::path& base, const Json& value, const std::string& where) {
  if (!value.is_string()) Fail(where, "must be a file name");
  const std::filesystem::path path = base / Utf8Path(value.get<std::string>());
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(where, "cannot read " + Utf8Text(path));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A byte source: {"file": name} | {"hex": digits} | {"text": characters}.
Bytes SourceBytes(const std::filesystem::path& base, const Json& source, const std::string& where) {
  CheckKeys(source, where, {"file", "hex", "text"});
  // Together with the key check this guarantees that "text" is present once "file" and "hex" have
  // been ruled out, which the unguarded lookup below relies on.
  if (source.size() != 1) Fail(where, "needs exactly one of \"file\", \"hex\", \"text\"");
  if (source.contains("file")) return FileBytes(base, source["file"], Path(where, "file"));
  if (source.contains("hex")) return HexBytes(source["hex"], Path(where, "hex"));
  const std::string text = Text(source["text"], Path(where, "text"), SIZE_MAX);
  return Bytes(text.begin(), text.end());
}

// XOR with the key stream from its first byte, for the first `count` bytes.
void Scramble(Bytes& bytes, std::size_t count) {
  // The 31 key bytes repeat, so byte 31 meets key byte 0 again. XOR undoes itself: a second run
  // over the same range restores the input.
  for (std::size_t i = 0; i < count && i < bytes.size(); ++i) bytes[i] ^= image::keys::kXbiScramble[i % 31];
}

// Builds one image and is then used up: the data buffer and the block counter are appended to and
// not reset, so a second Build on the same object would add to the first. BuildXbiImage makes a
// new builder for each call.
class ImageBuilder {
 public:
  ImageBuilder(const Json& manifest, std::filesystem::path base) : m_(manifest), base_(std::move(base)) {}
  XbiBuildResult Build();

 private:
  // One element: FF FF FE, n, tag, data, check byte.
  void Element(std::uint8_t tag, const Bytes& data, const std::string& where) {
    // The limit keeps the length byte, which counts the tag as well, at 64 or less.
    if (data.size() > 63) Fail(where, "element data of " + std::to_string(data.size()) + " bytes (at most 63)");
    const std::size_t start = header_.size();
    header_.insert(header_.end(), {0xFF, 0xFF, 0xFE, static_cast<std::uint8_t>(data.size() + 1), tag});
    header_.insert(header_.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    // The check byte is the XOR of the whole element including its marker, so the XOR over element
    // and check byte is 0. The closing element with tag 4 and no data is FF FF FE 01 04 and gets
    // the check byte FB.
    for (std::size_t i = start; i < header_.size(); ++i) check ^= header_[i];
    header_.push_back(check);
  }
  // A text element; `byPass` texts follow the old scheme below format version 95.
  void TextElement(std::uint8_t tag, std::string_view key, std::size_t maxChars, bool byPass) {
    // A key that is not in the manifest leaves its element out; no default is written.
    if (!m_.contains(key)) return;
    const std::string text = Text(m_[key], std::string(key), maxChars);
    Bytes data(text.begin(), text.end());
    // In the old scheme the first half, rounded up, is scrambled: of 5 bytes the first 3.
    // Otherwise the whole text is.
    Scramble(data, byPass && oldScheme_ ? (data.size() + 1) / 2 : data.size());
    Element(tag, data, std::string(key));
  }
  // A 17-byte date-and-time element: date, a space, time; each field scrambled on its own.
  void DateTimeElement(std::uint8_t tag, std::string_view key, bool byPass) {
    if (!m_.contains(key)) return;
    const std::string where(key);
    CheckKeys(m_[key], where, {"date", "time"});
    Bytes data;
    // Both fields are put out even when one is missing: it becomes eight zero bytes, which are
    // then scrambled like a text.
    for (const char* field : {"date", "time"}) {
      std::string text;
      if (m_[key].contains(field)) text = Text(m_[key][field], Path(where, field), 8);
      Bytes bytes(text.begin(), text.end());
      bytes.resize(8, 0);
      // The key stream starts again for the time, so its first byte is combined with key byte 0
      // and not with byte 9.
      Scramble(bytes, byPass && oldScheme_ ? 4 : 8);
      data.insert(data.end(), bytes.begin(), bytes.end());
      // The size is 8 only after the date, so the space is added once and the element has 8 + 1 +
      // 8 = 17 bytes. It stays unscrambled.
      if (data.size() == 8) data.push_back(' ');
    }
    Element(tag, data, where);
  }
  // Shared frame of the fixed-width number elements: `encode` converts the JSON value and appends
  // its bytes, and the key doubles as the place named in messages.
  template <typename F>
  void NumberElement(std::uint8_t tag, std::string_view key, F&& encode) {
    if (!m_.contains(key)) return;
    Bytes data;
    encode(data, m_[key], std::string(key));
    Element(tag, data, std::string(key));
  }
  void U8Element(std::uint8_t tag, std::string_view key) {
    NumberElement(tag, key, [](Bytes& d, const Json& v, const std::string& w) { d.push_back(U8(v, w)); });
  }
  void U16Element(std::uint8_t tag, std::string_view key) {
    NumberElement(tag, key, [](Bytes& d, const Json& v, const std::string& w) { PutU16(d, U16(v, w)); });
  }
  void U32Element(std::uint8_t tag, std::string_view key) {
    NumberElement(tag, key, [](Bytes& d, const Json& v, const std::string& w) { PutU32(d, U32(v, w)); });
  }
  const Json& Array(std::string_view key) {
    // Callers must have tested that the key exists, since looking up a missing key in a constant
    // JSON object is not allowed.
    if (!m_[key].is_array()) Fail(std::string(key), "must be a list");
    return m_[key];
  }

  void SignatureFile();
  void HeaderElements();
  void HashArea();
  void DataArea();

  // A reference, not a copy: the manifest must live as long as the builder.
  const Json& m_;
  std::filesystem::path base_;
  // Set by HeaderElements from the format version before the first text is written; the element
  // helpers read it.
  bool oldScheme_ = true;
  // One buffer for each part of the image; Build joins them at the end.
  Bytes signature_, header_, extension_, data_;
  std::size_t dataBlocks_ = 0;
  // The size of the software alone, without block framing or command blocks, used for
  // "software_size": "auto".
  std::size_t softwareBytes_ = 0;
  // The software as one run of bytes, before DataArea cuts it into blocks.
  Bytes dataSource_;
};

void ImageBuilder::SignatureFile() {
  // Without the key the buffer stays empty and the image begins with the header.
  if (!m_.contains("signature_file")) return;
  const Json& file = m_["signature_file"];
  CheckKeys(file, "signature_file", {"entries", "padding"});
  static const char kText[] = "Tavonel Mobile Phones Signature File";
  signature_.assign(kText, kText + sizeof kText);  // with its zero byte
  // Adds up how much room the reader's table will need, to be compared with the room it gets once
  // the size of the signature file is known.
  std::size_t tableBytes = 4;
  if (file.contains("entries")) {
    if (!file["entries"].is_array()) Fail("signature_file.entries", "must be a list");
    for (std::size_t i = 0; i < file["entries"].size(); ++i) {
      const Json& entry = file["entries"][i];
      const std::string where = Path("signature_file.entries", i);
      CheckKeys(entry, where, {"key", "file", "hex", "text"});
      if (!entry.contains("key")) Fail(where, "needs a \"key\"");
      const std::uint32_t key = U32(entry["key"], Path(where, "key"));
      // The list has no count and is ended by a zero identifier, so such an entry would hide those
      // behind it.
      if (key == 0) Fail(Path(where, "key"), "0 ends the list and cannot be an entry's key identifier");
      // SourceBytes accepts exactly one member, so the identifier is removed from a copy and the
      // manifest stays as it is.
      Json source = entry;
      source.erase("key");
      const Bytes signature = SourceBytes(base_, source, where);
      if (signature.size() > 0xFFFF) Fail(where, "a signature holds at most 65535 bytes");
      PutU32(signature_, key);
      // The length has its low byte first, unlike the identifier before it: 300 is written as 2C
      // 01.
      signature_.push_back(static_cast<std::uint8_t>(signature.size()));
      signature_.push_back(static_cast<std::uint8_t>(signature.size() >> 8));
      signature_.insert(signature_.end(), signature.begin(), signature.end());
      // An entry costs 14 bytes, its signature, and 9 bytes for each started group of 60: for 128
      // bytes that is 14 + 128 + 3 * 9 = 169.
      tableBytes += 14 + signature.size() + 9 * ((signature.size() + 59) / 60);
    }
  }
  // The end mark is written even when there are no entries.
  PutU32(signature_, 0);
  // Padding follows the end mark as zeros. It has to be added before the size is taken below,
  // because it is what enlarges the reader's room.
  if (file.contains("padding")) signature_.resize(signature_.size() + Number(file["padding"], "signature_file.padding", 1u << 20), 0);
  // The reader keeps the table and its streams in G + G/3 bytes.
  const std::size_t g = signature_.size();
  if (tableBytes > g + g / 3) {
    // The first estimate can fall short through integer division, and the loop corrects it. With
    // 100 bytes there is room for 133; if 202 are needed, the estimate 51 gives 151 + 50 = 201,
    // and one step more gives 152 + 50 = 202.
    std::size_t padding = (tableBytes - (g + g / 3)) * 3 / 4;
    while ((g + padding) + (g + padding) / 3 < tableBytes) ++padding;
    Fail("signature_file", "the reader's table needs " + std::to_string(tableBytes) + " bytes but gets " +
                               std::to_string(g + g / 3) + " (G + G/3); add \"padding\" of at least " +
                               std::to_string(padding) + " bytes");
  }
  static const std::string_view kHeaderText = "Tavonel Mobile Phones Software";
  // The file's own title shares the first words with the header text but not the whole of it, so a
  // match can only come from the contents.
  if (std::search(signature_.begin(), signature_.end(), kHeaderText.begin(), kHeaderText.end()) != signature_.end()) {
    Fail("signature_file", "contains the header's text, which would end it early");
  }
}

// Writes the elements in a fixed order. The format version must be handled before the texts,
// because it selects how they are scrambled, and the end element must come last.
void ImageBuilder::HeaderElements() {
  static const char kText[] = "Tavonel Mobile Phones Software";
  // The title's 30 characters are taken without the terminating zero; 0x1A follows instead.
  header_.assign(kText, kText + 30);
  header_.push_back(0x1A);

  std::uint16_t format = 0;
  if (m_.contains("format_version")) {
    const Bytes version = Version(m_["format_version"], "format_version");
    // Versions are compared as hundreds: "0.94" gives 94 and the old scheme, "0.95" and "1.00"
    // give the new one. Without the key the value stays 0, which selects the old scheme.
    format = static_cast<std::uint16_t>(version[0] * 100 + version[1]);
    Element(16, version, "format_version");
  }
  oldScheme_ = format < 95;
  if (m_.contains("required_library_version")) {
    Element(17, Version(m_["required_library_version"], "required_library_version"), "required_library_version");
  }
  DateTimeElement(18, "compile", true);
  DateTimeElement(19, "second_date_time", true);
  if (m_.contains("locater_entries")) {
    const Json& list = Array("locater_entries");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = Path("locater_entries", i);
      if (!list[i].is_array() || list[i].size() != 4) Fail(where, "must be a list of four numbers");
      Bytes data;
      // Four 16-bit numbers make 8 data bytes per entry.
      for (std::size_t j = 0; j < 4; ++j) PutU16(data, U16(list[i][j], Path(where, j)));
      Element(20, data, where);
    }
    // An element without data closes the list, also when the list is empty.
    Element(21, {}, "locater_entries");
  }
  TextElement(22, "text22", 44, true);
  TextElement(23, "project_name", 8, true);
  TextElement(26, "text26", 16, true);
  U32Element(27, "value27");
  U16Element(29, "svn");
  if (m_.contains("header_data")) {
    const Json& hd = m_["header_data"];
    CheckKeys(hd, "header_data", {"size", "chunks"});
    // The chunks are decoded first because the element with their total size is written before
    // them.
    std::vector<Bytes> chunks;
    std::size_t total = 0;
    if (hd.contains("chunks")) {
      if (!hd["chunks"].is_array()) Fail("header_data.chunks", "must be a list");
      for (std::size_t i = 0; i < hd["chunks"].size(); ++i) {
        chunks.push_back(HexBytes(hd["chunks"][i], Path("header_data.chunks", i)));
        total += chunks.back().size();
      }
    }
    Bytes size;
    // A size given in the manifest is used as it is and not compared with the chunks; otherwise
    // the sum of the chunk lengths is written.
    PutU32(size, hd.contains("size") ? U32(hd["size"], "header_data.size") : static_cast<std::uint32_t>(total));
    Element(34, size, "header_data.size");
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      Bytes chunk = chunks[i];
      // Each chunk starts the key stream anew and follows the same half or whole rule as the
      // texts.
      Scramble(chunk, oldScheme_ ? (chunk.size() + 1) / 2 : chunk.size());
      Element(32, chunk, Path("header_data.chunks", i));
    }
    Element(33, {}, "header_data");
  }
  if (m_.contains("software_size")) {
    Bytes data;
    // Comparing a JSON number with a text is simply false, so numbers go to the other branch. For
    // "auto" the size must already have been set, which Build does before calling this method.
    if (m_["software_size"] == "auto") {
      PutU32(data, static_cast<std::uint32_t>(softwareBytes_));
    } else {
      PutU32(data, U32(m_["software_size"], "software_size"));
    }
    Element(35, data, "software_size");
  }
  U16Element(36, "value36");
  U32Element(37, "bgj_address");
  U32Element(39, "value39");
  TextElement(40, "product_type", 16, true);
  TextElement(41, "text41", 16, true);
  TextElement(42, "text42", 18, true);
  if (m_.contains("text_pairs")) {
    const Json& list = Array("text_pairs");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = Path("text_pairs", i);
      CheckKeys(list[i], where, {"first", "second"});
      // Field name, tag and longest text belong together in each tuple. The order puts "first"
      // before "second", whatever their order in the manifest.
      for (const auto& [field, tagValue, maxChars] : {std::tuple{"first", 45, 47}, std::tuple{"second", 46, 31}}) {
        if (!list[i].contains(field)) continue;
        const std::string text = Text(list[i][field], Path(where, field), static_cast<std::size_t>(maxChars));
        Bytes data(text.begin(), text.end());
        // These texts are scrambled in full whatever the format version is.
        Scramble(data, data.size());
        Element(static_cast<std::uint8_t>(tagValue), data, Path(where, field));
      }
      // Elements already appended do no harm here, because the exception abandons the whole image.
      if (!list[i].contains("first")) Fail(where, "needs a \"first\" text");
    }
  }
  if (m_.contains("erase_areas")) {
    const Json& list = Array("erase_areas");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = Path("erase_areas", i);
      CheckKeys(list[i], where, {"first", "last"});
      // Both keys are required before the lookups, so half an area cannot be written with a
      // made-up bound.
      if (!list[i].contains("first") || !list[i].contains("last")) Fail(where, "needs \"first\" and \"last\"");
      Bytes data;
      PutU32(data, U32(list[i]["first"], Path(where, "first")));
      PutU32(data, U32(list[i]["last"], Path(where, "last")));
      Element(48, data, where);
    }
  }
  U8Element(49, "value49");
  U8Element(50, "flash_code_request");
  U16Element(51, "value51");
  U8Element(52, "project_kind");
  U8Element(53, "value53");
  if (m_.contains("language_group")) {
    const Json& list = Array("language_group");
    if (list.size() != 4) Fail("language_group", "must be a list of four numbers");
    Bytes data;
    for (std::size_t i = 0; i < 4; ++i) PutU32(data, U32(list[i], Path("language_group", i)));
    Element(54, data, "language_group");
  }
  if (m_.contains("split_info")) {
    CheckKeys(m_["split_info"], "split_info", {"address", "identifier"});
    Bytes data;
    // Each of the two fields has its own default, so an empty object still gives a complete
    // element of 8 bytes.
    PutU32(data, m_["split_info"].contains("address") ? U32(m_["split_info"]["address"], "split_info.address") : 0x7FFE0);
    PutU32(data, m_["split_info"].contains("identifier") ? U32(m_["split_info"]["identifier"], "split_info.identifier")
                                                         : 0xFFFFFFFF);
    Element(55, data, "split_info");
  }
  U16Element(56, "update_parameter");
  U8Element(57, "compression_kind");
  if (m_.contains("compression_record")) {
    const Json& r = m_["compression_record"];
    CheckKeys(r, "compression_record", {"word0", "word2", "byte4", "byte5", "word6", "word8", "word10"});
    // A missing word becomes 0 but a missing byte becomes 2. The numbers in the key names are the
    // offsets in the 12-byte record, so the order of the Put calls must not change.
    auto word = [&](const char* key) -> std::uint16_t {
      return r.contains(key) ? U16(r[key], Path("compression_record", key)) : 0;
    };
    auto byte = [&](const char* key) -> std::uint8_t {
      return r.contains(key) ? U8(r[key], Path("compression_record", key)) : 2;
    };
    Bytes data;
    PutU16(data, word("word0"));
    PutU16(data, word("word2"));
    data.push_back(byte("byte4"));
    data.push_back(byte("byte5"));
    PutU16(data, word("word6"));
    PutU16(data, word("word8"));
    PutU16(data, word("word10"));
    Element(58, data, "compression_record");
  }
  // The false in these four calls keeps them out of the old scheme: they are scrambled in full for
  // any format version.
  DateTimeElement(59, "old_software_date_time", false);
  DateTimeElement(60, "further_date_time", false);
  TextElement(61, "text61", 8, false);
  TextElement(62, "text62", 10, false);
  if (m_.contains("sw_type")) {
    // The position in the list is the number written, so "DiffFile" gives 6; entries must not be
    // reordered.
    static const char* const kNames[] = {"MobSw",     "Eesimu",        "Voice Memo", "Code Only",
                                         "Lang Only", "Code and Lang", "DiffFile",   "Extended New Split"};
    std::uint8_t type = 0;
    // A text that begins with a digit is read as a number, so "6" and "0x06" are accepted beside
    // the names. An empty text goes to the name search and is refused there.
    if (m_["sw_type"].is_string() && !std::isdigit(static_cast<unsigned char>(m_["sw_type"].get<std::string>()[0]))) {
      const std::string name = m_["sw_type"].get<std::string>();
      const auto* found = std::find(std::begin(kNames), std::end(kNames), name);
      if (found == std::end(kNames)) Fail("sw_type", "unknown SW type \"" + name + "\"");
      type = static_cast<std::uint8_t>(found - std::begin(kNames));
    } else {
      type = U8(m_["sw_type"], "sw_type");
    }
    Element(64, {type}, "sw_type");
  }
  if (m_.contains("additional_map_info")) {
    // Works on a copy, so that "complete" can be taken out before SourceBytes insists on a single
    // member.
    Json source = m_["additional_map_info"];
    bool complete = true;
    if (source.is_object() && source.contains("complete")) {
      if (!source["complete"].is_boolean()) Fail("additional_map_info.complete", "must be true or false");
      complete = source["complete"].get<bool>();
      source.erase("complete");
    }
    const Bytes info = SourceBytes(base_, source, "additional_map_info");
    if (info.size() > 0xFFFF) Fail("additional_map_info", "holds at most 65535 bytes");
    Bytes length;
    PutU16(length, static_cast<std::uint16_t>(info.size()));
    Element(80, length, "additional_map_info");
    // The information is cut to the largest element size: 150 bytes become elements of 63, 63 and
    // 24 bytes.
    for (std::size_t at = 0; at < info.size(); at += 63) {
      Element(81, Bytes(info.begin() + static_cast<std::ptrdiff_t>(at),
                        info.begin() + static_cast<std::ptrdiff_t>(std::min(info.size(), at + 63))),
              "additional_map_info");
    }
    // Setting "complete" to false leaves out the closing element; the length and the pieces are
    // written all the same.
    if (complete) Element(82, {}, "additional_map_info");
  }
  if (m_.contains("new_split")) {
    const Json& list = Array("new_split");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = Path("new_split", i);
      const Json& e = list[i];
      CheckKeys(e, where, {"values", "value16", "kind", "comment"});
      Bytes data;
      if (e.contains("values")) {
        if (!e["values"].is_array() || e["values"].size() != 3) Fail(Path(where, "values"), "must be a list of three numbers");
        for (std::size_t j = 0; j < 3; ++j) PutU32(data, U32(e["values"][j], Path(Path(where, "values"), j)));
      } else {
        // Missing values still take up their 12 bytes, so the element keeps its fixed 16 bytes
        // with the two words that follow.
        data.resize(12, 0);
      }
      PutU16(data, e.contains("value16") ? U16(e["value16"], Path(where, "value16")) : 0);
      std::uint16_t kind = 0;
      if (e.contains("kind")) {
        // The two names stand for 0 and 1; anything else must be a number of 16 bits.
        if (e["kind"] == "Split Only") {
          kind = 0;
        } else if (e["kind"] == "Split and Rest") {
          kind = 1;
        } else {
          kind = U16(e["kind"], Path(where, "kind"));
        }
      }
      PutU16(data, kind);
      Element(83, data, where);
      if (e.contains("comment")) {
        const std::string text = Text(e["comment"], Path(where, "comment"), 20);
        Bytes comment(text.begin(), text.end());
        // Filled up before scrambling, so that the zeros are scrambled too and the element has 20
        // data bytes whatever the comment's length.
        comment.resize(20, 0);
        Scramble(comment, comment.size());
        Element(84, comment, Path(where, "comment"));
      }
    }
  }
  if (m_.contains("value112")) {
    CheckKeys(m_["value112"], "value112", {"value", "text"});
    // The braces make a list with one byte, not a vector of that size. With a text of up to 16
    // bytes and the closing zero the element has at most 18 data bytes, none of them scrambled.
    Bytes data{m_["value112"].contains("value") ? U8(m_["value112"]["value"], "value112.value") : std::uint8_t{0}};
    if (m_["value112"].contains("text")) {
      const std::string text = Text(m_["value112"]["text"], "value112.text", 16);
      data.insert(data.end(), text.begin(), text.end());
    }
    data.push_back(0);
    Element(112, data, "value112");
  }
  if (m_.contains("extra_elements")) {
    const Json& list = Array("extra_elements");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = Path("extra_elements", i);
      CheckKeys(list[i], where, {"tag", "hex"});
      if (!list[i].contains("tag")) Fail(where, "needs a \"tag\"");
      const std::uint8_t elementTag = U8(list[i]["tag"], Path(where, "tag"));
      if (elementTag == 4) Fail(Path(where, "tag"), "tag 4 ends the header; the packager writes it");
      // The bytes are written just as given, without scrambling; length byte and check byte are
      // still added by Element.
      Element(elementTag, list[i].contains("hex") ? HexBytes(list[i]["hex"], Path(where, "hex")) : Bytes{}, where);
    }
  }
  // Depends on HashArea having run already; with an empty buffer no length element is written.
  if (!extension_.empty()) {
    // Tag 86: d[0] + d[1] * 2^8 + d[2] * 2^20 + d[3] * 2^28; bits 16 to 19 of K cannot be written.
    const std::size_t k = extension_.size();
    // Lengths up to 65535 pass, 65536 is refused, and 0x100020 passes again and is stored as 20 00
    // 01 00.
    if ((k & 0xF0000) != 0 || k > 0xFFFFFFFF) {
      Fail("hash_area", "an extension area of " + std::to_string(k) +
                            " bytes cannot be given in tag 86 (bits 16 to 19 of its length must be 0)");
    }
    Element(86,
            {static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>((k >> 8) & 0xFF),
             static_cast<std::uint8_t>((k >> 20) & 0xFF), static_cast<std::uint8_t>((k >> 28) & 0xFF)},
            "hash_area");
  }
  // Written for every header, so a manifest without other header keys still gives a header that is
  // closed.
  Element(4, {}, "header end");
}

void ImageBuilder::HashArea() {
  if (!m_.contains("hash_area")) return;
  const Json& h = m_["hash_area"];
  CheckKeys(h, "hash_area", {"first_value", "second_value", "first_word", "second_word", "hash_list"});
  static const char kText[] = "EXT_SIGNATURE_HASH_AREA";
  extension_.assign(kText, kText + sizeof kText);  // with its zero byte
  // Text with zero byte, two values and two words make 30 bytes, the size of the area when there
  // is no hash list. Fields left out of the manifest are written as 0.
  extension_.push_back(h.contains("first_value") ? U8(h["first_value"], "hash_area.first_value") : 0);
  extension_.push_back(h.contains("second_value") ? U8(h["second_value"], "hash_area.second_value") : 0);
  for (const char* key : {"first_word", "second_word"}) {
    const std::uint16_t word = h.contains(key) ? U16(h[key], Path("hash_area", key)) : 0;
    // The words have their low byte first, unlike those written by PutU16: 0x1234 becomes 34 12.
    extension_.push_back(static_cast<std::uint8_t>(word));
    extension_.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  if (h.contains("hash_list")) {
    const Bytes list = SourceBytes(base_, h["hash_list"], "hash_area.hash_list");
    // The list gets no length of its own; the extent of the area is recorded as a whole in the
    // header's tag 86.
    extension_.insert(extension_.end(), list.begin(), list.end());
  }
}

void ImageBuilder::DataArea() {
  if (!m_.contains("data")) return;
  const Json& d = m_["data"];
  CheckKeys(d, "data", {"base_address", "source", "block_size", "command_blocks"});
  // Command blocks come before the blocks with software, in the order of the manifest.
  if (d.contains("command_blocks")) {
    if (!d["command_blocks"].is_array()) Fail("data.command_blocks", "must be a list");
    for (std::size_t i = 0; i < d["command_blocks"].size(); ++i) {
      const Json& c = d["command_blocks"][i];
      const std::string where = Path("data.command_blocks", i);
      CheckKeys(c, where, {"message_id", "hex"});
      if (!c.contains("message_id")) Fail(where, "needs a \"message_id\"");
      const Bytes payload = c.contains("hex") ? HexBytes(c["hex"], Path(where, "hex")) : Bytes{};
      if (payload.size() > 63) Fail(where, "a command block carries at most 63 data bytes");
      const std::size_t start = data_.size();
      // The length byte counts the identifier and the payload. Three FF bytes stand where a
      // software block has its address.
      data_.insert(data_.end(), {0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(payload.size() + 1),
                                 U8(c["message_id"], Path(where, "message_id"))});
      data_.insert(data_.end(), payload.begin(), payload.end());
      // The check covers the block from its marker on: identifier 1 without payload gives FF FF FF
      // 01 01 and the check byte FF.
      std::uint8_t check = 0;
      for (std::size_t j = start; j < data_.size(); ++j) check ^= data_[j];
      data_.push_back(check);
      ++dataBlocks_;
    }
  }
  const std::size_t blockSize = d.contains("block_size") ? Number(d["block_size"], "data.block_size", 64) : 64;
  // Zero would divide by zero in the reservation below and keep the loop from moving on.
  if (blockSize == 0) Fail("data.block_size", "must be 1 to 64");
  // Without software no base address is required, so a manifest can consist of command blocks
  // alone.
  if (dataSource_.empty()) return;
  if (!d.contains("base_address")) Fail("data", "needs a \"base_address\" for its source");
  const std::uint32_t base = U32(d["base_address"], "data.base_address");
  // Block addresses have 24 bits, and FF FF FF marks a command block.
  if (std::uint64_t{base} + dataSource_.size() > 0xFFFFFF) {
    Fail("data", "the software reaches beyond address 0xFFFFFE");
  }
  // Three address bytes, a count and a check byte make 5 extra bytes per block: 130 bytes in
  // blocks of 64 need 3 blocks and 15 extra bytes.
  data_.reserve(data_.size() + dataSource_.size() + 5 * ((dataSource_.size() + blockSize - 1) / blockSize));
  for (std::size_t at = 0; at < dataSource_.size(); at += blockSize) {
    // The last block is shorter when the size is no multiple: 130 bytes give 64, 64 and 2, at
    // base, base + 64 and base + 128.
    const std::size_t count = std::min(blockSize, dataSource_.size() - at);
    const std::uint32_t address = base + static_cast<std::uint32_t>(at);
    const std::size_t start = data_.size();
    data_.insert(data_.end(), {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                               static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(count)});
    data_.insert(data_.end(), dataSource_.begin() + static_cast<std::ptrdiff_t>(at),
                 dataSource_.begin() + static_cast<std::ptrdiff_t>(at + count));
    std::uint8_t check = 0;
    for (std::size_t j = start; j < data_.size(); ++j) check ^= data_[j];
    data_.push_back(check);
    ++dataBlocks_;
  }
}

XbiBuildResult ImageBuilder::Build() {
  // Unknown top-level keys are refused before anything is read or built. A new manifest key must
  // be added to this list as well as to the method that writes it.
  CheckKeys(m_, "",
            {"description", "format_version", "required_library_version", "compile", "second_date_time",
             "locater_entries", "text22", "project_name", "text26", "value27", "svn", "header_data", "software_size",
             "value36", "bgj_address", "value39", "product_type", "text41", "text42", "text_pairs", "erase_areas",
             "value49", "flash_code_request", "value51", "project_kind", "value53", "language_group", "split_info",
             "update_parameter", "compression_kind", "compression_record", "old_software_date_time",
             "further_date_time", "text61", "text62", "sw_type", "additional_map_info", "new_split", "value112",
             "extra_elements", "signature_file", "hash_area", "data"});
  // The software can also be generated or repeated from a pattern; these two forms are handled
  // here because SourceBytes does not know them.
  if (m_.contains("data") && m_["data"].is_object() && m_["data"].contains("source")) {
    const Json& source = m_["data"]["source"];
    if (source.is_object() && source.contains("generate")) {
      CheckKeys(source, "data.source", {"generate"});
      CheckKeys(source["generate"], "data.source.generate", {"size", "seed"});
      const std::size_t size = Number(source["generate"]["size"], "data.source.generate.size", 0xFFFFFF);
      // Without a seed 0 is used, so the same manifest gives the same bytes on each run.
      const std::uint64_t seed =
          source["generate"].contains("seed") ? Number(source["generate"]["seed"], "data.source.generate.seed", UINT64_MAX) : 0;
      dataSource_ = GeneratedData(size, seed);
    } else if (source.is_object() && source.contains("pattern")) {
      CheckKeys(source, "data.source", {"pattern"});
      CheckKeys(source["pattern"], "data.source.pattern", {"size", "hex"});
      const std::size_t size = Number(source["pattern"]["size"], "data.source.pattern.size", 0xFFFFFF);
      const Bytes pattern = HexBytes(source["pattern"]["hex"], "data.source.pattern.hex");
      // The loop below takes the index modulo the pattern's length, which must therefore not be 0.
      if (pattern.empty()) Fail("data.source.pattern.hex", "must not be empty");
      dataSource_.resize(size);
      // The pattern is cut off where the size ends: A0 B1 C2 with size 5 gives A0 B1 C2 A0 B1.
      for (std::size_t i = 0; i < size; ++i) dataSource_[i] = pattern[i % pattern.size()];
    } else {
      dataSource_ = SourceBytes(base_, source, "data.source");
    }
  }
  // Has to be set before HeaderElements, which may write it.
  softwareBytes_ = dataSource_.size();

  SignatureFile();
  // Runs before HeaderElements although its bytes follow the header in the image, because the
  // header needs their length.
  HashArea();
  HeaderElements();
  DataArea();

  XbiBuildResult result;
  // The four lengths let a caller find the parts: the header begins at signatureFileLength, and
  // the extension headerLength bytes later.
  result.signatureFileLength = signature_.size();
  result.headerLength = header_.size();
  result.extensionLength = extension_.size();
  result.dataLength = data_.size();
  result.dataBlocks = dataBlocks_;
  result.image.reserve(signature_.size() + header_.size() + extension_.size() + data_.size());
  // This list fixes the order of the parts in the image, which is not the order in which they were
  // built.
  for (const Bytes* part : {&signature_, &header_, &extension_, &data_}) {
    result.image.insert(result.image.end(), part->begin(), part->end());
  }
  return result;
}

}  // namespace

std::vector<std::uint8_t> GeneratedData(std::size_t size, std::uint64_t seed) {
  // xorshift64*, so that the bytes look like code rather than a pattern.
  std::vector<std::uint8_t> bytes(size);
  // Mixing in a constant gives seed 0 a usable state. The one seed equal to the constant would
  // give 0, which the shifts could never leave, so it is replaced by 1.
  std::uint64_t state = seed ^ 0x9E3779B97F4A7C15ull;
  if (state == 0) state = 1;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
    // Bytes are taken from the low end by shifting, so the result does not depend on the machine's
    // byte order. The inner test cuts the last word: for 10 bytes the second round writes 2.
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return bytes;
}

XbiBuildResult BuildXbiImage(const nlohmann::json& manifest, const std::filesystem::path& baseDirectory) {
  return ImageBuilder(manifest, baseDirectory).Build();
}

nlohmann::json ReadManifestFile(const std::filesystem::path& manifestPath) {
  std::ifstream in(manifestPath);
  if (!in) throw PackError("cannot read " + Utf8Text(manifestPath));
  try {
    return Json::parse(in, nullptr, true, /*ignore_comments=*/true);
  } catch (const Json::parse_error& error) {
    throw PackError(Utf8Text(manifestPath) + ": " + error.what());
  }
}

XbiBuildResult BuildXbiImageFromFile(const std::filesystem::path& manifestPath) {
  // File names in the manifest are relative to the manifest's own directory. For a bare manifest
  // name the parent path is empty and they are looked up in the working directory.
  return BuildXbiImage(ReadManifestFile(manifestPath), manifestPath.parent_path());
}

}  // namespace updatepack
