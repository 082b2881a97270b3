/*
 * Turns XML bytes into a pugixml tree and answers XPath queries on it with element handles. Both
 * ways of loading fill one writable buffer and end in Parse, which notes line starts and then lets
 * the parser work in that buffer. Queries from a document or an element meet in Run or RunSingle,
 * which fetch the compiled query from a shared cache, bind $id and keep only elements. Even const
 * queries change that cache, so threads sharing a document must take turns. Handles point back to
 * their document and must not outlive it.
 */
#include "collada/xml.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tess::xml {

// Compiled queries refer to variables, which is declared first so that it is destroyed after them.
struct Document::Cache {
  pugi::xpath_variable_set variables;
  std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> queries;
  // A string_view need not end in a zero byte, but setting the variable takes a C string, so the
  // id is copied here first.
  std::string idValue;

  // $id has to be declared before a query that mentions it is compiled, or pugixml rejects the
  // query.
  Cache() { variables.add("id", pugi::xpath_type_string); }
};

std::string_view Trim(std::string_view text) {
  // The kept range is [b, e): " 12\n" ends with b = 1 and e = 3, giving "12". In all-blank text b
  // reaches e and the result is empty.
  size_t b = 0, e = text.size();
  while (b < e && IsXmlSpace(text[b])) ++b;
  while (e > b && IsXmlSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Cache is incomplete in the header, so the constructor and destructor are defined here, where
// unique_ptr can delete it.
Document::Document() : cache_(std::make_unique<Cache>()) {}
Document::~Document() = default;

namespace {

// Besides the two byte order marks, one zero among the first two bytes counts: "<" in
// little-endian UTF-16 is 3C 00.
bool LooksUtf16(std::string_view b) {
  if (b.size() < 2) return false;
  unsigned char c0 = static_cast<unsigned char>(b[0]), c1 = static_cast<unsigned char>(b[1]);
  return (c0 == 0xFF && c1 == 0xFE) || (c0 == 0xFE && c1 == 0xFF) || (c0 == 0 && c1 != 0) ||
         (c0 != 0 && c1 == 0);
}

}  // namespace

bool Document::Load(std::string_view bytes) {
  // The memory must come from pugixml's allocator because Parse hands over its ownership. The
  // extra byte keeps the request above zero for empty input.
  char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(bytes.size() + 1));
  if (!buffer) {
    error_ = "out of memory";
    failure_ = Failure::kOutOfMemory;
    return false;
  }
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return Parse(buffer, bytes.size(), true);
}

bool Document::LoadFile(const std::string& utf8Path) {
  // Set up front so that the early returns below report it; Parse clears both once the bytes are
  // in.
  error_ = "cannot open or read the file";
  failure_ = Failure::kUnreadable;
  int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) failure_ = Failure::kNotFound;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  // Read straight into the buffer that the parser works in: no zero-fill, no second copy.
  size_t size = static_cast<size_t>(st.st_size);
  constexpr size_t kHugePage = size_t{2} << 20;
  char* buffer = nullptr;
  bool own = true;
  if (size >= 2 * kHugePage) {
    // Rounds size + 1 up to whole huge pages: 4194304 bytes need 4194305, which becomes three
    // pages, 6291456 bytes.
    size_t length = (size + 1 + kHugePage - 1) / kHugePage * kHugePage;
    void* address =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address != MAP_FAILED) {
      ::madvise(address, length, MADV_HUGEPAGE);
      // mapping_ now unmaps the memory, so own is false and pugixml must not free it. If mmap
      // fails, the ordinary allocation below takes over.
      mapping_.address = address;
      mapping_.length = length;
      buffer = static_cast<char*>(address);
      own = false;
    }
  }
  if (!buffer) buffer = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
  if (!buffer) {
    ::close(fd);
    failure_ = Failure::kOutOfMemory;
    return false;
  }
  size_t got = 0;
  // One read may return less than asked. A file that shrank since fstat yields 0 early and fails
  // the size check below.
  while (got < size) {
    ssize_t r = ::read(fd, buffer + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got != size) {
    if (own) pugi::get_memory_deallocation_function()(buffer);
    return false;
  }
  return Parse(buffer, size, own);
}

Document::Mapping::~Mapping() {
  if (address) ::munmap(address, length);
}

bool Document::Parse(char* buffer, size_t size, bool own) {
  error_.clear();
  failure_ = Failure::kNone;
  lineStarts_.clear();
  // Must run before parsing, which rewrites the buffer in place. "a\nb" gives the starts 0 and 2.
  if (trackLines_ && !LooksUtf16(std::string_view(buffer, size))) {
    lineStarts_.push_back(0);
    const char* end = buffer + size;
    for (const char* p = buffer; p < end;) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!nl) break;
      p = static_cast<const char*>(nl) + 1;
      lineStarts_.push_back(static_cast<size_t>(p - buffer));
    }
  }
  // parse_default leaves out DOCTYPE nodes and never reads external entities. With own, the
  // document frees the buffer from here on, whatever the result.
  pugi::xml_parse_result r =
      own ? doc_.load_buffer_inplace_own(buffer, size, pugi::parse_default, pugi::encoding_auto)
          : doc_.load_buffer_inplace(buffer, size, pugi::parse_default, pugi::encoding_auto);
  if (!r) {
    failure_ = r.status == pugi::status_out_of_memory ? Failure::kOutOfMemory : Failure::kMalformed;
    error_ = std::string("not well-formed XML: ") + r.description();
    if (r.offset >= 0) {
      // LineOf gives 0 when lines were not tracked, and the message then falls back to the byte
      // offset.
      int line = LineOf(r.offset);
      error_ += line > 0 ? " at line " + std::to_string(line)
                         : " at offset " + std::to_string(static_cast<long long>(r.offset));
    }
    // pugixml keeps the part parsed before an error; dropping it leaves no half tree to query.
    doc_.reset();
    return false;
  }
  if (!doc_.document_element()) {
    error_ = "not an XML document: no root element";
    failure_ = Failure::kMalformed;
    return false;
  }
  return true;
}

int Document::LineOf(long long offset) const {
  if (offset < 0 || lineStarts_.empty()) return 0;
  auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<size_t>(offset));
  return static_cast<int>(it - lineStarts_.begin());
}

const pugi::xpath_query* Document::Compiled(const char* query) const {
  auto it = cache_->queries.find(query);
  if (it != cache_->queries.end()) return it->second.get();
  std::unique_ptr<pugi::xpath_query> q;
  try {
    q = std::make_unique<pugi::xpath_query>(query, &cache_->variables);
    if (!*q) q.reset();
  } catch (const std::exception&) {
    q.reset();
  }
  const pugi::xpath_query* result = q.get();
  // A failed query is stored as null, so it is compiled only once. The returned pointer stays
  // owned by the cache.
  cache_->queries.emplace(query, std::move(q));
  return result;
}

std::vector<Element> Document::Run(pugi::xml_node context, const char* query,
                                   std::string_view id) const {
  std::vector<Element> out;
  if (!context) return out;
  const pugi::xpath_query* q = Compiled(query);
  if (!q) return out;
  try {
    cache_->idValue.assign(id);
    cache_->variables.set("id", cache_->idValue.c_str());
    pugi::xpath_node_set set = q->evaluate_node_set(context);
    // An evaluated set may be unordered; sorting puts it in document order.
    set.sort();
    out.reserve(set.size());
    for (const pugi::xpath_node& n : set) {
      pugi::xml_node node = n.node();
      // XPath can also match attributes, whose node() is empty, and text nodes; both are dropped.
      if (node && node.type() == pugi::node_element) out.emplace_back(this, node);
    }
  } catch (const std::exception&) {
    // An exception partway through must not leave a partial list.
    out.clear();
  }
  return out;
}

Element Document::RunSingle(pugi::xml_node context, const char* query, std::string_view id) const {
  if (!context) return {};
  const pugi::xpath_query* q = Compiled(query);
  if (!q) return {};
  try {
    cache_->idValue.assign(id);
    cache_->variables.set("id", cache_->idValue.c_str());
    pugi::xpath_node_set set = q->evaluate_node_set(context);
    set.sort();
    // The first match may not be an element, so the search goes on to the first that is.
    for (const pugi::xpath_node& n : set) {
      pugi::xml_node node = n.node();
      if (node && node.type() == pugi::node_element) return Element(this, node);
    }
  } catch (const std::exception&) {
  }
  return {};
}

std::vector<Element> Document::Select(const char* query, std::string_view id) const {
  return Run(doc_, query, id);
}

Element Document::SelectSingle(const char* query, std::string_view id) const {
  return RunSingle(doc_, query, id);
}

std::vector<Element> Element::Select(const char* query, std::string_view id) const {
  if (!doc_) return {};
  return doc_->Run(node_, query, id);
}

Element Element::SelectSingle(const char* query, std::string_view id) const {
  if (!doc_) return {};
  return doc_->RunSingle(node_, query, id);
}

std::optional<std::string_view> Element::Attribute(const char* name) const {
  pugi::xml_attribute a = node_.attribute(name);
  if (!a) return std::nullopt;
  return std::string_view(a.value());
}

namespace {

void AppendText(pugi::xml_node node, std::string& out) {
  // Iterative walk: documents may nest deeply.
  pugi::xml_node cur = node.first_child();
  while (cur) {
    if (cur.type() == pugi::node_pcdata || cur.type() == pugi::node_cdata) {
      out += cur.value();
    } else if (cur.first_child()) {
      // Goes down before moving on to siblings, so text comes out in document order: "a<b>c</b>d"
      // gives "acd".
      cur = cur.first_child();
      continue;
    }
    while (cur && !cur.next_sibling() && cur != node) cur = cur.parent();
    // The climb stops at node itself, so text after the starting element is never taken.
    if (!cur || cur == node) break;
    cur = cur.next_sibling();
  }
}

}  // namespace

std::string_view Element::Text(std::string& scratch) const {
  pugi::xml_node first = node_.first_child();
  if (!first) return {};
  if (!first.next_sibling() &&
      (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return first.value();
  scratch.clear();
  AppendText(node_, scratch);
  return scratch;
}

std::string Element::TrimmedText() const {
  std::string scratch;
  return std::string(Trim(Text(scratch)));
}

long long Element::Offset() const {
  return node_ ? node_.offset_debug() : -1;
}

}  // namespace tess::xml
