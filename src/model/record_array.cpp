/*
 * Keeps records as raw bytes in one heap buffer, tracking the capacity callers see apart from the
 * records the buffer really holds. Append and Reserve raise the capacity first, then
 * EnsureAllocated brings the memory up to it, or part of the way for large records. Records are
 * moved by realloc and memcpy without running constructors or destructors, so their types must
 * bear a bytewise move. Growth may move the buffer, which ends the life of addresses taken from
 * Get.
 */
#include "model/record_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tess {

CRecordArray::CRecordArray(int recordSize) : recordSize_(recordSize > 0 ? recordSize : 1) {}

CRecordArray::~CRecordArray() {
  std::free(data_);
}

CRecordArray::CRecordArray(CRecordArray&& other) noexcept
    : Count(other.Count),
      data_(other.data_),
      allocated_(other.allocated_),
      capacity_(other.capacity_),
      recordSize_(other.recordSize_) {
  // Clear frees data_, so the pointer must be dropped first or the records just taken over would
  // be freed.
  other.data_ = nullptr;
  other.Clear();
}

CRecordArray& CRecordArray::operator=(CRecordArray&& other) noexcept {
  if (this == &other) return *this;
  std::free(data_);
  Count = other.Count;
  data_ = other.data_;
  allocated_ = other.allocated_;
  capacity_ = other.capacity_;
  recordSize_ = other.recordSize_;
  other.data_ = nullptr;
  other.Clear();
  return *this;
}

void CRecordArray::EnsureAllocated(int records) {
  if (records <= allocated_) return;
  const size_t size = static_cast<size_t>(recordSize_);
  auto* fresh =
      static_cast<unsigned char*>(std::realloc(data_, static_cast<size_t>(records) * size));
  // When realloc fails the old buffer is still valid and data_ still points to it, so the existing
  // records survive the exception.
  if (!fresh) throw std::bad_alloc();
  std::memset(fresh + static_cast<size_t>(allocated_) * size, 0,
              static_cast<size_t>(records - allocated_) * size);
  data_ = fresh;
  allocated_ = records;
}

bool CRecordArray::Append(const void* record) {
  // The append that finds Count at 99 raises the capacity from 100 to 200, so one record always
  // stays spare.
  if (Count >= capacity_ - 1) capacity_ += kGrowth;
  if (recordSize_ <= kLargeRecord) {
    EnsureAllocated(capacity_);
  } else if (Count >= allocated_) {
    // Large records: memory follows what is appended, doubling, within the capacity.
    const long long doubled = std::max<long long>(kFirstAllocation, 2LL * allocated_);
    // With a capacity of 100 the buffer grows 4, 8, 16, 32, 64, then 100 instead of 128.
    EnsureAllocated(static_cast<int>(std::min<long long>(doubled, capacity_)));
  }
  std::memcpy(data_ + static_cast<size_t>(Count) * static_cast<size_t>(recordSize_), record,
              static_cast<size_t>(recordSize_));
  ++Count;
  return true;
}

void CRecordArray::AppendRecords(const void* records, int count) {
  if (count <= 0) return;
  const long long total = static_cast<long long>(Count) + count;
  if (total >= 0x7fffffffLL) throw std::bad_alloc();
  Reserve(static_cast<int>(total));
  EnsureAllocated(static_cast<int>(total));
  std::memcpy(data_ + static_cast<size_t>(Count) * static_cast<size_t>(recordSize_), records,
              static_cast<size_t>(count) * static_cast<size_t>(recordSize_));
  Count = static_cast<int>(total);
}

void* CRecordArray::Get(int index) const {
  if (index < 0 || index >= Count) return nullptr;
  return data_ + static_cast<size_t>(index) * static_cast<size_t>(recordSize_);
}

void CRecordArray::Clear() {
  std::free(data_);
  data_ = nullptr;
  allocated_ = 0;
  capacity_ = kGrowth;
  Count = 0;
}

void CRecordArray::Reserve(int n) {
  if (n < 0) return;
  // Smallest multiple of 100 above n, computed without overflow.
  long long wanted = (static_cast<long long>(n) / kGrowth + 1) * kGrowth;
  if (wanted > 0x7fffffffLL) throw std::bad_alloc();
  // An n of 99 gives 100 and an n of 100 gives 200, matching the spare record Append keeps.
  if (wanted > capacity_) capacity_ = static_cast<int>(wanted);
  // Whoever reserves is about to fill it.
  EnsureAllocated(recordSize_ <= kLargeRecord ? capacity_ : static_cast<int>(wanted));
}

}  // namespace tess
