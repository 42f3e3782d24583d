/*
 * Measures a property list before libplist expands it, then parses it, and turns node trees back
 * into binary form. ParsePropertyList calls CheckPropertyListBounds first, which hands input with
 * the binary magic to BinaryScan and other input to CheckXmlDepth; libplist sees the bytes only if
 * that check passes. The check and the parse pick the format with the same IsBinary test, so both
 * must keep using it, or input could be measured as one format and expanded as the other. Failures
 * come back as false or null with a reason in `error`.
 */
#include "platform/archive/PropertyList.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace platform::archive {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

// Does no bounds check, so callers prove that `size` bytes are readable, and a size above 8 would
// shift the leading bytes out. The bytes 01 02 give 0x0102, or 258.
uint64_t ReadBigEndian(const uint8_t* p, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

bool IsBinary(std::span<const uint8_t> bytes) {
  return bytes.size() >= kBinaryMagic.size() &&
         std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0;
}

// Walks the object graph of a binary property list from its top object, the way libplist
// will expand it, and measures the expanded tree without building it.
class BinaryScan {
 public:
  BinaryScan(std::span<const uint8_t> bytes, const PropertyListLimits& limits)
      : m_bytes(bytes), m_limits(limits) {}

  bool Run(std::string& error) {
    if (m_bytes.size() < kBinaryMagic.size() + kTrailerSize) {
      error = "truncated binary property list";
      return false;
    }
    const uint8_t* trailer = m_bytes.data() + m_bytes.size() - kTrailerSize;
    m_offsetSize = trailer[6];
    m_refSize = trailer[7];
    m_count = ReadBigEndian(trailer + 8, 8);
    const uint64_t top = ReadBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = ReadBigEndian(trailer + 24, 8);
    m_end = m_bytes.size() - kTrailerSize;
    // Divides the room left instead of multiplying m_count by m_offsetSize, a product that could
    // wrap. With m_end 968, a table at 900 and two-byte offsets, at most 34 objects fit. This also
    // ties the vectors that Walk sizes by m_count to the size of the input.
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 ||
        m_count == 0 || top >= m_count || tableOffset < kBinaryMagic.size() ||
        tableOffset > m_end || m_count > (m_end - tableOffset) / m_offsetSize) {
      error = "damaged binary property list (bad trailer, or truncated)";
      return false;
    }
    m_table = tableOffset;
    return Walk(top, error);
  }

 private:
  struct Frame {
    uint64_t object;
    size_t refsAt;     // byte position of the first child reference
    uint64_t refs;     // number of child references
    uint64_t next;     // index of the next child to visit
    uint64_t nodes;    // expanded node count so far (saturating)
    uint32_t depth;    // deepest child level so far
  };

  // Child references of one object: none for scalars.
  bool Children(uint64_t object, size_t& refsAt, uint64_t& refs, std::string& error) const {
    const uint64_t offset = ReadBigEndian(m_bytes.data() + m_table + object * m_offsetSize,
                                          m_offsetSize);
    if (offset < kBinaryMagic.size() || offset >= m_end) {
      error = "damaged binary property list (object offset out of range)";
      return false;
    }
    const uint8_t marker = m_bytes[offset];
    const uint8_t type = marker >> 4;
    refs = 0;
    refsAt = offset + 1;
    if (type != 0xA && type != 0xC && type != 0xD) return true;
    uint64_t count = marker & 0x0F;
    // A low nibble of 15 means that the count follows as an integer of 1, 2, 4 or 8 bytes. AF 11
    // 01 00 is an array of 256: the 11 announces two bytes, and the references start right after
    // them.
    if (count == 0x0F) {
      if (refsAt >= m_end || (m_bytes[refsAt] & 0xF0) != 0x10 || (m_bytes[refsAt] & 0x0F) > 3) {
        error = "damaged binary property list (bad collection length)";
        return false;
      }
      const size_t size = size_t{1} << (m_bytes[refsAt] & 0x0F);
      if (m_end - refsAt - 1 < size) {
        error = "truncated binary property list";
        return false;
      }
      count = ReadBigEndian(m_bytes.data() + refsAt + 1, size);
      refsAt += 1 + size;
    }
    const uint64_t perEntry = type == 0xD ? 2 : 1;
    // refsAt is at most m_end here, so the subtraction cannot wrap, and dividing avoids overflow
    // in the product. Ten bytes left with two-byte references hold five array items, or two
    // dictionary entries of a key and a value.
    if (count > (m_end - refsAt) / m_refSize / perEntry) {
      error = "truncated binary property list (collection runs past the end)";
      return false;
    }
    refs = count * perEntry;
    return true;
  }

  // Visits depth first with its own stack, so deep input does not use up the call stack. An object
  // is expanded once and its totals are kept, so a shared child adds its stored size instead of
  // being walked again. If arrays hold the one below twice, sizes run 1, 3, 7 and so on: seventeen
  // arrays over a scalar make 262143 nodes, within the default limit, and the eighteenth fails.
  bool Walk(uint64_t top, std::string& error) {
    enum : uint8_t { kNew, kActive, kDone };
    std::vector<uint8_t> state(m_count, kNew);
    std::vector<uint64_t> nodes(m_count, 0);
    std::vector<uint32_t> depth(m_count, 0);
    std::vector<Frame> stack;
    auto push = [&](uint64_t object) {
      Frame frame{object, 0, 0, 0, 1, 0};
      if (!Children(object, frame.refsAt, frame.refs, error)) return false;
      if (stack.size() >= m_limits.maxDepth) {
        error = "property list nested too deeply";
        return false;
      }
      state[object] = kActive;
      stack.push_back(frame);
      return true;
    };
    if (!push(top)) return false;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.refs) {
        nodes[frame.object] = frame.nodes;
        depth[frame.object] = frame.depth + 1;
        state[frame.object] = kDone;
        // Copied because `frame` refers to the element that pop_back destroys.
        const Frame done = frame;
        stack.pop_back();
        if (!stack.empty()) {
          Frame& parent = stack.back();
          parent.nodes = std::min(parent.nodes + done.nodes, m_limits.maxNodes + 1);
          parent.depth = std::max(parent.depth, depth[done.object]);
          if (parent.nodes > m_limits.maxNodes) {
            error = "property list too large once expanded";
            return false;
          }
          if (parent.depth + stack.size() > m_limits.maxDepth) {
            error = "property list nested too deeply";
            return false;
          }
        }
        continue;
      }
      const uint64_t child = ReadBigEndian(
          m_bytes.data() + frame.refsAt + frame.next * m_refSize, m_refSize);
      // Must come before push(child): push_back may move the stack's storage and leave `frame`
      // dangling, and the walk has to resume at the following child.
      ++frame.next;
      if (child >= m_count) {
        error = "damaged binary property list (reference out of range)";
        return false;
      }
      if (state[child] == kActive) {
        error = "damaged binary property list (reference cycle)";
        return false;
      }
      if (state[child] == kDone) {
        frame.nodes = std::min(frame.nodes + nodes[child], m_limits.maxNodes + 1);
        frame.depth = std::max(frame.depth, depth[child]);
        if (frame.nodes > m_limits.maxNodes) {
          error = "property list too large once expanded";
          return false;
        }
        // A finished subtree can turn up again at a lower level, where the check in push no longer
        // sees its inside. One 100 levels deep passes at level 2, but under a parent at level 40
        // it reaches 140, over the default 128.
        if (frame.depth + stack.size() > m_limits.maxDepth) {
          error = "property list nested too deeply";
          return false;
        }
        continue;
      }
      if (!push(child)) return false;
    }
    return true;
  }

  std::span<const uint8_t> m_bytes;
  const PropertyListLimits& m_limits;
  uint8_t m_offsetSize = 0;
  uint8_t m_refSize = 0;
  uint64_t m_count = 0;
  uint64_t m_table = 0;
  size_t m_end = 0;
};

// Nesting depth of the array and dictionary elements of an XML property list, counted the
// way libplist reads the text, whatever attributes hold: a tag ends at the first ">" outside
// double quotes (libplist skips quoted attribute values, so `<array "/>">` opens an array and
// `<key a="</array>">` closes none); a declaration (`<!DOCTYPE ... [ ... ]>`) ends at the
// first such ">" outside its brackets; comments, CDATA sections and processing instructions
// are skipped. Only a start tag whose end is "/>" outside quotes closes itself.
bool CheckXmlDepth(std::string_view text, uint32_t maxDepth, std::string& error) {
  uint32_t depth = 0;
  size_t pos = 0;
  // A missing terminator moves `pos` to the end of the text, which ends the main loop.
  auto skipPast = [&](std::string_view terminator) {
    const size_t found = text.find(terminator, pos);
    pos = found == std::string_view::npos ? text.size() : found + terminator.size();
  };
  // The ">" that ends the markup starting at `from`, or npos.
  auto markupEnd = [&](size_t from, bool brackets) {
    bool quoted = false;
    int open = 0;
    for (size_t at = from; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && brackets && c == '[') {
        ++open;
      } else if (!quoted && brackets && c == ']' && open > 0) {
        --open;
      } else if (!quoted && open == 0 && c == '>') {
        return at;
      }
    }
    return std::string_view::npos;
  };
  // Keeps `<arrays>` from counting as `<array>`.
  auto isNameEnd = [&](size_t at) {
    return at >= text.size() || text[at] == '>' || text[at] == '/' || text[at] == ' ' ||
           text[at] == '\t' || text[at] == '\r' || text[at] == '\n' || text[at] == '"';
  };
  auto startsElement = [&](size_t at, std::string_view name) {
    return text.substr(at, name.size()) == name && isNameEnd(at + name.size());
  };
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    const std::string_view rest = text.substr(pos);
    // Comments and CDATA are tested before declarations, since they too begin with `<!`.
    if (rest.starts_with("<!--")) {
      pos += 4;
      skipPast("-->");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      pos += 9;
      skipPast("]]>");
      continue;
    }
    if (rest.starts_with("<?")) {
      pos += 2;
      skipPast("?>");
      continue;
    }
    const bool declaration = rest.starts_with("<!");
    const bool endTag = rest.starts_with("</");
    const size_t end = markupEnd(pos + 1, declaration);
    const size_t name = pos + (endTag ? 2 : 1);
    const bool container = !declaration && (startsElement(name, "array") || startsElement(name, "dict"));
    if (container && endTag) {
      // A stray end tag at depth zero is ignored, as the unsigned count would wrap.
      if (depth > 0) --depth;
    } else if (container) {
      // A tag with no end counts as open. `<dict><array/><array>` gives depths 1, 1 and 2.
      const bool selfClosing = end != std::string_view::npos && text[end - 1] == '/';
      if (!selfClosing && ++depth > maxDepth) {
        error = "property list nested too deeply";
        return false;
      }
    }
    pos = end == std::string_view::npos ? text.size() : end + 1;
  }
  return true;
}

}  // namespace

bool CheckPropertyListBounds(std::span<const uint8_t> bytes, const PropertyListLimits& limits,
                             std::string& error) {
  if (bytes.size() > limits.maxBytes) {
    error = "file too large (" + std::to_string(bytes.size()) + " bytes, at most " +
            std::to_string(limits.maxBytes) + ")";
    return false;
  }
  if (IsBinary(bytes)) return BinaryScan(bytes, limits).Run(error);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return CheckXmlDepth(text, limits.maxDepth, error);
}

PlistPtr ParsePropertyList(std::span<const uint8_t> bytes, std::string& error,
                           const PropertyListLimits& limits) {
  // Without this test empty input would pass the bounds check as XML text.
  if (bytes.empty()) {
    error = "empty file, not a property list";
    return nullptr;
  }
  if (!CheckPropertyListBounds(bytes, limits, error)) return nullptr;
  plist_t root = nullptr;
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  // Fits because the check above capped the size at maxBytes, so a caller's maxBytes must stay
  // below 4 GiB.
  const auto size = static_cast<uint32_t>(bytes.size());
  if (IsBinary(bytes)) {
    plist_from_bin(data, size, &root);
    if (root == nullptr) error = "damaged binary property list";
  } else {
    plist_from_xml(data, size, &root);
    if (root == nullptr) error = "not a property list";
  }
  return PlistPtr(root);
}

// Returns an empty vector when libplist yields no data. The bytes are copied out first, then
// libplist's buffer goes back through its own free function.
std::vector<uint8_t> ToBinaryPropertyList(plist_t root) {
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  std::vector<uint8_t> out;
  if (data != nullptr) {
    out.assign(reinterpret_cast<const uint8_t*>(data),
               reinterpret_cast<const uint8_t*>(data) + length);
    FreePlistBinary(data);
  }
  return out;
}

}  // namespace platform::archive
