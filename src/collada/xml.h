// A thin layer over pugixml with the operations the COLLADA importers use: load, select by
// path query, find the single node, read an attribute, read the text.
//
// Queries are fixed strings in the code. Ids and sids taken from a document are never
// spliced into a query: they are bound as the XPath variable $id, so an id such as
// "x' or '1'='1" is just a text to compare. A query that fails to compile or to run
// matches nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace tess::xml {

class Document;

// An element handle; an empty one answers every call with nothing.
class Element {
 public:
  Element() = default;
  Element(const Document* doc, pugi::xml_node node) : doc_(doc), node_(node) {}

  explicit operator bool() const { return static_cast<bool>(node_); }
  pugi::xml_node Node() const { return node_; }
  std::string_view Name() const { return node_.name(); }

  // Elements matched by query relative to this element, in document order. `id` is the
  // value of $id in the query.
  std::vector<Element> Select(const char* query, std::string_view id = {}) const;
  // The first element matched, or an empty handle.
  Element SelectSingle(const char* query, std::string_view id = {}) const;

  // nullopt when the element has no such attribute; an empty view when it is empty.
  std::optional<std::string_view> Attribute(const char* name) const;
  // The attribute's value, or "" when absent.
  std::string_view AttributeOr(const char* name) const { return Attribute(name).value_or(""); }

  // The text of the element and its descendants, concatenated. Points into the document
  // when the element has a single text child (the usual case for number lists); otherwise
  // it is assembled in scratch.
  std::string_view Text(std::string& scratch) const;
  // The text with leading and trailing XML white space removed.
  std::string TrimmedText() const;

  // Byte offset of the element in the parsed text, or -1 when unknown.
  long long Offset() const;

 private:
  const Document* doc_ = nullptr;
  pugi::xml_node node_;
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses the bytes (UTF-8 or UTF-16, with or without BOM). False when they are not
  // well-formed XML; Error() then says why.
  bool Load(std::string_view bytes);
  bool LoadFile(const std::string& utf8Path);

  const std::string& Error() const { return error_; }
  // Why the last Load or LoadFile failed.
  enum class Failure { kNone, kNotFound, kUnreadable, kOutOfMemory, kMalformed };
  Failure LastFailure() const { return failure_; }
  Element Root() const { return Element(this, doc_.document_element()); }
  // Elements matched by query on the document.
  std::vector<Element> Select(const char* query, std::string_view id = {}) const;
  Element SelectSingle(const char* query, std::string_view id = {}) const;

  // 1-based line of a byte offset in the document's text, 0 when unknown. Only available
  // for UTF-8 documents loaded with line tracking on.
  int LineOf(long long offset) const;
  void TrackLines(bool on) { trackLines_ = on; }

 private:
  friend class Element;
  std::vector<Element> Run(pugi::xml_node context, const char* query, std::string_view id) const;
  Element RunSingle(pugi::xml_node context, const char* query, std::string_view id) const;
  const pugi::xpath_query* Compiled(const char* query) const;
  // Parses buffer in place; with own, the document frees it with pugixml's deallocator.
  bool Parse(char* buffer, size_t size, bool own);

  // A large file's bytes in their own mapping, backed by huge pages where the system allows:
  // reading 50 MB into 4 KB pages costs more in page faults than parsing it.
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
    ~Mapping();
  };

  struct Cache;
  Mapping mapping_;  // declared before doc_, so it outlives the nodes that point into it
  pugi::xml_document doc_;
  std::string error_;
  Failure failure_ = Failure::kNone;
  bool trackLines_ = false;
  std::vector<size_t> lineStarts_;
  std::unique_ptr<Cache> cache_;
};

// XML white space: space, tab, CR, LF.
inline bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
std::string_view Trim(std::string_view text);

// Calls visit(element) for every element below parent, in document order, walking with a
// stack of its own so that deeply nested documents cannot exhaust the call stack.
template <class F>
void ForEachElementBelow(pugi::xml_node parent, F&& visit) {
  std::vector<pugi::xml_node> pending;
  auto pushChildren = [&pending](pugi::xml_node n) {
    for (pugi::xml_node child = n.last_child(); child; child = child.previous_sibling())
      if (child.type() == pugi::node_element) pending.push_back(child);
  };
  pushChildren(parent);
  while (!pending.empty()) {
    const pugi::xml_node n = pending.back();
    pending.pop_back();
    visit(n);
    pushChildren(n);
  }
}

// Splits text at runs of XML white space and calls f(token) for each piece, stopping early
// when f returns false.
template <class F>
void ForEachToken(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p >= end) return;
    const char* start = p;
    while (p < end && !IsXmlSpace(*p)) ++p;
    if (!f(std::string_view(start, static_cast<size_t>(p - start)))) return;
  }
}

}  // namespace tess::xml
