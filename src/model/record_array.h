// The one container of the model: a growable array of fixed-size records held by value.
//
// Growth is linear, 100 records at a time, and the array grows one record before it is
// full, so 0 <= Count < Capacity() after every operation. Loaders that know how many records
// come (and have checked that count against the data) call Reserve once instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tess {

class CRecordArray {
 public:
  static constexpr int kGrowth = 100;

  explicit CRecordArray(int recordSize);
  ~CRecordArray();
  CRecordArray(const CRecordArray&) = delete;
  CRecordArray& operator=(const CRecordArray&) = delete;
  // The moved-to array takes the records (and the record size); the moved-from one is left
  // as a new, empty array of its record size.
  CRecordArray(CRecordArray&& other) noexcept;
  CRecordArray& operator=(CRecordArray&& other) noexcept;

  // Copies RecordSize() bytes from record into record Count; grows first when needed.
  bool Append(const void* record);
  // Appends `count` records laid out one after another at records; the capacity ends where
  // appending them one by one would leave it.
  void AppendRecords(const void* records, int count);
  // Address of record index, or null outside 0 ... Count - 1.
  void* Get(int index) const;
  // Empties the array and returns to a zero-filled capacity of 100 records.
  void Clear();
  // Raises the capacity to the smallest multiple of 100 above n (no-op when already there).
  void Reserve(int n);

  int Capacity() const { return capacity_; }
  int RecordSize() const { return recordSize_; }
  const unsigned char* Data() const { return data_; }

  // Typed helpers over the byte records.
  template <class T>
  T* At(int index) const {
    return static_cast<T*>(Get(index));
  }
  template <class T>
  bool AppendValue(const T& value) {
    static_assert(sizeof(T) > 0);
    return Append(&value);
  }
  // For arrays whose records are pointers.
  template <class T>
  T* Ptr(int index) const {
    void* p = Get(index);
    return p ? *static_cast<T**>(p) : nullptr;
  }
  template <class T>
  bool AppendPtr(T* pointer) {
    return Append(&pointer);
  }

  int Count = 0;

 private:
  // The buffer is allocated on first use, so an array that never receives a record costs no
  // memory; its observable capacity is 100 from the start all the same. It then holds the
  // whole capacity, zero-filled, except for large records, whose memory follows what is
  // appended (a list of 2 KB texts would otherwise cost 200 KB for its first entry).
  static constexpr int kLargeRecord = 256;
  static constexpr int kFirstAllocation = 4;
  void EnsureAllocated(int records);

  unsigned char* data_ = nullptr;
  int allocated_ = 0;  // records the buffer holds
  int capacity_ = kGrowth;
  int recordSize_;
};

}  // namespace tess
