// Shared pieces of the COLLADA reader tests: a document around a body, reading it, and
// reading back what the model holds.
#pragma once

#include <string>
#include <vector>

#include "collada/collada.h"
#include "platform/text.h"

namespace tess::collada_test {

// A document around body, Z up unless body has an <asset> of its own (a missing up_axis is
// Y up).
inline std::string Doc(const std::string& body) {
  const std::string asset =
      body.find("<asset>") == std::string::npos ? "<asset><up_axis>Z_UP</up_axis></asset>\n" : "";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n" +
         asset + body + "</COLLADA>\n";
}

inline bool Read(CModel& m, const std::string& xml, Diagnostics* d = nullptr) {
  return ReadCollada(m, xml, u"/nonexistent/dir/test.dae", d).ok();
}

inline std::string U8(const TextBuffer& t) {
  return Utf16ToUtf8(t.View());
}

inline std::vector<int> Ints(const CRecordArray& a) {
  std::vector<int> v;
  for (int i = 0; i < a.Count; ++i) v.push_back(*a.At<int>(i));
  return v;
}

// Every message, one a line, after its line number in the document.
inline std::string AllWarnings(const Diagnostics& d) {
  std::string s;
  for (const Diagnostic& m : d.Messages()) s += std::to_string(m.line) + ": " + m.reason + "\n";
  return s;
}

}  // namespace tess::collada_test
