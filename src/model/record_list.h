// Typed lists of records held by pointer.
//
// A model list is a CRecordArray whose records are single pointers (its bytes, count and
// growth stay exactly those of the array), with the pointee's type fixed by the list and its
// ownership stated by it:
//
// - COwnedList<T> owns its records: it destroys each as a T when it is cleared or destroyed,
//   and a record handed to it belongs to it from then on, even when the append fails.
// - CRefList<T> refers to records that something else owns, and never destroys them.
//
// Both move: the moved-to list takes the records, the moved-from one is left as a new, empty
// list. Neither copies.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/record_array.h"

namespace tess {

template <class T, bool kOwns>
class CPointerList : private CRecordArray {
 public:
  CPointerList() : CRecordArray(sizeof(T*)) {}
  ~CPointerList() { DestroyRecords(); }
  CPointerList(const CPointerList&) = delete;
  CPointerList& operator=(const CPointerList&) = delete;
  CPointerList(CPointerList&& other) noexcept : CRecordArray(std::move(other)) {}
  CPointerList& operator=(CPointerList&& other) noexcept {
    if (this != &other) {
      DestroyRecords();
      CRecordArray::operator=(std::move(other));
    }
    return *this;
  }

  using CRecordArray::Capacity;
  using CRecordArray::Count;
  using CRecordArray::RecordSize;
  using CRecordArray::Reserve;

  // Record index, or null outside 0 ... Count - 1. The type argument, when given, must name
  // the list's own type (const or not): it is there for code written against any list.
  template <class U = T>
  U* Ptr(int index) const {
    static_assert(std::is_same_v<std::remove_const_t<U>, T>, "a list holds one type of record");
    return CRecordArray::Ptr<T>(index);
  }
  T* operator[](int index) const { return Ptr(index); }

  // Appends a record. An owning list takes it over: should the append fail, the record is
  // destroyed before the failure passes on.
  bool AppendPtr(T* record) {
    if constexpr (kOwns) {
      std::unique_ptr<T> owned(record);
      CRecordArray::AppendPtr(record);
      owned.release();
      return true;
    } else {
      return CRecordArray::AppendPtr(record);
    }
  }
  // Appends a record and returns it (owning lists).
  T* Add(std::unique_ptr<T> record) {
    static_assert(kOwns, "a list that refers to records cannot take one over");
    T* raw = record.get();
    CRecordArray::AppendPtr(raw);
    record.release();
    return raw;
  }

  // Empties the list (destroying the records of an owning list) and returns it to the state
  // of a new one.
  void Clear() {
    DestroyRecords();
    CRecordArray::Clear();
  }
  // Hands every record back to the caller, in order, and empties the list (owning lists).
  std::vector<std::unique_ptr<T>> TakeAll() {
    static_assert(kOwns, "a list that refers to records has none to hand out");
    std::vector<std::unique_ptr<T>> out;
    out.reserve(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) out.emplace_back(Ptr(i));
    CRecordArray::Clear();
    return out;
  }

  // The pointer records as bytes, for code that looks at the array itself.
  const CRecordArray& Records() const { return *this; }

 private:
  void DestroyRecords() {
    if constexpr (kOwns) {
      for (int i = 0; i < Count; ++i) delete Ptr(i);
    }
  }
};

template <class T>
using COwnedList = CPointerList<T, true>;
template <class T>
using CRefList = CPointerList<T, false>;

}  // namespace tess
